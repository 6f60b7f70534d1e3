// Words of a POSIX statement as bash reads them, the program word of a
// statement, and the table of wrapper programs.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "helpers/shell_corpus.hpp"
#include "rules/statement.hpp"
#include "programs/wrappers.hpp"
#include "shell/posix_words.hpp"
#include "shell/text.hpp"

namespace quor::rules {

using namespace programs;

using namespace shell;
namespace {

using std::nullopt;

Words texts(std::string_view statement) {
    Words out;
    for (const auto& w : read_posix_words(statement)) out.push_back(w.text);
    return out;
}

TEST(PosixWords, QuoteRemovalAsBashDoesIt) {
    const std::pair<std::string, Words> cases[] = {
        {"tel\\net x", {"telnet", "x"}},
        {"t''elnet", {"telnet"}},
        {"$'telnet' $'tel\\x6eet'", {"telnet", "telnet"}},
        {"\"rm -rf \\$X/a\"", {"rm -rf $X/a"}},
        {"\"a\\b \\\" \\` \\\\\"", {"a\\b \" ` \\"}},
        {"'a\\b' \"it's\"", {"a\\b", "it's"}},
        {"a\\ b", {"a b"}},
        {"a\\\nb", {"ab"}},
        {"'' \"\"", {"", ""}},
        {"echo $(a \"b c\" ')') `d e` ${f:-g h}", {"echo", "$(a \"b c\" ')')", "`d e`", "${f:-g h}"}},
        {"\"$(a \"b\")\"", {"$(a \"b\")"}},
        {"x<(ls -l) >(cat)", {"x<(ls -l)", ">(cat)"}},
        {"git push --force>/dev/null 2>&1 &>log", {"git", "push", "--force", ">/dev/null", "2>&1", "&>log"}},
        {"'unterminated x", {"unterminated x"}},
        {"trailing\\", {"trailing\\"}},
        {"a\tb\nc\rd", {"a", "b", "c\rd"}},  // a carriage return is no blank to bash
    };
    for (const auto& [statement, expected] : cases) {
        SCOPED_TRACE(quoted_form(statement));
        EXPECT_EQ(texts(statement), expected);
    }
}

TEST(PosixWords, FlagsAndParentheses) {
    const auto words = read_posix_words("(f() 'a b'x \"y\" r[m] r? '*' $(ls) )");
    ASSERT_EQ(words.size(), 11u);
    EXPECT_EQ(words[0].kind, PosixWord::Kind::Open);
    EXPECT_EQ(words[1].text, "f");
    EXPECT_EQ(words[2].kind, PosixWord::Kind::Open);
    EXPECT_EQ(words[3].kind, PosixWord::Kind::Close);
    EXPECT_TRUE(words[4].quoted);
    EXPECT_FALSE(words[4].single_quoted);  // the x stands outside the quotes
    EXPECT_TRUE(words[5].quoted);
    EXPECT_FALSE(words[5].single_quoted);
    EXPECT_TRUE(words[6].glob);
    EXPECT_TRUE(words[7].glob);
    EXPECT_FALSE(words[8].glob);
    EXPECT_FALSE(words[9].glob);
    EXPECT_EQ(words[10].kind, PosixWord::Kind::Close);
}

// The program a statement runs is found after the words that lead to it.
// Brace groups give every word bash makes of them within a budget in
// proportion to the statement; past it, or past groups nested eight deep,
// the reading says it is cut (bash runs words it did not read).
TEST(PosixWords, BraceWordsWithinTheirBudget) {
    std::string many = "git push {";
    for (int i = 1; i <= 300; ++i) many += std::to_string(i) + ",";
    many += "-f}";
    const struct {
        std::string statement;
        std::size_t words;  // the statement's words as read
        bool has_f;
        bool cut;
    } cases[] = {
        {"touch f{1..5000}", 5001, false, false},
        {many, 303, true, false},
        {"git push {x,{x,{x,{x,{x,{x,{x,{x,-f}}}}}}}}", 11, true, false},
        // (The innermost group stays as written.)
        {"git push {x,{x,{x,{x,{x,{x,{x,{x,{x,{x,-f}}}}}}}}}}", 12, false, true},
        // The budget: 16,384 words, and a quarter of the statement's length.
        {"ls {1..100000}", 16388, false, true},
        // Groups one after another nest too: the tenth stays as written.
        {"ls {a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}", 513, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statement.substr(0, 60));
        bool cut = false;
        const Words argv = posix_command_words(c.statement, read_posix_words(c.statement), &cut);
        EXPECT_EQ(argv.size(), c.words);
        EXPECT_EQ(std::find(argv.begin(), argv.end(), "-f") != argv.end(), c.has_f);
        EXPECT_EQ(cut, c.cut);
    }
}

TEST(PosixWords, ProgramWord) {
    const std::pair<std::string, Words> cases[] = {
        {"if git push -f", {"git", "push", "-f"}},
        {"then git push -f", {"git", "push", "-f"}},
        {"elif ! git push", {"git", "push"}},
        {"else do while until git", {"git"}},
        {"(git push -f)", {"git", "push", "-f"}},
        {"( (git push) )", {"git", "push"}},
        {"{ git push -f", {"git", "push", "-f"}},
        {"} > out", {">", "out"}},
        {"fi", {}},
        {"done < list", {"<", "list"}},
        // Redirections before the program word, among assignments.
        {">/dev/null git push", {"git", "push"}},
        {"X=1 2>&1 Y=2 < in git push", {"git", "push"}},
        {"{fd}>/dev/null git push", {"git", "push"}},
        {"<<<word git push", {"git", "push"}},
        // After one, bash reads no reserved word: "!" or "fi" is the program.
        {">/dev/null ! git push", {"!", "git", "push"}},
        {"then >/dev/null fi", {"fi"}},
        {"X=1 2>&1 done x", {"done", "x"}},
        {"time -p git push", {"git", "push"}},
        {"time -f %e git", {"-f", "%e", "git"}},  // bash's time takes -p only
        {"! time git", {"git"}},
        {"coproc git push", {"git", "push"}},
        {"coproc NAME { git push", {"git", "push"}},
        {"f(){ git push -f", {"git", "push", "-f"}},
        {"f () { git push -f", {"git", "push", "-f"}},
        {"f() ( git push )", {"git", "push"}},
        {"f() if git push", {"git", "push"}},
        {"f() while git push", {"git", "push"}},
        {"function f { git push", {"git", "push"}},
        {"function f() { git push", {"git", "push"}},
        {"f()", {}},
        {"case $x in a) git push -f", {"git", "push", "-f"}},
        {"case $x in (a) git push", {"git", "push"}},
        // A pattern on the line of its item's command: the case gives its
        // role ("b) git push" alone is no command bash runs).
        {"case $x in\nb) git push", {"git", "push"}},
        {"case $x in a) ;;\n*) git push", {"git", "push"}},
        {"esac", {}},
        {"(telnet)", {"telnet"}},
        {"case x in (x) ( git push )", {"git", "push"}},
        {"( \"telnet\" )", {"telnet"}},
        {"(telnet) > out", {"telnet", ">", "out"}},
        {"(telnet)2>&1", {"telnet", "2>&1"}},
        {":(){ echo hello", {"echo", "hello"}},
        // Quoted reserved words are ordinary words.
        {"'if' git", {"if", "git"}},
        {"\"{\" git", {"{", "git"}},
        // Assignments, then wrapper programs.
        {"then X=1 Y+=2 Z[0]=3 git push", {"git", "push"}},
        // Redirections before the command word, among assignments too.
        {"2>/dev/null git push -f", {"git", "push", "-f"}},
        {"X=1 >log <<E Y=2 git push\nE", {"git", "push"}},
        {"X=1 >log", {">log"}},
        {"\"X=1\" git", {"X=1", "git"}},
        {"nice -n 5 nohup git push", {"git", "push"}},
        // Brace groups bash expands become several words.
        {"echo {a,b}", {"echo", "a", "b"}},
        {"{git,push,-f}", {"git", "push", "-f"}},
        {"tel{net,} localhost", {"telnet", "tel", "localhost"}},
        {"echo '{a,b}' {} {a} x{1..2}", {"echo", "{a,b}", "{}", "{a}", "x1", "x2"}},
        {"X={a,b} {telnet,x}", {"telnet", "x"}},
    };
    for (const auto& [statement, expected] : cases) {
        SCOPED_TRACE(quoted_form(statement));
        EXPECT_EQ(posix_argv(statement), expected);
    }
}

// One table of wrapper programs, each read with its own options.
TEST(Wrappers, EachWithItsOwnOptions) {
    const std::pair<Words, std::optional<Words>> cases[] = {
        {{"sudo", "-u", "root", "rm", "x"}, Words{"rm", "x"}},
        {{"sudo", "-u"}, nullopt},
        {{"doas", "-u", "root", "-n", "rm", "x"}, Words{"rm", "x"}},
        {{"doas", "-C", "conf", "rm"}, Words{"rm"}},
        {{"builtin", "source", "f"}, Words{"source", "f"}},
        {{"command", ".", "f"}, Words{".", "f"}},
        {{"nice", "-n", "5", "rm"}, Words{"rm"}},
        {{"nice", "-10", "rm"}, Words{"rm"}},
        {{"nice", "-n5", "rm"}, Words{"rm"}},
        {{"nice", "--adjustment=5", "rm"}, Words{"rm"}},
        {{"nice", "-x", "rm"}, nullopt},
        {{"nohup", "rm"}, Words{"rm"}},
        {{"nohup", "--", "rm"}, Words{"rm"}},
        {{"timeout", "5", "rm", "x"}, Words{"rm", "x"}},
        {{"timeout", "-s", "KILL", "-k", "3", "5s", "rm"}, Words{"rm"}},
        {{"timeout", "--signal=KILL", "--kill-after=3", "--preserve-status", "5", "rm"}, Words{"rm"}},
        {{"timeout", "-k3", "5", "rm"}, Words{"rm"}},
        {{"timeout", "5"}, nullopt},
        {{"stdbuf", "-o", "L", "-eL", "--input=0", "rm"}, Words{"rm"}},
        {{"ionice", "-c", "3", "-n7", "-t", "rm"}, Words{"rm"}},
        {{"ionice", "-p", "42"}, nullopt},
        {{"chrt", "-o", "0", "rm"}, Words{"rm"}},
        {{"chrt", "-r", "-T", "5", "10", "rm"}, Words{"rm"}},
        {{"chrt", "-p", "42"}, nullopt},
        {{"taskset", "-c", "0,1", "rm"}, Words{"rm"}},
        {{"taskset", "0x3", "rm"}, Words{"rm"}},
        {{"taskset", "-p", "3", "42"}, nullopt},
        {{"setsid", "-f", "-w", "rm"}, Words{"rm"}},
        {{"time", "-p", "rm"}, Words{"rm"}},
        {{"time", "-f", "%e", "-o", "log", "rm"}, Words{"rm"}},
        {{"flock", "/tmp/l", "rm", "x"}, Words{"rm", "x"}},
        {{"flock", "-x", "-w", "5", "9", "rm"}, Words{"rm"}},
        {{"flock", "/tmp/l", "-c", "rm -rf x"}, Words{"sh", "-c", "rm -rf x"}},
        {{"flock", "/tmp/l", "--command", "rm"}, Words{"sh", "-c", "rm"}},
        {{"flock", "9"}, nullopt},
        {{"busybox", "ash", "-c", "x"}, Words{"ash", "-c", "x"}},
        {{"busybox", "rm", "x"}, Words{"busybox", "rm", "x"}},
        {{"env", "-i", "nice", "sudo", "-E", "timeout", "3", "rm"}, Words{"rm"}},
        {{"xargs", "rm"}, Words{"xargs", "rm"}},
        {{"parallel", "rm"}, Words{"parallel", "rm"}},
    };
    for (const auto& [words, expected] : cases) {
        std::string joined;
        for (const auto& w : words) joined += w + " ";
        SCOPED_TRACE(joined);
        EXPECT_EQ(strip_exec_wrappers(words), expected);
    }
    // Only env, command and exec for a rule with a wrapper list of its own.
    EXPECT_EQ(strip_basic_exec_wrappers({"nice", "rm"}), (Words{"nice", "rm"}));
    EXPECT_EQ(strip_basic_exec_wrappers({"env", "sudo", "rm"}), (Words{"sudo", "rm"}));
}

// Each value as bash gives it with its default IFS (" \t\n"); none where the
// form reads more than is worked out (the word is then read as split there).
TEST(IfsExpansions, DefaultValues) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"$IFS", " \t\n"},
        {"${IFS}", " \t\n"},
        {"${IFS:0:1}", " "},
        {"${IFS:1}", "\t\n"},
        {"${IFS:1:1}", "\t"},
        {"${IFS: -1}", "\n"},
        {"${IFS: -3:2}", " \t"},
        {"${IFS:0:-1}", " \t"},
        {"${IFS:3}", ""},
        {"${IFS: -5}", ""},
        {"${IFS:1:-3}", nullopt},  // bash: substring expression < 0
        {"${IFS:1+1}", nullopt},
        {"${IFS:-1}", " \t\n"},  // the default operator, not an offset
        {"${IFS-x}", " \t\n"},
        {"${IFS:=x}", " \t\n"},
        {"${IFS?x}", " \t\n"},
        {"${IFS:+x}", "x"},
        {"${IFS+a.b}", "a.b"},
        {"${IFS:+a b}", nullopt},
        {"${IFS:+$X}", nullopt},
        {"${#IFS}", "3"},
        {"${IFS#?}", "\t\n"},
        {"${IFS#*}", " \t\n"},
        {"${IFS##*}", ""},
        {"${IFS%?}", " \t"},
        {"${IFS%%?*}", ""},
        {"${IFS#x}", " \t\n"},
        {"${IFS#[ ]}", nullopt},
        {"${IFS^^}", " \t\n"},
        {"${IFS,}", " \t\n"},
        {"${IFS/ /}", nullopt},
        {"${IFS@Q}", nullopt},
        {"${!IFS}", nullopt},
        {"${X:-$IFS}", nullopt},
        {"$(echo \"$IFS\")", nullopt},
        {"$IFSX", nullopt},
    };
    for (const auto& [expansion, value] : cases) EXPECT_EQ(default_ifs_value(expansion), value) << expansion;
}

// The readings of a statement's program words besides the one as written;
// bash's own (a recording program on PATH) comes first.
TEST(IfsExpansions, ReadingsOfTheProgramWords) {
    struct Case {
        std::string command;
        std::vector<Words> readings;  // besides posix_argv's
    };
    const std::vector<Case> cases = {
        {"git push -f", {}},
        {"git push \"$IFS\" -f '${IFS}' \\$IFS", {}},
        {"X=${IFS}y git push", {}},  // an assignment is not split
        // Bash: [push][-f]; as empty too.
        {"git push${IFS}-f", {{"git", "push", "-f"}, {"git", "push-f"}}},
        {"sudo${IFS}git push", {{"git", "push"}, {"sudogit", "push"}}},  // through the wrapper
        {"git push $IFS", {{"git", "push"}}},  // a word of blanks is gone
        // Bash: [push][--force]; [push][-f].
        {"git push --forc${IFS:+e}", {{"git", "push", "--force"}, {"git", "push", "--forc"}}},
        {"git push -${IFS:3}f", {{"git", "push", "-f"}, {"git", "push", "-", "f"}}},
        // Not worked out: a split or empty.
        {"git push$(echo \"$IFS\")-f", {{"git", "push", "-f"}, {"git", "push-f"}}},
        // Each expansion read each way: bash with IFS=e gives [git][push][-f].
        {"git${IFS:+e}push -${IFS:3}f",
         {{"gitepush", "-f"},
          {"gitepush", "-", "f"},
          {"git", "push", "-f"},
          {"git", "push", "-", "f"},
          {"gitpush", "-f"},
          {"gitpush", "-", "f"}}},
        // Past 81 combinations, every expansion read alike.
        {"git${IFS}push${IFS}-f${IFS}x${IFS}y${IFS}z", {{"git", "push", "-f", "x", "y", "z"}, {"gitpush-fxyz"}}},
    };
    for (const auto& c : cases) {
        // The last statement's.
        const ShellRecord record = read_shell_record(c.command);
        const ShellStatement& st = record.statements.back();
        EXPECT_EQ(posix_argv_readings(record.text_of(st), posix_words(record, st)), c.readings)
            << c.command;
    }
}

// A statement's command words read from the record a word at a time are the
// words read from the list of its words, with the same cut, and say whether
// a word from the program word on holds an IFS expansion (the statement then
// has readings at IFS). Over every statement of the test tables' texts, the
// fixtures' lines, and random texts.
TEST(PosixWords, ReadFromTheRecordAsFromTheList) {
    std::vector<std::string> texts = quor::testing::table_texts(QUOR_SOURCE_DIR, {"rules", "guards", "shell", "programs"});
    for (const char* fixture : {"/tests/e2e/fixtures/ordinary.txt", "/tests/e2e/fixtures/must-refuse.txt"}) {
        std::ifstream in(std::string(QUOR_SOURCE_DIR) + fixture);
        for (std::string line; std::getline(in, line);) texts.push_back(line);
    }
    for (auto& text : quor::testing::random_shell_texts(4242, 4000, 40)) texts.push_back(std::move(text));
    std::size_t statements = 0;
    std::size_t with_ifs = 0;
    for (const std::string& text : texts) {
        const ShellRecord record = read_shell_record(text, ShellDialect::Posix);
        for (const ShellStatement& st : record.statements) {
            const std::string_view statement = record.text_of(st);
            SCOPED_TRACE(quoted_form(statement));
            const std::vector<PosixWord> words = posix_words(record, st);
            bool list_cut = false;
            const Words from_list = posix_command_words(statement, words, &list_cut);
            bool cut = false;
            bool ifs = false;
            EXPECT_EQ(posix_statement_command_words(statement, record, st, &cut, &ifs), from_list);
            EXPECT_EQ(cut, list_cut);
            EXPECT_EQ(ifs, std::any_of(words.begin() + static_cast<std::ptrdiff_t>(program_word_index(words)),
                                       words.end(), [](const PosixWord& w) {
                                           return w.kind == PosixWord::Kind::Word && !w.ifs_expansions.empty();
                                       }));
            ++statements;
            with_ifs += ifs;
        }
    }
    // (The corpus holds both kinds.)
    EXPECT_GT(statements, 10000u);
    EXPECT_GT(with_ifs, 10u);
}

}  // namespace
}  // namespace quor::rules
