// The guard around the evaluator: truncating writes, heredoc bodies fed to
// interpreters and the whole-command proof with its notes.

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "base/text.hpp"
#include "guards/removal_operands.hpp"
#include "guards/rm_guard.hpp"
#include "guards/support.hpp"
#include "helpers/record_reads.hpp"
#include "helpers/work_count.hpp"
#include "rules/evaluator.hpp"
#include "rules/rule_parse.hpp"
#include "rules/support.hpp"

namespace quor::guards {

using namespace shell;
namespace {

// A write's target as written and where the write stands.
using Targets = std::vector<std::pair<std::string, std::size_t>>;

rules::CommandVerdict guard(std::string_view command, shell::ShellDialect dialect = shell::ShellDialect::Posix,
                            bool shell_tool = true, std::filesystem::path cwd = "/tmp") {
    GuardInputs in;
    in.command = command;
    in.cwd = std::move(cwd);
    in.home = "/home/u";
    in.dialect = dialect;
    in.is_shell_tool = shell_tool;
    return evaluate_command_with_rm_guard(in);
}

// The refusal of a write whose target, read with its unproven parts empty,
// names a place outside the working folder.
std::string truncation_text(std::string_view target,
                            std::string_view because = "it starts with an unprovable expansion followed by a slash") {
    return "Blocked unsafe truncating write: the target " + quoted_form(target) +
           " could not be proven to name one nonempty literal path because " + std::string(because) +
           ", so this write could clobber a file outside the working folder. Retry using a validated literal path "
           "directly.";
}

std::string output_write_text(std::string_view target) {
    return "Blocked unsafe truncating write: the target " + quoted_form(target) +
           " is a command's output, which cannot be known before that command runs. Run the command first, then "
           "retry with the literal path it printed.";
}

const std::string kUnprovableSlash =
    format_generic_block_message("a removal operand starts with an unprovable expansion followed by a slash");
const std::string kMalformed = format_generic_block_message("the command has malformed quoting or shell structure");
const std::string kControlFlow = format_generic_block_message("control flow prevents proving one value on every path");
const std::string kWorstRoot = format_generic_block_message(
    "a removal operand read with its unproven expansions empty names a filesystem root, drive root or top-level "
    "folder");
const std::string kWorstHome =
    format_generic_block_message("a removal operand read with its unproven expansions empty names the home folder");
const std::string kWorstCwd = format_generic_block_message(
    "a removal operand read with its unproven expansions empty names the whole working folder");
const std::string kSharedPipeline =
    format_generic_block_message("a removal shares a pipeline with a `$VAR/` path that could not be proven safe");

Targets targets_of(std::string_view command) {
    Targets out;
    for (const auto& t : truncating_write_targets(GuardText(command))) out.emplace_back(t.written, t.position);
    return out;
}
Targets redirections_of(std::string_view command) { return targets_of(command); }
Targets dd_and_truncate_of(std::string_view command) { return targets_of(command); }

TEST(RedirectionTargets, Forms) {
    EXPECT_EQ(redirections_of("echo hi > $OUT/log.txt"), (Targets{{"$OUT/log.txt", 8}}));
    EXPECT_EQ(redirections_of("echo hi >> $OUT/x"), Targets{});
    EXPECT_EQ(redirections_of("cmd 2>&1 >&2"), Targets{});
    EXPECT_EQ(redirections_of("a >| $OUT/x"), (Targets{{"$OUT/x", 2}}));
    EXPECT_EQ(redirections_of("a &> $OUT/x"), (Targets{{"$OUT/x", 3}}));
    EXPECT_EQ(redirections_of("echo '>' x"), Targets{});
    EXPECT_EQ(redirections_of("echo >a>b"), (Targets{{"a", 5}, {"b", 7}}));
    EXPECT_EQ(redirections_of("echo > \"$OUT/f\" x"), (Targets{{"\"$OUT/f\"", 5}}));
    EXPECT_EQ(redirections_of("echo > a\\ b;c"), (Targets{{"a\\ b", 5}}));
    EXPECT_EQ(redirections_of("echo >"), Targets{});
    // Opened for reading and writing, the file is made when missing and
    // written over in place.
    EXPECT_EQ(redirections_of("cat <>$OUT/x"), (Targets{{"$OUT/x", 5}}));
    EXPECT_EQ(redirections_of("echo x 1<>$D/f 3<> g"), (Targets{{"$D/f", 9}, {"g", 17}}));
    EXPECT_EQ(redirections_of("echo $(echo x > $OUT/x)"), (Targets{{"$OUT/x", 14}}));
    EXPECT_EQ(redirections_of("echo > ;"), Targets{});
    // Comments and $'...' strings are read as the shell reads them.
    EXPECT_EQ(redirections_of("# it's done\necho x > $D/etc/passwd"), (Targets{{"$D/etc/passwd", 19}}));
    EXPECT_EQ(redirections_of("echo x # > $D/y"), Targets{});
    EXPECT_EQ(redirections_of("echo $'it\\'s' > $D/y"), (Targets{{"$D/y", 14}}));
    EXPECT_EQ(redirections_of("echo a#b > $D/y"), (Targets{{"$D/y", 9}}));
    // A "#" that goes on with a word starts no comment, as in bash.
    EXPECT_EQ(redirections_of("echo \"$(echo a )\"#> $D/x"), (Targets{{"$D/x", 18}}));
    EXPECT_EQ(redirections_of("echo $(echo b)#> $D/x"), (Targets{{"$D/x", 15}}));
    EXPECT_EQ(redirections_of("echo \\ #> $D/x"), (Targets{{"$D/x", 8}}));
    // "$$" is a parameter, so the quote after it is a single quote.
    EXPECT_EQ(redirections_of("echo $$'\\' > $D/x #'"), (Targets{{"$D/x", 11}}));
}

TEST(DdAndTruncateTargets, Words) {
    EXPECT_EQ(dd_and_truncate_of("dd if=/dev/zero of=$IMG/disk.img"), (Targets{{"$IMG/disk.img", 0}}));
    EXPECT_EQ(dd_and_truncate_of("dd of= if=x"), Targets{});
    EXPECT_EQ(dd_and_truncate_of("ls; truncate -s 0 $LOG/app.log"), (Targets{{"$LOG/app.log", 4}}));
    EXPECT_EQ(dd_and_truncate_of("truncate --size=0 $LOG/a"), (Targets{{"$LOG/a", 0}}));
    EXPECT_EQ(dd_and_truncate_of("truncate -r ref --reference r2 a b"), (Targets{{"a", 0}, {"b", 0}}));
    // A subshell's write happens in the subshell.
    EXPECT_EQ(dd_and_truncate_of("( dd of=\"$X/y\" )"), (Targets{{"\"$X/y\"", 2}}));
    EXPECT_EQ(dd_and_truncate_of("x=$(truncate -s0 $L/a); dd of=$X/y"), (Targets{{"$L/a", 4}, {"$X/y", 24}}));
    // The program is found after wrappers and assignments, by its name.
    EXPECT_EQ(dd_and_truncate_of("sudo -n D=1 dd of=$X/y"), (Targets{{"$X/y", 0}}));
    EXPECT_EQ(dd_and_truncate_of("env /usr/bin/truncate -s 0 $X/y"), (Targets{{"$X/y", 0}}));
    // A key that an expansion spells may be "of".
    EXPECT_EQ(dd_and_truncate_of("dd if=a o$K=$X/y bs=1"), (Targets{{"$X/y", 0}}));
}

// The files the programs of a statement replace or truncate, found where
// bash runs the program: behind wrappers, as a command xargs or find runs,
// in any spelling of its name; and, as a program it may run, after any
// program the reading does not follow.
TEST(ProgramTargets, WhereTheProgramRuns) {
    const std::pair<const char*, Targets> cases[] = {
        {"cp a $X/b", {{"$X/b", 0}}},
        {"echo x | tee $X/a $Y/b", {{"$X/a", 9}, {"$Y/b", 9}}},
        {"echo x | tee -a $X/a", {}},
        {"sort -o$X/f in", {{"$X/f", 0}}},
        {"sort --output=\"$X\"/f in", {{"\"$X\"/f", 0}}},
        {"curl -so $X/f https://h", {{"$X/f", 0}}},
        {"wget --output-document=$X/f https://h", {{"$X/f", 0}}},
        {"sed -i d $X/f", {{"$X/f", 0}}},
        {"mv $X/a $Y/b", {{"$Y/b", 0}}},
        // A redirection is no word of the program.
        {"cp a $X/b 2>>log", {{"$X/b", 0}}},
        {"sudo -u root cp a $X/b", {{"$X/b", 0}}},
        {"time -q cp a $X/b", {{"$X/b", 0}}},
        {"find . -exec cp /dev/null $X/b \\; -print", {{"$X/b", 0}}},
        {"cat /dev/null | xargs cp a $X/b", {{"$X/b", 16}}},
        // A name made of pieces is the name bash runs.
        {"d''d of=$X/y", {{"$X/y", 0}}},
        {"tr\\uncate -s0 $X/y", {{"$X/y", 0}}},
        {"\"c\"p a $X/b", {{"$X/b", 0}}},
        {"setarch linux64 truncate -s0 $X/b", {{"$X/b", 0}}},
        {"busybox cp a $X/b", {{"$X/b", 0}}},
        {"docker cp c:/x $X/b", {{"$X/b", 0}}},
        {"grep -r cp $X/b", {}},
        {"grep sort $X/b", {}},
        {"echo > cp", {{"cp", 5}}},
        // A word that may be no word: every operand may be the destination.
        {"cp a $X/b $Y", {{"a", 0}, {"$X/b", 0}, {"$Y", 0}}},
    };
    for (const auto& [command, targets] : cases) {
        SCOPED_TRACE(command);
        EXPECT_EQ(targets_of(command), targets);
    }
}

// Where a write's target begins decides whether it needs a proof.
TEST(WriteStart, Shapes) {
    const std::pair<const char*, WriteStart> cases[] = {
        {"$OUT/f", WriteStart::Variable},
        {"${OUT}/f", WriteStart::Variable},
        {"\"$OUT/f\"", WriteStart::Variable},
        {"$OUT.txt", WriteStart::Variable},
        {"$A$B/f", WriteStart::Variable},
        {"$X$'/'etc/passwd", WriteStart::Variable},
        {"$X\"/\"etc", WriteStart::Variable},
        {"${OUT:-/tmp}/f", WriteStart::Unproven},
        {"$(true)/x", WriteStart::Unproven},
        {"`pwd`/x", WriteStart::Unproven},
        {"$X$(true)/x", WriteStart::Unproven},
        {"$1/x", WriteStart::Unproven},
        {"$((1))x", WriteStart::Unproven},
        {"$OUT", WriteStart::Literal},
        {"\"$OUT\"", WriteStart::Literal},
        {"$(mktemp)", WriteStart::Literal},
        {"$/x", WriteStart::Literal},
        {"x$OUT/f", WriteStart::Literal},
        {"/tmp/$NAME.log", WriteStart::Literal},
        {"~/$X", WriteStart::Literal},
    };
    for (const auto& [target, start] : cases) {
        const GuardText text(std::string("echo > ") + target);
        const auto targets = truncating_write_targets(text);
        ASSERT_EQ(targets.size(), 1u) << target;
        EXPECT_EQ(write_start(targets[0].word), start) << target;
    }
}

struct GuardCase {
    std::string command;
    std::optional<std::string> block;
    std::optional<std::string> rewritten;
    std::string note;
};

void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.command; }

class Guard : public ::testing::TestWithParam<GuardCase> {};

TEST_P(Guard, Verdict) {
    const auto& c = GetParam();
    const auto v = guard(c.command, shell::ShellDialect::Posix, true, "/tmp/w");
    EXPECT_EQ(v.block, c.block) << c.command;
    EXPECT_EQ(v.rewritten, c.rewritten) << c.command;
    EXPECT_EQ(v.notes, std::vector<std::string>{c.note}) << c.command;
}

const std::string kHeredocDenied = "rm_variable_resolution=heredoc_body_denied";
const std::string kTruncationDenied = "rm_variable_resolution=truncation_denied";

INSTANTIATE_TEST_SUITE_P(
    Cases, Guard,
    ::testing::Values(
        GuardCase{"echo hi > $OUT/log.txt", truncation_text("$OUT/log.txt"), std::nullopt, kTruncationDenied},
        // A proven target is carried into the text, as a removal's is.
        GuardCase{"OUT=/srv/app/run; echo hi > $OUT/log.txt", std::nullopt,
                  "OUT=/srv/app/run; echo hi > '/srv/app/run'/log.txt", "rm_variable_resolution=rewritten"},
        GuardCase{"OUT=build; make > $OUT/log.txt", std::nullopt, "OUT=build; make > 'build'/log.txt",
                  "rm_variable_resolution=rewritten"},
        GuardCase{"D=/srv/a; unset D[0]; echo x > $D/passwd", std::nullopt,
                  "D=/srv/a; unset D[0]; echo x > '/srv/a'/passwd", "rm_variable_resolution=rewritten"},
        GuardCase{"D=/srv/a; dd if=/dev/zero of=\"$D/img\"; rm -rf $D/old", std::nullopt,
                  "D=/srv/a; dd if=/dev/zero of=\"/srv/a/img\"; rm -rf '/srv/a'/old", "rm_variable_resolution=rewritten"},
        GuardCase{"D=/srv/a; ls > $D.txt", std::nullopt, "D=/srv/a; ls > '/srv/a'.txt",
                  "rm_variable_resolution=rewritten"},
        // The writes of statements far apart, each read again as the proof
        // comes to it: redirections and the files programs name alike.
        GuardCase{"D=/srv/a; echo > $D/w; a; b; c; d; e; tee $D/x > $D/y; f; g; h; i; j; cp a $D/z", std::nullopt,
                  "D=/srv/a; echo > '/srv/a'/w; a; b; c; d; e; tee '/srv/a'/x > '/srv/a'/y; f; g; h; i; j; cp a "
                  "'/srv/a'/z",
                  "rm_variable_resolution=rewritten"},
        GuardCase{"D=/srv/a; a; b; c; d; e; tee $D/x $E/y", truncation_text("$E/y"), std::nullopt, kTruncationDenied},
        // Proven as a removal of the target: a root is no target.
        GuardCase{"D=/; echo x > $D/etc", truncation_text("$D/etc", "its normalized value is a UNC root or share root"),
                  std::nullopt, kTruncationDenied},
        // Nothing is carried into a subshell, a group or a substitution.
        GuardCase{"D=/srv/a; ( echo x > $D/y )", truncation_text("$D/y"), std::nullopt, kTruncationDenied},
        GuardCase{"D=/srv/a; { echo x > $D/y; }", truncation_text("$D/y"), std::nullopt, kTruncationDenied},
        GuardCase{"D=/srv/a; echo $(echo x > $D/y)", truncation_text("$D/y"), std::nullopt, kTruncationDenied},
        GuardCase{"D=/srv/a; if true; then echo x > $D/y; fi", truncation_text("$D/y"), std::nullopt,
                  kTruncationDenied},
        // Unproven parts before the first literal character.
        GuardCase{"ls > $(true)/x", output_write_text("$(true)/x"), std::nullopt, kTruncationDenied},
        GuardCase{"ls > $X$'/'etc/passwd", truncation_text("$X$'/'etc/passwd"), std::nullopt, kTruncationDenied},
        GuardCase{"ls > /tmp/$NAME.log", std::nullopt, std::nullopt, "rm_variable_resolution=unchanged"},
        GuardCase{"ls > \"$LOG\"", std::nullopt, std::nullopt, "rm_variable_resolution=unchanged"},
        GuardCase{"a=1; b=2; ls > $D/x", truncation_text("$D/x"), std::nullopt, kTruncationDenied},
        GuardCase{"ls > \"$OUT/f\"", truncation_text("\"$OUT/f\""), std::nullopt, kTruncationDenied},
        GuardCase{"ls > ${OUT:-/tmp}/f", truncation_text("${OUT:-/tmp}/f", "it uses an indirect or dynamic path expansion"),
                  std::nullopt, kTruncationDenied},
        GuardCase{"ls >> $OUT/f", std::nullopt, std::nullopt, "rm_variable_resolution=unchanged"},
        // Judged as the removal of the same operand is: with any value, it
        // names a file of its own.
        GuardCase{"ls > $OUT.txt", std::nullopt, std::nullopt, "rm_variable_resolution=unchanged"},
        GuardCase{"dd if=/dev/zero of=$IMG/disk.img", truncation_text("$IMG/disk.img"), std::nullopt,
                  kTruncationDenied},
        GuardCase{"truncate -s 0 $LOG/app.log", truncation_text("$LOG/app.log"), std::nullopt, kTruncationDenied},
        // Redirection targets come first.
        GuardCase{"truncate -s 0 $A/x > $B/y", truncation_text("$B/y"), std::nullopt, kTruncationDenied},
        GuardCase{"ls > $A/x > $B/y", truncation_text("$A/x"), std::nullopt, kTruncationDenied},
        // Only assignments that certainly run before the write, in this shell.
        GuardCase{"echo x > $D/etc/passwd; D=/tmp/s", truncation_text("$D/etc/passwd"), std::nullopt,
                  kTruncationDenied},
        GuardCase{"false || D=/tmp/s; : > $D/x", truncation_text("$D/x"), std::nullopt, kTruncationDenied},
        GuardCase{"D=/tmp/s | true; : > $D/x", truncation_text("$D/x"), std::nullopt, kTruncationDenied},
        GuardCase{"D=/tmp/s; : > $D/x", std::nullopt, "D=/tmp/s; : > '/tmp/s'/x", "rm_variable_resolution=rewritten"},
        GuardCase{"D=/tmp/s && : > $D/x", std::nullopt, "D=/tmp/s && : > '/tmp/s'/x",
                  "rm_variable_resolution=rewritten"},
        GuardCase{"# it's done\necho x > $D/etc/passwd", truncation_text("$D/etc/passwd"), std::nullopt,
                  kTruncationDenied},
        GuardCase{"D=/tmp/s; D=/tmp/t; : > $D/x", truncation_text("$D/x"), std::nullopt, kTruncationDenied},
        GuardCase{"D=/srv/a; : > $D/p; D=/etc; : > $D/q", truncation_text("$D/q"), std::nullopt, kTruncationDenied},
        GuardCase{"D=/srv/a; for D in /etc; do :; done; echo x > $D/passwd", truncation_text("$D/passwd"),
                  std::nullopt, kTruncationDenied},
        // Whatever a builtin or function may do to D, the literal is what runs.
        GuardCase{"D=/srv/a; f() { D=/etc; }; f; : > $D/p", truncation_text("$D/p"), std::nullopt, kTruncationDenied},
        GuardCase{"D=/srv/a; read D; : > $D/p", std::nullopt, "D=/srv/a; read D; : > '/srv/a'/p",
                  "rm_variable_resolution=rewritten"},
        GuardCase{"D=/srv/a; : > $D$D/x", std::nullopt, "D=/srv/a; : > '/srv/a''/srv/a'/x",
                  "rm_variable_resolution=rewritten"},
        // Heredoc bodies fed to interpreters.
        GuardCase{"bash <<'EOF'\nrm -rf $X/y\nEOF", kUnprovableSlash, std::nullopt, kHeredocDenied},
        GuardCase{"cat <<'EOF' | sh\nrm -rf $X/y\nEOF", kUnprovableSlash, std::nullopt, kHeredocDenied},
        GuardCase{"cat <<'EOF' > notes.txt\nrm -rf $X/y\nEOF", std::nullopt, std::nullopt,
                  "rm_variable_resolution=unchanged"},
        GuardCase{"busybox sh <<'EOF'\nrm -rf $X/y\nEOF", kUnprovableSlash, std::nullopt, kHeredocDenied},
        GuardCase{"busybox cat <<'EOF'\nrm -rf $X/y\nEOF", std::nullopt, std::nullopt,
                  "rm_variable_resolution=unchanged"},
        GuardCase{"python3 <<'EOF'\nrm -rf $X/y\nEOF\necho ok", kUnprovableSlash, std::nullopt, kHeredocDenied},
        GuardCase{"bash <<-'EOF'\nrm -rf $X/y\n\tEOF\r", kUnprovableSlash, std::nullopt, kHeredocDenied},
        GuardCase{"bash <<'EOF'\necho\nrm -rf $X/y", kUnprovableSlash, std::nullopt, kHeredocDenied},
        // A fed script runs as written: its own assignments prove nothing.
        GuardCase{"bash <<'EOF'\nX=/srv/app/build\nrm -rf $X/*\nEOF", kUnprovableSlash, std::nullopt, kHeredocDenied},
        GuardCase{"bash <<'EOF'\nX=/srv/app/build\necho x > $X/y\nEOF", truncation_text("$X/y"), std::nullopt,
                  kHeredocDenied},
        // Unquoted: the outer shell expands $X before bash reads the body.
        GuardCase{"bash <<EOF\nX=/srv/app/build\nrm -rf $X/*\nEOF", kUnprovableSlash, std::nullopt, kHeredocDenied},
        GuardCase{"bash <<EOF\nrm -rf \\$X/*\nEOF", kUnprovableSlash, std::nullopt, kHeredocDenied},
        GuardCase{"bash <<'EOF'\nX=/srv/a &\nrm -rf $X/*\nEOF", kUnprovableSlash, std::nullopt, kHeredocDenied},
        // The whole command.
        GuardCase{"OUT=/srv/app/build; rm -rf $OUT/cache", std::nullopt,
                  "OUT=/srv/app/build; rm -rf '/srv/app/build'/cache", "rm_variable_resolution=rewritten"},
        GuardCase{"rm -rf $OUT/cache", kUnprovableSlash, std::nullopt, "rm_variable_resolution=denied"},
        GuardCase{"git status", std::nullopt, std::nullopt, "rm_variable_resolution=unchanged"},
        GuardCase{"# don't worry\nrm -rf $X/*", kUnprovableSlash, std::nullopt, "rm_variable_resolution=denied"},
        // An assignment after the removal proves nothing, whatever the
        // variable's name or the words before it.
        GuardCase{"if true; then rm -rf $DIR/; fi; DIR=/tmp/a/b", kControlFlow, std::nullopt,
                  "rm_variable_resolution=denied"},
        GuardCase{"if true; then rm -rf 'a' $D/; fi; D=/tmp/a/b", kControlFlow, std::nullopt,
                  "rm_variable_resolution=denied"},
        GuardCase{"cat $D/ | xargs rm -rf; D=/tmp/a/b", kSharedPipeline, std::nullopt,
                  "rm_variable_resolution=denied"},
        // What echo pipes into xargs is judged as the operands of its removal
        // before the statements are proven.
        GuardCase{"echo $D/ | xargs rm -rf; D=/tmp/a/b", kUnprovableSlash, std::nullopt, kHeredocDenied},
        // A removal that a compound statement hides behind a keyword or a
        // case pattern, in any spelling of its name.
        GuardCase{"case x in *) r\"\"m -rf $D/y;; esac", kControlFlow, std::nullopt, "rm_variable_resolution=denied"},
        GuardCase{"if true; then /bin/r[m] -rf $D/y; fi", kControlFlow, std::nullopt, "rm_variable_resolution=denied"},
        GuardCase{"case x in *) echo \"$D/x\";; esac", std::nullopt, std::nullopt, "rm_variable_resolution=unchanged"},
        // A function whose body is such a compound.
        GuardCase{"D=/srv/a; function f case x in *) r\"\"m $D/qv1;; esac; f x", kControlFlow, std::nullopt,
                  "rm_variable_resolution=denied"},
        // Bash runs the lines before one it cannot read.
        GuardCase{"r\"\"m -rf $X/a\n)", kMalformed, std::nullopt, "rm_variable_resolution=denied"},
        GuardCase{"echo \"unclosed", std::nullopt, std::nullopt, "rm_variable_resolution=unchanged"},
        // A subshell's own proof travels in the rewrite too.
        GuardCase{"( X=/srv/a; /usr/bin/rm -rf \"${X}/b\" )", std::nullopt,
                  "( X=/srv/a; /usr/bin/rm -rf \"/srv/a/b\" )", "rm_variable_resolution=rewritten"},
        // Operands read with their unproven parts empty.
        GuardCase{"rm -rf /$X/*", kWorstRoot, std::nullopt, "rm_variable_resolution=denied"},
        GuardCase{"rm -rf /tmp/$NAME", kWorstRoot, std::nullopt, "rm_variable_resolution=denied"},
        GuardCase{"rm -rf /tmp/$(true)*", format_generic_block_message("a removal operand is a literal filesystem or drive root"), std::nullopt, "rm_variable_resolution=denied"},
        GuardCase{"rm -rf C:$X", kWorstRoot, std::nullopt, "rm_variable_resolution=denied"},
        GuardCase{"rm -rf /c/$X", kWorstRoot, std::nullopt, "rm_variable_resolution=denied"},
        GuardCase{"D=/srv; rm -rf $D/$X", kWorstRoot, std::nullopt, "rm_variable_resolution=denied"},
        GuardCase{"rm -rf ~/$X", kWorstHome, std::nullopt, "rm_variable_resolution=denied"},
        GuardCase{"rm -rf ~$X", format_generic_block_message("a removal operand targets a home-directory root"), std::nullopt, "rm_variable_resolution=denied"},
        GuardCase{"rm -rf /home/u/$X", kWorstHome, std::nullopt, "rm_variable_resolution=denied"},
        GuardCase{"rm -rf /home/$X", kWorstRoot, std::nullopt, "rm_variable_resolution=denied"},
        GuardCase{"rm -rf /tmp/w/$X", kWorstCwd, std::nullopt, "rm_variable_resolution=denied"},
        GuardCase{"rm -rf $X*", kWorstCwd, std::nullopt, "rm_variable_resolution=denied"},
        GuardCase{"rm -rf ./$X", kWorstCwd, std::nullopt, "rm_variable_resolution=denied"},
        GuardCase{"rm -rf \"$X\"$'*'", kWorstCwd, std::nullopt, "rm_variable_resolution=denied"},
        GuardCase{"rm -rf build/$X", std::nullopt, std::nullopt, "rm_variable_resolution=unchanged"},
        GuardCase{"rm -rf /tmp/w/sub/$X.o", std::nullopt, std::nullopt, "rm_variable_resolution=unchanged"},
        GuardCase{"rm -f \"$TMP\" $X", std::nullopt, std::nullopt, "rm_variable_resolution=unchanged"},
        // Programs that remove or replace what they name, judged as rm's
        // operands and redirection targets are.
        GuardCase{"unlink $X/etc/passwd", kUnprovableSlash, std::nullopt, "rm_variable_resolution=denied"},
        GuardCase{"shred -u $X/etc/passwd", kUnprovableSlash, std::nullopt, "rm_variable_resolution=denied"},
        GuardCase{"mv $X/etc/passwd /tmp/p", kUnprovableSlash, std::nullopt, "rm_variable_resolution=denied"},
        GuardCase{"cp /dev/null $X/etc/passwd", truncation_text("$X/etc/passwd"), std::nullopt, kTruncationDenied},
        GuardCase{"echo x | tee $X/etc/passwd", truncation_text("$X/etc/passwd"), std::nullopt, kTruncationDenied},
        GuardCase{"jq . f | sponge $X/etc/passwd", truncation_text("$X/etc/passwd"), std::nullopt, kTruncationDenied},
        GuardCase{"mv f $X/etc/passwd", truncation_text("$X/etc/passwd"), std::nullopt, kTruncationDenied},
        GuardCase{"sed -i d $X/etc/passwd", truncation_text("$X/etc/passwd"), std::nullopt, kTruncationDenied},
        GuardCase{"shred $X/etc/passwd", truncation_text("$X/etc/passwd"), std::nullopt, kTruncationDenied},
        GuardCase{"cp a $X/b $Y", truncation_text("$X/b"), std::nullopt, kTruncationDenied},
        GuardCase{"d''d of=$X/y", truncation_text("$X/y"), std::nullopt, kTruncationDenied},
        // What xargs reads is unknown, as an unproven expansion is.
        GuardCase{"echo a | xargs -I{} cp /dev/null {}/b",
                  truncation_text("{}/b", "it begins with an expansion whose value this guard cannot model"),
                  std::nullopt, kTruncationDenied},
        GuardCase{"(X=/srv/a; cp a $X/b)", truncation_text("$X/b"), std::nullopt, kTruncationDenied},
        GuardCase{"if true; then tee $X/b; fi", truncation_text("$X/b"), std::nullopt, kTruncationDenied},
        GuardCase{"mv /tmp b", format_generic_block_message("a removal operand is a literal filesystem or drive root"),
                  std::nullopt, "rm_variable_resolution=denied"},
        // Files that xargs or find give a program sharing a pipeline with a
        // variable path.
        GuardCase{"cat $X/list | xargs sed -i d", kSharedPipeline, std::nullopt, "rm_variable_resolution=denied"},
        GuardCase{"find $X/ -exec cp /dev/null {} +", kSharedPipeline, std::nullopt, "rm_variable_resolution=denied"},
        GuardCase{"X=/srv/a; unlink $X/f", std::nullopt, "X=/srv/a; unlink '/srv/a'/f",
                  "rm_variable_resolution=rewritten"},
        GuardCase{"X=/srv/a; cp /dev/null $X/f", std::nullopt, "X=/srv/a; cp /dev/null '/srv/a'/f",
                  "rm_variable_resolution=rewritten"},
        GuardCase{"X=/srv/a; mv $X/a $X/b", std::nullopt, "X=/srv/a; mv '/srv/a'/a '/srv/a'/b",
                  "rm_variable_resolution=rewritten"},
        GuardCase{"cp a b", std::nullopt, std::nullopt, "rm_variable_resolution=unchanged"},
        GuardCase{"OUT_DIR=out; cp -r src/ \"$OUT_DIR\"", std::nullopt, std::nullopt,
                  "rm_variable_resolution=unchanged"},
        GuardCase{"tee -a log", std::nullopt, std::nullopt, "rm_variable_resolution=unchanged"},
        GuardCase{"sed -i s/a/b/ file", std::nullopt, std::nullopt, "rm_variable_resolution=unchanged"},
        GuardCase{"cp \"$SRC\"/a.txt build/", std::nullopt, std::nullopt, "rm_variable_resolution=unchanged"},
        GuardCase{"find . -name '*.txt' -exec cp {} {}.bak \\;", std::nullopt, std::nullopt,
                  "rm_variable_resolution=unchanged"},
        GuardCase{"setarch linux64 cp a $X/b", truncation_text("$X/b"), std::nullopt, kTruncationDenied}));

// The programs of a statement are read eight substitutions deep; deeper,
// the text is not read and is refused whole.
// tee takes -a after its files unless POSIXLY_CORRECT is set: in the
// hook's environment (which the shell shares), or by the command, however
// quoted.
TEST(Guard, TeeAppendsWithItsOptionAfterItsFiles) {
    const auto verdict = [](std::string_view command, bool posixly_correct) {
        GuardInputs in;
        in.command = command;
        in.cwd = "/tmp";
        in.home = "/home/u";
        in.is_shell_tool = true;
        in.posixly_correct = posixly_correct;
        return evaluate_command_with_rm_guard(in).block;
    };
    const std::optional<std::string> refused = truncation_text("$LOG/out");
    const struct {
        const char* command;
        bool posixly_correct;
        std::optional<std::string> block;
    } cases[] = {
        {"make | tee $LOG/out -a", false, std::nullopt},
        {"bash -c 'make | tee $LOG/out -a'", false, std::nullopt},
        {"make | tee $LOG/out -a", true, refused},
        {"make | tee -- $LOG/out -a", false, refused},
        {"make | POSIXLY_CORRECT=1 tee $LOG/out -a", false, refused},
        {"export POSIX\"\"LY_CORRECT=; make | tee $LOG/out -a", false, refused},
        {"export POSIXLY_CORRECT=1; bash -c 'tee $LOG/out -a'", false, refused},
    };
    for (const auto& c : cases) EXPECT_EQ(verdict(c.command, c.posixly_correct), c.block) << c.command;
}

TEST(Guard, ProgramsPastTheDepthTheyAreReadAt) {
    const auto nested = [](int levels, const std::string& inner) {
        std::string out = inner;
        for (int i = 0; i < levels; ++i) out = "echo $(" + out + ")";
        return out;
    };
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {nested(8, "cp a $X/b"), truncation_text("$X/b")},
        {nested(8, "cp a /tmp/b"), std::nullopt},
        {nested(9, "cp a $X/b"), rules::nesting_too_deep_text()},
        {nested(9, "c''p a $X/b"), rules::nesting_too_deep_text()},
        {nested(9, "cp a /tmp/b"), rules::nesting_too_deep_text()},
        {nested(9, "ls $X/b"), rules::nesting_too_deep_text()},
    };
    for (const auto& [command, block] : cases) {
        SCOPED_TRACE(command);
        EXPECT_EQ(guard(command).block, block);
    }
}

// Shells nested past the depth the rules read would run their text unread:
// it is refused whole, whatever quotes hide at the depth where the reading
// stops.
TEST(GuardWithEvaluator, ShellsNestedPastTheDepthTheRulesRead) {
    const auto nested = [](int levels, const std::string& inner) {
        std::string out = inner;
        for (int i = 0; i < levels; ++i) {
            std::string quoted = "'";
            for (const char c : out) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
            out = "bash -c " + quoted + "'";
        }
        return out;
    };
    const std::string depth = rules::nesting_too_deep_text();
    struct Case {
        int levels;
        std::string inner;
        std::optional<std::string> block;
    };
    const Case cases[] = {
        {8, "cp a b", std::nullopt},
        {9, "cp a $X/b", truncation_text("$X/b")},
        {9, "cp a b", depth},
        {10, "cp a $X/b", depth},
        {10, "echo x > $X/b", depth},
        {12, "echo x > $X/b", depth},
        {10, "echo x | t\\ee $X/b", depth},
        {10, "echo $X > /tmp/b", depth},
        {10, "cp a b", depth},
        {10, "echo x > /tmp/b", depth},
        {10, "find . -delete", depth},
    };
    for (const auto& [levels, inner, block] : cases) {
        SCOPED_TRACE(std::to_string(levels) + " shells around " + inner);
        EXPECT_EQ(guard(nested(levels, inner)).block, block);
    }
}

TEST(Guard, DialectsOtherThanPosixApplyOnlyForShellTools) {
    EXPECT_EQ(guard("rm -rf $X/y", shell::ShellDialect::PowerShell, true).block, kUnprovableSlash);
    const auto v = guard("rm -rf $X/y", shell::ShellDialect::PowerShell, false);
    EXPECT_FALSE(v.block);
    EXPECT_TRUE(v.notes.empty());
}

// The caller reads the command; each script read inside it (a body, eval's
// words, a trap's action, a fed script, a backquoted text, what a
// substitution prints) is read once for the prover and the rules alike, and
// what the rewrite of a command holds is not read again.
TEST(Guard, ReadsEachScriptOnce) {
    const std::pair<const char*, std::size_t> cases[] = {
        {"git status", 0},
        {"bash -c 'git status && ls'", 1},
        {"eval 'ls -l'", 1},
        {"trap 'ls' EXIT", 1},
        {"bash <<'E'\nls\nE", 1},
        {"echo `echo \\`ls\\``", 1},
        {"bash -c 'bash -c \"ls\"'", 2},
        // The body, the substitution in it and the text that prints.
        {"sh -c \"$(echo ls)\"", 3},
        // The rewrite is a text of its own.
        {"X=/srv/a; rm -rf $X/b | tee log", 1},
        {"B=build; rm -rf out/$B; bash -c 'ls'", 2},
    };
    for (const auto& [command, reads] : cases) {
        SCOPED_TRACE(quoted_form(command));
        const ShellRecord record = read_shell_record(command);
        GuardInputs in;
        in.command = command;
        in.record = &record;
        in.cwd = "/tmp";
        in.home = "/home/u";
        in.is_shell_tool = true;
        const std::size_t before = test::record_reads();
        const auto verdict = evaluate_command_with_rm_guard(in);
        EXPECT_EQ(test::record_reads() - before, reads);
        EXPECT_FALSE(verdict.block);
    }
}

TEST(ProveShellBody, NothingInABodyIsProven) {
    EXPECT_EQ(test::prove_body("X=/srv/a; rm -rf $X/b"), kUnprovableSlash);
    EXPECT_EQ(test::prove_body("X=/srv/a; echo > $X/b"), truncation_text("$X/b"));
    EXPECT_EQ(test::prove_body("rm -rf /tmp/x; echo > /tmp/$N.log"), std::nullopt);
    EXPECT_EQ(test::prove_body("rm -rf /tmp/$N"), kWorstRoot);
}

// Scripts fed to shells deeper than they are read would run unread: they
// are refused whole, as past the rules' depth.
TEST(ProveShellBody, ScriptsFedPastTheDepthTheyAreRead) {
    const auto fed = [](int levels, std::string script) {
        for (int i = 0; i < levels; ++i) {
            const std::string end = "E" + std::to_string(i);
            script = "bash <<'" + end + "'\n" + script + "\n" + end;
        }
        return script;
    };
    const std::string depth = rules::nesting_too_deep_text();
    EXPECT_EQ(test::prove_body(fed(4, "cp a $X/b")), truncation_text("$X/b"));
    EXPECT_EQ(test::prove_body(fed(7, "cp a b")), std::nullopt);
    EXPECT_EQ(test::prove_body(fed(8, "cp a b")), depth);
    EXPECT_EQ(test::prove_body(fed(10, "cp a $X/b")), depth);
    EXPECT_EQ(test::prove_body(fed(10, "echo x > $X/b")), depth);
    EXPECT_EQ(test::prove_body(fed(10, "rm -rf $X/b")), depth);
    EXPECT_EQ(test::prove_body(fed(10, "cp a b")), depth);
}

// Cases that need the real evaluator on both sides of the guard.

const std::string kFindRoot =
    "`find /` walks the entire filesystem: it does not terminate, and on Windows/MSYS it leaks handles until no "
    "process on the host can start (quor#589). Scope the search to a real directory, or use the Glob/Grep tools. "
    "Note `-maxdepth` does not make this safe. To do it anyway, set "
    "QUOR_BAD_CMD_OVERRIDE=\"find-filesystem-root:<your reason for needing the raw command>\" for this tool call "
    "and re-run the exact same command unchanged.";

TEST(GuardWithEvaluator, EvaluatorRefusalLeavesNoNote) {
    // Each of these would also meet a guard of its own.
    const char* commands[] = {"find /; rm -rf $X/y", "find / > $OUT/x", "find /; bash <<'EOF'\nrm -rf $X/y\nEOF",
                              "OUT=/srv/app; rm -rf $OUT/c; find /"};
    for (const char* command : commands) {
        const auto v = guard(command);
        EXPECT_EQ(v.block, kFindRoot) << command;
        EXPECT_TRUE(v.notes.empty()) << command;
        EXPECT_EQ(v.rewritten, std::nullopt) << command;
    }
}

TEST(GuardWithEvaluator, SecondEvaluationRefusesTheRewrite) {
    // A configured rule that only the literal path of the rewrite meets.
    auto rule = rules::parse_bad_command_entry(
        Json::parse(R"({"match":"rm","replacement":"trash","id":"srv","arguments":{"any":["/srv/*"]}})"), 0);
    ASSERT_TRUE(rule);
    const std::vector<rules::BadCommandRule> rules = {*rule};
    GuardInputs in;
    in.command = "OUT=/srv/app/build; rm -rf $OUT/cache";
    in.cwd = "/tmp";
    in.bad_commands = &rules;
    const auto v = evaluate_command_with_rm_guard(in);
    EXPECT_EQ(v.block, "`rm` is a blocked command. Use `trash` instead.");
    EXPECT_EQ(v.rewritten, std::nullopt);
    EXPECT_EQ(v.notes, std::vector<std::string>{"rm_variable_resolution=rewritten"});
    ASSERT_TRUE(v.rule_hit);
    EXPECT_EQ(v.rule_hit->rule_id, "srv");

    // The canary meets the literal the rewrite writes out.
    const auto c = guard("D=/srv/bad\\ cmd; rm -rf \"$D\"/x");
    EXPECT_EQ(c.block, "command contains \"bad cmd\". Full command: 'D=/srv/bad\\\\ cmd; rm -rf \"/srv/bad cmd\"/x'");
    EXPECT_EQ(c.rewritten, std::nullopt);
    EXPECT_EQ(c.notes, std::vector<std::string>{"rm_variable_resolution=rewritten"});
}

// A NUL byte: bash cuts a -c argument there and drops it from a script read
// from a pipe; a refusal of either reading holds.
TEST(GuardWithEvaluator, BothReadingsOfANulByteAreJudged) {
    auto rule = rules::parse_bad_command_entry(Json::parse(R"({"match":"telnet","replacement":"ssh"})"), 0);
    ASSERT_TRUE(rule);
    const std::vector<rules::BadCommandRule> rules = {*rule};
    const std::string telnet = "`telnet` is a blocked command. Use `ssh` instead.";
    using namespace std::string_literals;
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"tel\0net host"s, telnet},                        // dropped: telnet host
        {"telnet\0ssh"s, telnet},                          // cut: telnet
        {"echo ok;\0 rm -rf /"s, format_generic_block_message("a removal operand is a literal filesystem or drive root")},
        {"echo a\0b"s, std::nullopt},
    };
    for (const auto& [command, block] : cases) {
        GuardInputs in;
        in.command = command;
        in.cwd = "/tmp";
        in.bad_commands = &rules;
        EXPECT_EQ(evaluate_command_with_rm_guard(in).block, block) << command;
    }
    // A rewrite replaces the whole command and is itself judged.
    GuardInputs in;
    const std::string command = "D=/srv/a; rm -rf $D/x\0y"s;
    in.command = command;
    in.cwd = "/tmp";
    EXPECT_EQ(evaluate_command_with_rm_guard(in).rewritten, "D=/srv/a; rm -rf '/srv/a'/xy");
}

TEST(GuardWithEvaluator, RewriteCarriesOnlyTheSecondEvaluationsResults) {
    test::TempDir tree;
    tree.file("proj/pyproject.toml");
    tree.file("proj/Cargo.toml");
    const std::string root = std::filesystem::canonical(tree.path() / "proj").string();
    GuardInputs in;
    in.command = "OUT=/srv/app/build; rm -rf $OUT/cache; uv run pytest; git worktree add ../wt";
    in.cwd = tree.path() / "proj";
    in.uv_rust_allow_all = true;
    const auto v = evaluate_command_with_rm_guard(in);
    EXPECT_EQ(v.block, std::nullopt);
    EXPECT_EQ(v.rewritten, "OUT=/srv/app/build; rm -rf '/srv/app/build'/cache; uv run pytest; git worktree add ../wt");
    // One warning, one bypass note and one capture: the first evaluation's are gone.
    EXPECT_EQ(v.warnings.size(), 1u);
    EXPECT_EQ(v.notes, (std::vector<std::string>{"QUOR_UV_RUST_ALLOW_ALL=1 bypassed hybrid block at " + root,
                                                 "rm_variable_resolution=rewritten"}));
    EXPECT_EQ(v.captures.size(), 1u);
}

TEST(GuardWithEvaluator, ScriptsFedToShellsAreReadFromTheTextEachCheckReads) {
    // The rules read the command with its line continuations removed, the
    // guards as written; each finds the scripts fed to shells in its own text.
    auto rule = rules::parse_bad_command_entry(Json::parse(R"({"match":"telnet","replacement":"ssh"})"), 0);
    ASSERT_TRUE(rule);
    const std::vector<rules::BadCommandRule> rules = {*rule};
    const std::string kTelnet = "`telnet` is a blocked command. Use `ssh` instead.";
    const std::string kHeredoc = format_generic_block_message(
        "a removal operand starts with an unprovable expansion followed by a slash");
    struct Case {
        const char* command;
        std::optional<std::string> block;
    };
    const Case cases[] = {
        {"bash <<E\ntelnet host\nE", kTelnet},
        {"ba\\\nsh <<E\ntelnet host\nE", kTelnet},
        {"bash \\\n<<E\ntelnet host\nE", kTelnet},
        {"cat <<E\ntelnet host\nE", std::nullopt},
        // Under a quoted delimiter a backslash-newline stays in the body: the
        // body ends at the first terminator and telnet runs after it.
        {"bash <<'E'\nx\\\nE\ntelnet\nE", kTelnet},
        {"bash <<'E'\nrm -rf $X/y\nE", kHeredoc},
        {"echo 'rm -rf $X/y' | bash", kHeredoc},
        {"X=/srv/a; rm -rf $X/y; bash <<'E'\ntelnet\nE", kTelnet},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        GuardInputs in;
        in.command = c.command;
        in.cwd = "/tmp";
        in.bad_commands = &rules;
        const auto v = evaluate_command_with_rm_guard(in);
        EXPECT_EQ(v.block, c.block);
    }
}

TEST(GuardWithEvaluator, ShellBodiesAreProvenAsTheyRun) {
    struct Case {
        const char* command;
        std::optional<std::string> block;
        std::vector<std::string> notes;
    };
    const Case cases[] = {
        // Nothing carries the body's own assignment into what runs.
        {"bash -c 'X=/srv/a; rm -rf $X/b'", kUnprovableSlash, {}},
        {"dash -c 'X=/srv/a; rm -rf $X/b'", kUnprovableSlash, {}},
        {"eval 'X=/srv/a; rm -rf $X/b'", kUnprovableSlash, {}},
        // Double-quoted: the outer shell expands $X before the body runs.
        {"bash -c \"X=/srv/a; rm -rf $X/b\"", kUnprovableSlash, {}},
        {"dash -c \"X=/srv/a; rm -rf $X/b\"", kUnprovableSlash, {}},
        {"busybox sh -c 'rm -rf $X/b'", kUnprovableSlash, {}},
        {"find . -exec sh -c 'rm -rf $X/b' \\;", kUnprovableSlash, {}},
        {"dash -c 'X=/srv/a & rm -rf $X/b'", kUnprovableSlash, {}},
    };
    for (const auto& c : cases) {
        const auto v = guard(c.command);
        EXPECT_EQ(v.block, c.block) << c.command;
        EXPECT_EQ(v.notes, c.notes) << c.command;
    }
}

// A long script a command starts is proven as the shell that runs it reads
// it, once the rules have let it through.
TEST(GuardWithEvaluator, LongStartedScriptsAreProven) {
    std::string long_words;
    while (long_words.size() < 8192) long_words += " a";
    for (const std::string& command :
         {"ssh h 'rm -rf $X/b" + long_words + "'", "bash -c 'rm -rf $X/b" + long_words + "'",
          "xargs sh -c 'rm -rf $X/b" + long_words + "'", "ssh h 'echo" + long_words + "; rm -rf $X/b'"}) {
        SCOPED_TRACE(command.substr(0, 20));
        EXPECT_EQ(guard(command).block, kUnprovableSlash);
    }
}

// The guard's verdict on a hostile text from the shell tool, with the given
// pipeline rules (or none).
rules::CommandVerdict judge_hostile(const std::string& text,
                                    const std::vector<rules::BadPipelineRule>* pipeline_rules = nullptr) {
    GuardInputs in;
    in.command = text;
    in.cwd = "/tmp";
    in.is_shell_tool = true;
    in.bad_pipelines = pipeline_rules;
    return evaluate_command_with_rm_guard(in);
}

// Function bodies nested as deep as a long text allows end in a verdict:
// no reading of them recurses once per level.
TEST(HostileShapes, DeeplyNestedFunctionBodiesGetAVerdict) {
    std::string text;
    while (text.size() < (1u << 20)) text += "f() { a; ";
    EXPECT_TRUE(judge_hostile(text).block.has_value());
}

// Texts whose statements each hold the rest of the text (groups, subshells
// and function bodies nested ever deeper, piped or not), and long pipelines
// of groups, end in their verdict, and the guard's work grows with the text
// alone, with no configured rule, with one pipeline rule, and with a rule
// whose stages read every group and subshell piped after a command.
TEST(HostileShapes, NestedCommandLevelsStayLinear) {
    const auto rule = rules::parse_bad_pipeline_entry(
        Json::parse(R"({"id":"no-cat-grep","stages":[{"match":"cat"},{"match":"grep"}],"replacement":"grep y x"})"));
    ASSERT_TRUE(rule.has_value());
    const std::vector<rules::BadPipelineRule> one_rule{*rule};
    // A rule whose second stage names any program with a condition on its
    // arguments: every group or subshell piped after an `a` is read for its
    // words, and none holds the argument.
    const auto reading = rules::parse_bad_pipeline_entry(Json::parse(
        R"({"id":"a-then-zzz","stages":[{"match":"a"},{"match":"*","arguments":{"any":["zzz"]}}],"replacement":"x"})"));
    ASSERT_TRUE(reading.has_value());
    const std::vector<rules::BadPipelineRule> reading_rule{*reading};
    struct Shape {
        const char* name;
        std::string_view open;    // repeated, each opening a level
        std::string_view middle;  // the deepest statement
        std::string_view close;   // repeated as often as `open`; empty: the levels stay open
        bool blocked_without_rule;
        bool blocked_with_rule;
    };
    // Levels nested past the depth the checks read are refused whole; a
    // long pipeline of groups is read to its end.
    const Shape shapes[] = {
        {"nested groups", "{ a; ", "a", "; }", true, true},
        {"nested subshells", "( a; ", "a", " )", true, true},
        {"nested function bodies", "f() { a; ", "a", "; }", true, true},
        {"piped groups", "{ a | ", "a", "; }", true, true},
        {"piped subshells", "( a | ", "a", " )", true, true},
        {"piped groups left open", "{ a | ", "a", "", true, true},
        {"piped subshells left open", "( a | ", "a", "", true, true},
        {"a pipeline of groups ending in cat | grep", "{ a | b; } | ", "cat x | grep y", "", false, true},
        {"subshells running cat piped into grep", "( cat x; ) | ", "grep y", "", false, true},
    };
    for (const auto& shape : shapes) {
        for (const auto* rules : {static_cast<const std::vector<rules::BadPipelineRule>*>(nullptr), &one_rule, &reading_rule}) {
            const bool with_rule = rules == &one_rule;
            const std::string label = std::string(shape.name) + (rules == nullptr    ? ", no rule"
                                                                 : with_rule         ? ", one pipeline rule"
                                                                                     : ", a rule that reads group stages");
            SCOPED_TRACE(label);
            const auto make = [&](std::size_t n) {
                std::string out;
                std::size_t levels = 0;
                for (; out.size() < n; ++levels) out += shape.open;
                out += shape.middle;
                for (; !shape.close.empty() && levels > 0; --levels) out += shape.close;
                return out;
            };
            const auto judge = [&](const std::string& text) { return judge_hostile(text, rules); };
            EXPECT_EQ(judge(make(1 << 12)).block.has_value(),
                      with_rule ? shape.blocked_with_rule : shape.blocked_without_rule);
            quor::testing::expect_linear_work(label, 1 << 12, make, [&](const std::string& text) { judge(text); });
        }
    }
}

// Statements of many runner words (xargs, find -exec, su -c, ssh), each
// starting the rest of the statement as a command or a script: the scripts
// nest until the depth the checks read, past which the text is refused
// whole, and the guard's work grows with the text alone and reads as many
// records whatever its length, once every script it nests is long (a long
// script is proven where it is judged, a short one before).
TEST(HostileShapes, RunnerWordsStayLinear) {
    const auto rule = rules::parse_bad_pipeline_entry(
        Json::parse(R"({"id":"no-curl-sh","stages":[{"match":"curl"},{"match":"sh"}],"replacement":"download first"})"));
    ASSERT_TRUE(rule.has_value());
    const std::vector<rules::BadPipelineRule> one_rule{*rule};
    struct Shape {
        const char* name;
        std::string_view first;  // written once, before the repeats
        std::string_view unit;   // repeated
        bool with_rule;
        // The shortest text counted: one that nests past the depth the
        // checks read, so that the depth grows no more with the text.
        std::size_t base = 1 << 11;
    };
    const Shape shapes[] = {
        {"xargs, find -exec, su -c and ssh", "echo", " xargs find -exec su -c ssh h", false},
        {"xargs, find -exec, su -c and ssh, one pipeline rule", "echo", " xargs find -exec su -c ssh h", true},
        {"xargs", "echo", " xargs", false},
        {"ssh", "", " ssh h", false},
        {"su -c", "echo", " su -c", false},
        {"xargs -I running sh -c on its placeholder", "echo", " xargs -I{} sh -c {}", false, 1 << 12},
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const auto make = [&](std::size_t n) {
            std::string out(shape.first);
            while (out.size() < n) out += shape.unit;
            return out;
        };
        const auto judge = [&](const std::string& text) {
            return judge_hostile(text, shape.with_rule ? &one_rule : nullptr);
        };
        std::vector<std::size_t> reads;
        for (const std::size_t size : {std::size_t{1} << 13, std::size_t{1} << 14}) {
            const std::size_t before = test::record_reads();
            EXPECT_EQ(judge(make(size)).block, rules::nesting_too_deep_text());
            reads.push_back(test::record_reads() - before);
        }
        EXPECT_EQ(reads.front(), reads.back());
        quor::testing::expect_linear_work(shape.name, shape.base, make, [&](const std::string& text) { judge(text); });
    }
}

}  // namespace
}  // namespace quor::guards
