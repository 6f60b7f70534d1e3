// The removal prover as a whole: statements, values, substitutions,
// classification of removals and the pipeline check.

#include <gtest/gtest.h>

#include "guards/removal_commands.hpp"
#include "guards/removal_operands.hpp"
#include "guards/removal_prover.hpp"
#include "guards/support.hpp"
#include "rules/evaluator.hpp"

namespace quor::guards {

using namespace shell;
namespace {

// Expected value for a refusal that names no variable: the reason is wrapped by
// format_generic_block_message, and the Prove test compares the whole resulting text, so any
// change to that wrapper's wording changes every case built here.
RemovalProof generic(const char* reason) { return RemovalProof::blocked(format_generic_block_message(reason)); }
// Expected refusal that names the variable whose value failed, built with
// format_variable_block_message from the name and the reason; used where the prover pins a refusal
// on one variable, as with X or IFS.
RemovalProof per(const char* name, const char* reason) {
    return RemovalProof::blocked(format_variable_block_message(name, reason));
}
// Expected rewrite: the text is the whole command with every proven reference replaced by its
// quoted literal, not just the changed operand.
RemovalProof rewritten(const char* text) { return RemovalProof::rewritten(text); }
// Expected refusal for an operand that is a command's output, such as $(pwd)/x or `pwd`/x; the
// message comes from removal_refusal_message with an Output refusal and the operand exactly as
// written.
RemovalProof output(const char* operand) {
    return RemovalProof::blocked(removal_refusal_message({OperandRefusal::Kind::Output, "", "", true}, operand));
}
// Expected result when the prover has nothing to judge; the Prove test still compares its text, so
// this must match whatever text not_applicable carries.
const RemovalProof kNone = RemovalProof::not_applicable();

// Reason texts shared by several cases, so that each suite expects the same wording the prover
// emits.
const char* const kUnprovableSlash = "a removal operand starts with an unprovable expansion followed by a slash";
const char* const kWrapped = "a nested or wrapped removal command cannot be proven safely";
// Reason given when a removal and an unproven `$VAR/` path stand in one statement without the path
// being an operand of a known removal, as with globbed program names, xargs, find -delete or rsync
// --delete.
const char* const kPipeline = "a removal shares a pipeline with a `$VAR/` path that could not be proven safe";
const char* const kControlFlow = "control flow prevents proving one value on every path";
const char* const kSubstitution = "the removal appears inside a command or process substitution";

// One parameterised case: the command handed to the prover and the full proof (kind and text) it
// must return.
struct ProofCase {
    std::string command;
    RemovalProof expected;
};

// Makes gtest print a failing case as its command text instead of the raw bytes of the struct.
void PrintTo(const ProofCase& c, std::ostream* os) { *os << c.command; }

// Fixture shared by the Statements, Operands and Commands suites below.
class Prove : public ::testing::TestWithParam<ProofCase> {};

// Proves each command from depth 0, the top level, and checks kind and text separately so a wrong
// kind still prints the text the prover gave.
TEST_P(Prove, Command) {
    const auto& c = GetParam();
    const RemovalProof got = test::prove_command(c.command, 0);
    // The kinds are compared as ints so gtest can print them on failure.
    EXPECT_EQ(int(got.kind), int(c.expected.kind)) << c.command << "\n" << got.text;
    EXPECT_EQ(got.text, c.expected.text) << c.command;
}

// Wraps the text in `levels` layers of `echo $(...)`; for example nested(2, "rm -rf ~") gives
// "echo $(echo $(rm -rf ~))", the first pass producing "echo $(rm -rf ~)".
std::string nested(int levels, const std::string& inner) {
    std::string s = inner;
    for (int i = 0; i < levels; ++i) s = "echo $(" + s + ")";
    return s;
}

// How statements around a removal decide whether a variable has one proven value. Only an
// assignment that surely runs first counts: after `;`, `&&`, a newline or export. An assignment
// made twice, made after `&&`, used as a prefix of the same command, unset, empty, appended or
// built from another variable proves nothing. Removals inside control flow, functions or
// substitutions are refused outright.
INSTANTIATE_TEST_SUITE_P(
    Statements, Prove,
    ::testing::Values(
        ProofCase{"OUT=/srv/app/build; rm -rf $OUT/cache",
                  rewritten("OUT=/srv/app/build; rm -rf '/srv/app/build'/cache")},
        ProofCase{"rm -rf $OUT/cache", generic(kUnprovableSlash)},
        ProofCase{"OUT=/srv/a; OUT=/srv/b; rm -rf $OUT/c", generic(kUnprovableSlash)},
        ProofCase{"OUT=/srv/a && rm -rf $OUT/c", rewritten("OUT=/srv/a && rm -rf '/srv/a'/c")},
        ProofCase{"cd x && OUT=/srv/a; rm -rf $OUT/c", generic(kUnprovableSlash)},
        ProofCase{"OUT=/srv/a; ls | wc; rm -rf $OUT/c", generic(kUnprovableSlash)},
        ProofCase{"export OUT=/srv/a; rm -rf $OUT/c", rewritten("export OUT=/srv/a; rm -rf '/srv/a'/c")},
        ProofCase{"export OUT=/srv/a EXTRA; rm -rf $OUT/c", generic(kUnprovableSlash)},
        ProofCase{"OUT=/srv/a rm -rf $OUT/c", generic(kUnprovableSlash)},
        ProofCase{"unset OUT; rm -rf $OUT/c", generic(kUnprovableSlash)},
        ProofCase{"OUT=; rm -rf $OUT/c", generic(kUnprovableSlash)},
        ProofCase{"OUT=$HOME/x; rm -rf $OUT/c",
                  generic("a removal operand uses a variable whose value is an unprovable deletion base")},
        ProofCase{"OUT+=/x; rm -rf $OUT/c", generic(kUnprovableSlash)},
        ProofCase{"OUT=/srv/a\nrm -rf $OUT/c\nrm -rf ${OUT}/d",
                  rewritten("OUT=/srv/a\nrm -rf '/srv/a'/c\nrm -rf '/srv/a'/d")},
        ProofCase{"if true; then rm -rf $X/c; fi", generic("control flow prevents proving one value on every path")},
        ProofCase{"if true; then echo hi; fi", kNone},
        ProofCase{"f() { rm -rf $X/c; }", generic("control flow prevents proving one value on every path")},
        ProofCase{"echo $(X=/srv/a; rm -rf $X/c)", generic(kSubstitution)},
        ProofCase{"diff <(rm -rf $X/c) x", generic(kSubstitution)},
        ProofCase{nested(8, "rm -rf ~"), generic(kSubstitution)},
        // Nine deep the innermost text is not read: it is refused for the
        // depth, whatever it holds.
        ProofCase{nested(9, "rm -rf ~"), generic(kSubstitution)},
        ProofCase{nested(9, "rm -rf ~/x"), generic(kSubstitution)},
        ProofCase{nested(9, "rm -rf /tmp/x/y"), generic(kSubstitution)},
        ProofCase{"ls $X/y # then rm it", kNone},
        ProofCase{nested(9, "rm -rf $X/y"), generic(kSubstitution)},
        ProofCase{"rm -rf \"$X/c", generic("the command has malformed quoting or shell structure")},
        ProofCase{"echo \"unclosed", kNone},
        ProofCase{"cat <<EOF\nrm -rf $X/c\nEOF", kNone},
        ProofCase{"echo a; rm -rf $'x' $X/c", generic(kUnprovableSlash)},
        // Comments end at the line feed and hide what they hold.
        ProofCase{"# don't worry\nrm -rf $X/*", generic(kUnprovableSlash)},
        ProofCase{"echo hi # rm -rf $X/y", kNone},
        ProofCase{"X=/srv/a # it's set\nrm -rf $X/b", rewritten("X=/srv/a # it's set\nrm -rf '/srv/a'/b")},
        // A carriage return is part of a word to the shell: the operand after it is still judged.
        // A carriage return is part of a word to bash (no comment starts).
        ProofCase{"rm -rf /tmp/x\r#foo $X/y", generic("a removal operand is a literal filesystem or drive root")},
        ProofCase{"rm -rf $X/y\r", generic(kUnprovableSlash)},
        ProofCase{"rm -f $X\\/q\\\r\nls", generic(kUnprovableSlash)},
        // A line continuation joins the reference to the operand.
        ProofCase{"rm -rf \\\n$X/*", generic(kUnprovableSlash)},
        // "$'" inside double quotes starts no quote.
        ProofCase{"rm -rf \"$'\" $X/y '\"'", generic(kUnprovableSlash)}));

// How an operand's shape and value are judged: quoting and word splitting, backslashes and quotes
// inside values, roots, drive and UNC paths, home-directory roots, brace expansion, parameter
// defaults, command output, redirections glued to the operand and dynamic suffixes.
INSTANTIATE_TEST_SUITE_P(
    Operands, Prove,
    ::testing::Values(
        ProofCase{"X=\"/srv/my app\"; rm -rf \"$X/c\"", rewritten("X=\"/srv/my app\"; rm -rf \"/srv/my app/c\"")},
        ProofCase{"X=\"/srv/my app\"; rm -rf $X/c",
                  per("X", "an unquoted expansion would change shell splitting or glob semantics")},
        ProofCase{"X='/srv/a\\b'; rm -rf $X/c", generic("its POSIX value contains a literal backslash")},
        ProofCase{"X=\"/srv/it's\"; rm -rf $X/c", rewritten("X=\"/srv/it's\"; rm -rf '/srv/it'\\''s'/c")},
        ProofCase{"X='/srv/a$b'; rm -rf $X/c", rewritten("X='/srv/a$b'; rm -rf '/srv/a$b'/c")},
        ProofCase{"X='/srv/a$b'; rm -rf \"$X/c\"", rewritten("X='/srv/a$b'; rm -rf \"/srv/a\\$b/c\"")},
        ProofCase{"X=/srv; rm -rf $X/cache",
                  per("X", "its normalized value is a filesystem root or top-level directory")},
        ProofCase{"X=/; rm -rf $X/etc", generic("its normalized value is a UNC root or share root")},
        ProofCase{"X=C:/Users/me; rm -rf $X/tmp", rewritten("X=C:/Users/me; rm -rf 'C:/Users/me'/tmp")},
        ProofCase{"X=C:foo; rm -rf $X/tmp", generic("its Windows drive path is not absolute")},
        ProofCase{"X=//server/share/dir; rm -rf $X/tmp",
                  rewritten("X=//server/share/dir; rm -rf '//server/share/dir'/tmp")},
        ProofCase{"X=//server/share; rm -rf $X/tmp", per("X", "its normalized value is a UNC root or share root")},
        ProofCase{"rm -rf $IFS/tmp/a/b", per("IFS", "its value is unset, dynamic, or ambiguous")},
        ProofCase{"rm -rf /", generic("a removal operand is a literal filesystem or drive root")},
        ProofCase{"rm -rf /tmp", generic("a removal operand is a literal filesystem or drive root")},
        ProofCase{"rm -rf C:/Windows", generic("a removal operand is a literal filesystem or drive root")},
        ProofCase{"rm -rf /tmp/x", kNone},
        ProofCase{"rm -rf ~", generic("a removal operand targets a home-directory root")},
        ProofCase{"rm -rf ~/", generic("a removal operand targets a home-directory root")},
        ProofCase{"rm -rf ~/.", generic("a removal operand targets a home-directory root")},
        ProofCase{"rm -rf ~/*", generic("a removal operand targets a home-directory root")},
        ProofCase{"rm -rf ~/x ~user/x", kNone},
        ProofCase{"HOME=/home/u; rm -rf ~/", kNone},
        ProofCase{"HOME=$BASE/u; rm -rf ~/x", generic("a removal operand expands `~` against an unprovable HOME")},
        ProofCase{"rm -rf /tmp/{a,b}", kNone},
        ProofCase{"rm -rf /{tmp,var}",
                  generic("a removal operand uses brace expansion that can produce a filesystem root")},
        ProofCase{"rm -rf a{b}", kNone},
        ProofCase{"rm -rf {/usr,'}x/y'}",
                  generic("a removal operand uses brace expansion that can produce a filesystem root")},
        ProofCase{"rm -rf ${X:-tmp}", generic("a removal operand uses a parameter expansion this guard cannot model")},
        ProofCase{"rm -rf ${X:-/tmp}/y", generic("a removal operand uses an indirect or dynamic path expansion")},
        ProofCase{"rm -rf $(pwd)/x", output("$(pwd)/x")},
        ProofCase{"rm -rf `pwd`/x", output("`pwd`/x")},
        ProofCase{"X=/srv/a; rm -rf $X/c>log", generic("a removal operand has an attached shell redirection")},
        ProofCase{"X=/srv/a; rm -rf $X/$Y", generic("a removal operand contains a dynamic or ambiguous suffix")},
        ProofCase{"rm -rf x$X/y", kNone},
        ProofCase{"rm -rf $X", kNone}));

// How the removal command is found: behind wrappers and their options, under other spellings of
// its name, inside shells run with -c or fed from a pipe, and through runners such as find and
// xargs. Program words the guard cannot name, such as globs or expansions, leave any unproven
// `$VAR/` path in the statement refused with kPipeline.
INSTANTIATE_TEST_SUITE_P(
    Commands, Prove,
    ::testing::Values(
        ProofCase{"sudo rm -rf $X/y", generic(kUnprovableSlash)},
        ProofCase{"sudo -u root rm -rf $X/y", generic(kUnprovableSlash)},
        ProofCase{"env A=1 rm -rf $X/y", generic(kUnprovableSlash)},
        ProofCase{"command rm -rf $X/y", generic(kUnprovableSlash)},
        ProofCase{"/usr/bin/rm -rf $X/y", generic(kUnprovableSlash)},
        ProofCase{"RM.EXE -rf $X/y", generic(kUnprovableSlash)},
        ProofCase{"X=/srv/a; sudo -u root rm -rf $X/y", rewritten("X=/srv/a; sudo -u root rm -rf '/srv/a'/y")},
        ProofCase{"time -p rm -rf $X/y", generic(kUnprovableSlash)},
        ProofCase{"time -p", kNone},
        ProofCase{"bash -c 'rm -rf $X/y'", generic(kWrapped)},
        // Every shell is a nested removal, and so is source of a stream.
        ProofCase{"dash -c 'rm -rf $X/y'", generic(kWrapped)},
        ProofCase{"busybox ash -c 'rm -rf $X/y'", generic(kWrapped)},
        ProofCase{"flock /tmp/l -c 'rm -rf $X/y'", generic(kWrapped)},
        ProofCase{". <(echo rm -rf $X/y)", generic("the removal appears inside a command or process substitution")},
        ProofCase{"source /dev/stdin 'rm -rf $X/y'", generic(kWrapped)},
        // A shell reading its script from a pipe runs what comes before.
        ProofCase{"echo 'rm -rf $X/y' | bash", generic(kWrapped)},
        ProofCase{"echo 'rm -rf $X/y' | sudo sh -s", generic(kWrapped)},
        ProofCase{"echo 'rm -rf $X/y' | bash -c 'cat'", kNone},
        ProofCase{"echo 'rm -rf $X/y' | bash run.sh", kNone},
        ProofCase{"echo 'ls /tmp' | bash", kNone},
        ProofCase{"eval rm -rf $X/y", generic("control flow prevents proving one value on every path")},
        ProofCase{"sudo -u", kNone},
        // Wrapper programs are looked through with their own options.
        ProofCase{"nice rm -rf $X/y", generic(kUnprovableSlash)},
        ProofCase{"X=/srv/a; nice -n 5 rm -rf $X/y", rewritten("X=/srv/a; nice -n 5 rm -rf '/srv/a'/y")},
        // The rewrite carries the proof: every reference a check used.
        ProofCase{"Y=x; rm -rf $Y$Y/p", rewritten("Y=x; rm -rf 'x''x'/p")},
        ProofCase{"B=build; rm -rf out/$B", rewritten("B=build; rm -rf out/'build'")},
        ProofCase{"rm -rf x$X/y", kNone},
        ProofCase{"T=/srv/a; builtin source ./vars.sh; rm -rf ${T}$T/qv1",
                  rewritten("T=/srv/a; builtin source ./vars.sh; rm -rf '/srv/a''/srv/a'/qv1")},
        ProofCase{"X=/srv/a; timeout -s KILL 5 rm -rf $X/y",
                  rewritten("X=/srv/a; timeout -s KILL 5 rm -rf '/srv/a'/y")},
        // bash's time takes -p only: here it runs a program named -f, any
        // program at all, among whose words a removal stands unproven.
        ProofCase{"X=/srv/a; time -f %e rm -rf $X/y", generic(kPipeline)},
        ProofCase{"X=/srv/a; time -p -- rm -rf $X/y", rewritten("X=/srv/a; time -p -- rm -rf '/srv/a'/y")},
        // A redirection before the command word leaves it the command word.
        ProofCase{"X=/srv/a; 2>/dev/null rm -rf $X/y", rewritten("X=/srv/a; 2>/dev/null rm -rf '/srv/a'/y")},
        ProofCase{"X=/srv/a; ! rm -rf $X/y", rewritten("X=/srv/a; ! rm -rf '/srv/a'/y")},
        ProofCase{"nohup stdbuf -oL setsid -f rm -rf $X/y", generic(kUnprovableSlash)},
        ProofCase{"ionice -c 3 taskset -c 0 chrt -o 0 doas -u root rm -rf $X/y", generic(kUnprovableSlash)},
        ProofCase{"flock -w 5 /tmp/l rm -rf $X/y", generic(kUnprovableSlash)},
        ProofCase{"rsync -a --del src/ $DEST/", generic(kPipeline)},
        // A glob in the command word names no known program.
        ProofCase{"/bin/r[m] -rf $X/y", generic(kPipeline)},
        ProofCase{"/usr/bin/r? -rf $X/y", generic(kPipeline)},
        ProofCase{"/bin/r* -rf $X/y", generic(kPipeline)},
        ProofCase{"r[m] -rf /tmp/y", kNone},
        ProofCase{"( /bin/rmd[i]r $X/y )", generic(kPipeline)},
        ProofCase{"(cd /tmp; /bin/r[m] -r $X/y)", generic(kPipeline)},
        ProofCase{"case x in x) /bin/r[m] -rf $X/y;& y) :;; esac", generic(kControlFlow)},
        ProofCase{"case x in (x) /usr/bin/rmdi? $X/y;; esac", generic(kControlFlow)},
        ProofCase{"f () { ( /usr/bin/r? -rf $X/y ); }; f", generic(kPipeline)},
        ProofCase{"($'\\x72m' -rf $X/y)", generic(kUnprovableSlash)},
        ProofCase{"echo $( (r\"\"m -rf $X/y) )", generic("the removal appears inside a command or process substitution")},
        ProofCase{"find $X/y -exec /bin/r[m] {} \\;", generic(kPipeline)},
        ProofCase{"{ /usr/bin/r? -fr $X/y; }", generic(kPipeline)},
        ProofCase{"command /bin/rmd[i]r $X/y", generic(kPipeline)},
        ProofCase{"ionice -c 3 /bin/rmd[i]r -p $X/y", generic(kPipeline)},
        ProofCase{"coproc W { /bin/r[m] -rf $X/y; }", generic(kPipeline)},
        ProofCase{"f(){ /bin/r[m] -rf $X/y; }; f", generic(kPipeline)},
        ProofCase{"for i in 1; do /usr/bin/r? -fr $X/y; done", generic(kPipeline)},
        ProofCase{"[ -d $X/y ] && echo ok", kNone},
        ProofCase{"'/bin/r[m]' -rf $X/y", kNone},
        ProofCase{"r\\m -rf $X/y", generic(kUnprovableSlash)},
        ProofCase{"$'rm' -rf $X/y", generic(kUnprovableSlash)},
        ProofCase{"rsync -a --remove-source-files src/ $DEST/", generic(kPipeline)},
        ProofCase{"echo $X/y | xargs rm -rf", generic(kPipeline)},
        ProofCase{"X=/srv/a; echo $X/y | xargs rm -rf", generic(kPipeline)},
        ProofCase{"X=/srv/a; rm -rf $X/y | tee log", rewritten("X=/srv/a; rm -rf '/srv/a'/y | tee log")},
        // "{}" is an ordinary word to bash.
        ProofCase{"find . -name x -exec rm {} \\;", kNone},
        ProofCase{"find . -name __pycache__ -exec rm -rf {} +", kNone},
        ProofCase{"xargs -I{} rm {}", kNone},
        ProofCase{"parallel rm -rf {} ::: build", kNone},
        ProofCase{"{ echo a; echo b; } > out.txt", kNone},
        ProofCase{"find . -exec rm {} + -o -exec rm {/,x} +",
                  generic("a removal operand uses brace expansion that can produce a filesystem root")},
        // The operands of the rm find runs are proven as rm's are.
        ProofCase{"find . -exec rm -rf $X/y \\;", generic(kUnprovableSlash)},
        ProofCase{"find . -name x -exec rm {} \\; -exec rm -rf $X/y \\;", generic(kUnprovableSlash)},
        ProofCase{"find $DIR/ -delete", generic(kPipeline)},
        ProofCase{"find /srv/a -delete", kNone},
        ProofCase{"rsync -a --delete src/ $DEST/", generic(kPipeline)},
        ProofCase{"perl -MFile::Path -e 'rmtree($d)' $D/x", generic(kPipeline)},
        ProofCase{"python3 -c 'import shutil; shutil.rmtree(1)' $D/x", generic(kPipeline)},
        ProofCase{"$CMD $X/y", generic(kPipeline)},
        ProofCase{"rm${IFS}-rf${IFS}$X/y", generic(kPipeline)},
        ProofCase{"echo $X/y; ls", kNone},
        // After a program known never to run a program its words name, a
        // word that names one is data; not where what it prints may run.
        ProofCase{"rg -n mv $SRC/lib", kNone},
        ProofCase{"grep -rn 'rm -rf' $SRC/lib", kNone},
        ProofCase{"echo rm -rf $X/y", kNone},
        ProofCase{"rg --pre rm x $X/y", generic(kPipeline)},
        ProofCase{"rg x $X/bin/rm", generic(kPipeline)},
        ProofCase{"echo rm -rf $X/y | xargs -I{} sh -c {}", generic(kPipeline)},
        ProofCase{"x=$(echo rm -rf $X/y)", generic(kSubstitution)},
        ProofCase{"f() { \"$@\"; }; echo rm -rf $X/y", generic(kControlFlow)},
        ProofCase{"{ echo rm -rf $X/y; } | bash", generic(kControlFlow)},
        // The program word's own path is an operand of nothing; the words
        // it may split into are.
        ProofCase{"\"$BIN/tool\" --version", kNone},
        ProofCase{"./$t", kNone},
        ProofCase{"$X/bin/rm -rf build", kNone},
        ProofCase{"./$t $X/y", generic(kPipeline)},
        ProofCase{"\"$BIN/tool\" $X/y", generic(kPipeline)},
        ProofCase{"C=\"rm -rf\"; $C$X/y", generic(kPipeline)},
        ProofCase{"$(echo rm -rf)$X/y", generic(kPipeline)},
        ProofCase{"python3 $D/tool.py -c $D/config.json", kNone}));

// The statements of a command's top scope as the prover reads them, their
// texts copied out of the reading.
struct ReadStatement {
    // The statement's own text, copied so it outlives the local GuardText and reading it came
    // from.
    std::string text;
    // Byte index of the statement's start in the command; in "a && b || c | d & e" the fifth
    // statement `e` starts at 18.
    std::size_t offset = 0;
    // Operator before the statement; Start for the first one.
    StatementConnector connector = StatementConnector::Start;
    // Operator after the statement; Start for the last one, so a statement's followed_by equals
    // the next one's connector.
    StatementConnector followed_by = StatementConnector::Start;
};

// Reads a command the way the prover does and returns its top-level statements, or nullopt when
// the text cannot be read.
std::optional<std::vector<ReadStatement>> proof_statements(std::string_view command) {
    const GuardText text(command);
    // A fault in the reading stands for malformed quoting or structure, such as an unclosed quote,
    // a trailing backslash or "echo (a"; no statements are returned then.
    if (text.record.fault) return std::nullopt;
    const StatementReading reading(text);
    std::vector<ReadStatement> out;
    for (const ProofStatement& st : reading.statements())
        out.push_back({std::string(st.text), st.offset, st.connector, st.followed_by});
    return out;
}

// Each of the five operators is checked from both sides: the connector of a statement and the
// followed_by of the one before it.
TEST(ProofStatements, Connectors) {
    const auto st = proof_statements("a && b || c | d & e");
    ASSERT_TRUE(st);
    ASSERT_EQ(st->size(), 5u);
    const StatementConnector want[] = {StatementConnector::Start, StatementConnector::And, StatementConnector::Or,
                                       StatementConnector::Pipe, StatementConnector::Background};
    const StatementConnector after[] = {StatementConnector::And, StatementConnector::Or, StatementConnector::Pipe,
                                        StatementConnector::Background, StatementConnector::Start};
    const char* texts[] = {"a", "b", "c", "d", "e"};
    const std::size_t offsets[] = {0, 5, 10, 14, 18};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ((*st)[i].text, texts[i]);
        EXPECT_EQ((*st)[i].offset, offsets[i]);
        EXPECT_EQ((*st)[i].connector, want[i]);
        EXPECT_EQ((*st)[i].followed_by, after[i]);
    }
}

// A reading keeps the words of a few statements: those asked for again
// after others are read again, the same.
TEST(ProofStatements, WordsAskedForAgainAreTheSame) {
    // More statements than the reading keeps words for, so reading every one pushes out the words
    // of the earliest ones and asking for them again must rebuild the same words.
    const GuardText text("a 1; b 2 > x; c 3 | d; e $'q'; f; g \"$X\"; h ~/y; i {a,b}");
    StatementReading reading(text);
    std::vector<StatementWords> first;
    for (std::size_t i = 0; i < reading.statements().size(); ++i) first.push_back(reading.words(i));
    // Guards the test's premise: were kKeptStatements at least the statement count, nothing would
    // ever be read twice.
    ASSERT_GT(first.size(), StatementReading::kKeptStatements);
    // Walks from the last statement to the first; the `i-- > 0` form reaches index 0 without
    // wrapping the unsigned counter.
    for (std::size_t i = first.size(); i-- > 0;) {
        EXPECT_EQ(reading.words(i).words, first[i].words) << i;
        EXPECT_EQ(reading.words(i).command, first[i].command) << i;
    }
}

// Separators that do not split a statement: `&` inside a redirection, `;` inside a substitution,
// quotes or after a backslash.
TEST(ProofStatements, WhatDoesNotSplit) {
    using S = std::vector<std::string>;
    // Returns the statement texts, or the single marker "<malformed>" when the reading faults, so
    // both outcomes compare as one vector.
    const auto texts = [](std::string_view m) {
        S out;
        auto st = proof_statements(m);
        if (!st) return S{"<malformed>"};
        for (auto& s : *st) out.push_back(s.text);
        return out;
    };
    EXPECT_EQ(texts("cmd &> log"), S{"cmd &> log"});
    EXPECT_EQ(texts("cmd 2>&1"), S{"cmd 2>&1"});
    EXPECT_EQ(texts("echo $(a; b); c"), (S{"echo $(a; b)", "c"}));
    EXPECT_EQ(texts("echo 'a;b' \"c;d\" e\\;f"), S{"echo 'a;b' \"c;d\" e\\;f"});
    // A carriage return stays inside a word, while the empty statement between the two semicolons
    // and the blank space around `c` are dropped.
    EXPECT_EQ(texts("a\r b;  ;\n c  "), (S{"a\r b", "c"}));
    EXPECT_EQ(texts("echo $'it\\'s'; x"), (S{"echo $'it\\'s'", "x"}));
    // A comment runs to the line feed, so `; y` inside it starts no statement.
    EXPECT_EQ(texts("a # x; y\nb"), (S{"a", "b"}));
    EXPECT_EQ(texts("echo (a"), S{"<malformed>"});
    EXPECT_EQ(texts("echo a\\"), S{"<malformed>"});
    EXPECT_EQ(texts("echo 'a"), S{"<malformed>"});
}

// The result is the index where the needle first appears as a contiguous run: {b,c} in {a,b,c,b,c}
// gives 1, not 3.
TEST(MatchWordSequence, FirstRun) {
    using W = std::vector<std::string>;
    EXPECT_EQ(match_word_sequence(W{"a", "b", "c", "b", "c"}, W{"b", "c"}), 1u);
    // The words must appear in order: {b,a} does not match {a,b}, and a needle longer than the
    // haystack never matches.
    EXPECT_EQ(match_word_sequence(W{"a", "b"}, W{"b", "a"}), std::nullopt);
    EXPECT_EQ(match_word_sequence(W{"a"}, W{"a", "b"}), std::nullopt);
}

// A text that runs as written (a nested script) carries no value: every
// operand that needs one is refused, whatever assigned it. Rewritten, the
// literal travels in the text and nothing done to the variable matters.
TEST(ProveAsWritten, NoValueIsProven) {
    // AsWritten mode: the same assignments that prove a value in the default mode are ignored, so
    // all three spellings of the reference ($X, "$X" and ${X}) are refused.
    const auto as_written = [](std::string_view c) { return test::prove_command(c, 0, ProofMode::AsWritten); };
    for (const char* command : {"X=/srv/a; rm -rf $X/b", "X=/srv/a\nrm -rf \"$X\"/b", "X=/srv/a && rm -rf ${X}/b"})
        EXPECT_EQ(as_written(command), generic(kUnprovableSlash)) << command;
    // Operands that do not begin with an expansion need no value, so AsWritten leaves them not
    // applicable.
    EXPECT_EQ(as_written("rm -rf /srv/app/build/*"), kNone);
    EXPECT_EQ(as_written("rm -rf build/$X"), kNone);
    // In the default mode each of these commands changes or may change X between the assignment
    // and the removal (read, a background assignment, unset of an element, wait -p), yet the proof
    // is still a rewrite; only the kind is checked here.
    for (const char* command : {"X=/srv/a; read X; rm -rf $X/b", "X=/srv/a &\nrm -rf $X/b",
                                "X=/srv/a; unset X[0]; rm -rf $X/b", "X=/srv/a; wait -p X; rm -rf $X/b"})
        EXPECT_EQ(test::prove_command(command, 0).kind, RemovalProof::Kind::Rewritten) << command;
}

}  // namespace
}  // namespace quor::guards

namespace quor::guards {
namespace {

// Substitutions are proven level by level down to a fixed depth (8); below
// it the text is not read and is refused whole, and every level above
// reports that as a removal inside a substitution.
TEST(ProveDepth, NestedSubstitutionsUpToTheLimit) {
    // Builds the same `echo $(...)` nesting as the helper above, for use inside this test.
    const auto nested = [](int levels, std::string text) {
        for (int i = 0; i < levels; ++i) text = "echo $(" + text + ")";
        return text;
    };
    // From one level to twelve the answer at the top is the same, whether the inner removal was
    // read or refused for depth: a removal inside a substitution.
    for (int levels = 1; levels <= 12; ++levels)
        EXPECT_EQ(test::prove_command(nested(levels, "rm -rf $X/y"), 0), generic(kSubstitution)) << levels;
    const RemovalProof too_deep = RemovalProof::blocked(rules::nesting_too_deep_text());
    // The second argument is the starting depth. From 7, the one substitution sits at 8 and is
    // still read; from 8 it would sit at 9, so the whole text is refused for depth.
    EXPECT_EQ(test::prove_command(nested(1, "rm -rf $X/y"), 7), generic(kSubstitution));
    EXPECT_EQ(test::prove_command(nested(1, "rm -rf $X/y"), 8), too_deep);
    EXPECT_EQ(test::prove_command(nested(1, "rm -rf $X/y"), 8 + 3), too_deep);
    // The depth refusal does not depend on content: a harmless substitution is fine from depth 7
    // and refused from depth 8.
    EXPECT_EQ(test::prove_command("echo $(echo ok)", 7), kNone);
    EXPECT_EQ(test::prove_command("echo $(echo ok)", 8), too_deep);
    // Even a text holding a clear removal is refused for depth, with the nesting message rather
    // than a removal reason, because the inner text is never read.
    EXPECT_EQ(test::prove_command("echo $(find / -delete)", 8), too_deep);
    // Eight levels from the top are read, and hold nothing to prove.
    EXPECT_EQ(test::prove_command(nested(8, "echo ok"), 0), kNone);
}

// Subshells and groups are proven eight deep, counted apart from the
// substitutions; deeper, the text is refused whole.
TEST(ProveDepth, NestedGroupsUpToTheLimit) {
    // Alternates groups and subshells: even passes wrap the text in "{ ...; }" and odd passes in
    // "( ... )", so grouped(2, "x") gives "( { x; } )".
    const auto grouped = [](int levels, std::string text) {
        for (int i = 0; i < levels; ++i) text = i % 2 ? "( " + text + " )" : "{ " + text + "; }";
        return text;
    };
    // The groups' refusal has its own fixed wording, separate from rules::nesting_too_deep_text,
    // and must match exactly.
    const RemovalProof too_deep = RemovalProof::blocked(
        "Blocked: the command nests subshells or groups more than 8 levels deep, and the hook does not read past "
        "that depth, so what runs there could not be checked. Flatten the command: run the inner commands as tool "
        "calls of their own.");
    // Eight group levels are read; a ninth is refused whole, even around harmless text.
    EXPECT_EQ(test::prove_command(grouped(8, "echo ok"), 0), kNone);
    EXPECT_EQ(test::prove_command(grouped(9, "echo ok"), 0), too_deep);
    // With "rm -rf /" inside nine levels only the kind is checked: the command is blocked
    // whichever refusal comes first.
    EXPECT_EQ(test::prove_command(grouped(9, "rm -rf /"), 0).kind, RemovalProof::Kind::Blocked);
    // Groups inside the deepest substitution still have their own eight.
    EXPECT_EQ(test::prove_command("echo $(" + grouped(8, "echo ok") + ")", 7), kNone);
}

}  // namespace
}  // namespace quor::guards
