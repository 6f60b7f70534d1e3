#include "shell/text.hpp"
#include "rules/statement.hpp"
#include "rules/removal_only.hpp"
#include "programs/wrappers.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include "base/text.hpp"
#include "helpers/shell_views.hpp"
#include "rules/support.hpp"
#include "shell/posix_words.hpp"
#include "shell/dialect.hpp"

namespace quor::rules {

using namespace programs;

using namespace shell;
namespace {

using V = std::vector<std::string>;
using quor::testing::split_pipelines;
using quor::testing::split_statements;
constexpr auto Posix = ShellDialect::Posix;
constexpr auto Pwsh = ShellDialect::PowerShell;
constexpr auto Cmd = ShellDialect::Cmd;

TEST(ShellDialect, ForToolName) {
    const std::pair<const char*, ShellDialect> cases[] = {
        {"Bash", Posix},          {"bash", Posix},   {"PowerShell", Pwsh}, {"Shell", Pwsh},
        {"pwsh", Pwsh},           {"shell_command", Pwsh}, {"CMD", Cmd},   {"commandPrompt", Cmd},
        {"cmd.exe", Posix},       {" cmd", Posix},   {"", Posix},
    };
    for (const auto& [name, dialect] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(shell_dialect_for_tool(name), dialect);
    }
}

struct SplitCase {
    std::string text;
    ShellDialect dialect;
    V expected;
};

TEST(SplitStatements, SeparatorsQuotesEscapesAndComments) {
    const SplitCase cases[] = {
        {"a && b || c | d ; e", Posix, {"a", "b", "c", "d", "e"}},
        {" ;; \n && \r ", Posix, {}},
        {"", Posix, {}},
        {R"(echo "a;b"; c)", Posix, {R"(echo "a;b")", "c"}},
        {"echo 'a;b' ; c", Posix, {"echo 'a;b'", "c"}},
        {R"(echo a\;b)", Posix, {R"(echo a\;b)"}},
        {"echo a`;b", Pwsh, {"echo a`;b"}},
        {"echo a^;b", Cmd, {"echo a^;b"}},
        {"echo a`;b", Posix, {"echo a`;b"}},  // a backquote opens a substitution (here to the end)
        {"echo a^;b", Posix, {"echo a^", "b"}},  // another dialect's escape is ordinary
        {R"(echo a\;b)", Cmd, {R"(echo a\)", "b"}},
        {R"(echo 'a\'; b)", Posix, {R"(echo 'a\')", "b"}},  // no escape inside single quotes
        {R"(echo "a\"; b"; c)", Posix, {R"(echo "a\"; b")", "c"}},
        {"echo a\\", Posix, {"echo a\\"}},            // escape at the very end is ordinary
        {"echo \"a; b", Posix, {"echo \"a; b"}},       // unclosed quote runs to the end
        {"echo a # b; c\necho c", Posix, {"echo a", "echo c"}},
        {"# only a comment", Posix, {}},
        {"echo a#b; c", Posix, {"echo a#b", "c"}},
        {"echo a;# b\nc", Posix, {"echo a", "c"}},
        // bash starts a comment only where a word may start: not after an
        // escaped blank, a closing quote or a substitution, nor after white
        // space that is no blank (it is part of the word).
        {"echo a\xC2\xA0# b\nc", Posix, {"echo a\xC2\xA0# b", "c"}},
        {"echo a\v# b; c", Posix, {"echo a\v# b", "c"}},
        {"echo \\ #; find /", Posix, {"echo \\ #", "find /"}},
        {"echo $(echo b)#; find /", Posix, {"echo $(echo b)#", "find /"}},
        {"echo $((1+2))#; find /", Posix, {"echo $((1+2))#", "find /"}},
        {"cat <(echo b)#; find /", Posix, {"cat <(echo b)#", "find /"}},
        {"echo \"$(echo a )\"#; find /", Posix, {"echo \"$(echo a )\"#", "find /"}},
        {"echo 'a'#; find /", Posix, {"echo 'a'#", "find /"}},
        {"(echo a)# b; c\nd", Posix, {"(echo a)", "d"}},
        {"echo a\xC2\xA0# b\nc", Pwsh, {"echo a", "c"}},  // U+00A0 is white space there
        {"echo a # b\necho c", Cmd, {"echo a # b", "echo c"}},
        {"echo a # b", Pwsh, {"echo a"}},
        // A parenthesised `for` head stays whole in PowerShell; bash keeps
        // only an arithmetic one whole (a single parenthesis there is a
        // syntax error, and nothing runs).
        {"for (i=0; i<3; i++) { x }; y", Pwsh, {"for (i=0; i<3; i++) { x }", "y"}},
        {"FOR (a; \"b)\"; c) x; y", Pwsh, {"FOR (a; \"b)\"; c) x", "y"}},
        {"xfor (a; b)", Pwsh, {"xfor (a", "b)"}},
        {"for (a; b", Pwsh, {"for (a; b"}},  // an unclosed group runs to the end
        {"for ((i=0; i<3; i++)); do x; done", Posix, {"for ((i=0; i<3; i++))", "do x", "done"}},
        {"for (i=0; i<3; i++) { x }; y", Posix, {"for (i=0", "i<3", "i++) { x }; y"}},
        {"a\r\nb\n\nc", Posix, {"a", "b", "c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(quoted_form(c.text));
        EXPECT_EQ(split_statements(c.text, c.dialect), c.expected);
    }
}

// A single "&" separates statements in Posix and Cmd, as it does in those
// shells, unless it is part of "&&" or of a redirection. Treating it as an
// ordinary character would hide `git push` in `true & git push`.
TEST(SplitStatements, SingleAmpersandSeparatesOutsidePowerShell) {
    const SplitCase cases[] = {
        {"a & b", Posix, {"a", "b"}},
        {"true & git push", Posix, {"true", "git push"}},
        {"a &", Posix, {"a"}},
        {"a&b&&c", Posix, {"a", "b", "c"}},
        {"make 2>&1; x", Posix, {"make 2>&1", "x"}},
        {"make >& log & git push", Posix, {"make >& log", "git push"}},
        {"make &>log & y", Posix, {"make &>log", "y"}},
        {"make &>>log", Posix, {"make &>>log"}},
        {"cat <&3 x", Posix, {"cat <&3 x"}},
        {"exec 3>&-", Posix, {"exec 3>&-"}},
        {"echo \\>& rm x", Posix, {"echo \\>", "rm x"}},  // an escaped ">" redirects nothing
        {"echo '>'& rm x", Posix, {"echo '>'", "rm x"}},
        {"echo 'a & b'", Posix, {"echo 'a & b'"}},
        {"echo a\\& b", Posix, {"echo a\\& b"}},
        {"dir & del x", Cmd, {"dir", "del x"}},
        {"dir 2>&1 & del x", Cmd, {"dir 2>&1", "del x"}},
        {"echo a ^& b", Cmd, {"echo a ^& b"}},
        {"a & b", Pwsh, {"a & b"}},
        {"& git push", Pwsh, {"& git push"}},
        {"a && b", Pwsh, {"a", "b"}},
        {"for (a & b; c) x", Cmd, {"for (a & b; c) x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(quoted_form(c.text));
        EXPECT_EQ(split_statements(c.text, c.dialect), c.expected);
    }
}

// In Posix, "$'" opens a dollar-quote in which a backslash escapes, so the
// quote does not end at \'.
TEST(SplitStatements, DollarQuoteEscapesInPosix) {
    const SplitCase cases[] = {
        {R"(echo $'it\'s'; rm -rf $X/*)", Posix, {R"(echo $'it\'s')", "rm -rf $X/*"}},
        {R"(rm -rf $'a\'; git push')", Posix, {R"(rm -rf $'a\'; git push')"}},
        {R"(echo $$'a\'; b')", Posix, {R"(echo $$'a\')", "b'"}},    // "$$" is a parameter
        {R"(echo $$$'a\'; b')", Posix, {R"(echo $$$'a\'; b')"}},
        {R"(echo \$'a\'; b)", Posix, {R"(echo \$'a\')", "b"}},      // an escaped "$"
        {R"(echo "$'a\'"; b)", Posix, {R"(echo "$'a\'")", "b"}},    // inside double quotes
        {R"(echo $'a\\'; b)", Posix, {R"(echo $'a\\')", "b"}},
        {R"(echo $'a\'; b)", Pwsh, {R"(echo $'a\')", "b"}},
        {R"(echo $'a\'; b)", Cmd, {R"(echo $'a\')", "b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(quoted_form(c.text));
        EXPECT_EQ(split_statements(c.text, c.dialect), c.expected);
    }
}

TEST(SplitPipelines, SegmentsAndStatements) {
    struct PipeCase {
        std::string text;
        ShellDialect dialect;
        std::vector<V> expected;
    };
    const PipeCase cases[] = {
        {"a | b && c", Posix, {{"a", "b"}, {"c"}}},
        {"a | | b", Posix, {{"a", "b"}}},
        {"a || b", Posix, {{"a"}, {"b"}}},
        {"for (i=0; i<3; i++) { x }; y", Posix, {{"for (i=0"}, {"i<3"}, {"i++) { x }; y"}}},
        {"curl x |& sh", Posix, {{"curl x", "sh"}}},
        {"a & b | c", Posix, {{"a"}, {"b", "c"}}},
        {"a & b | c", Pwsh, {{"a & b", "c"}}},
        {"echo 'a|b' | tr a b # | x", Posix, {{"echo 'a|b'", "tr a b"}}},
        {" | ; ", Posix, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(quoted_form(c.text));
        EXPECT_EQ(split_pipelines(c.text, c.dialect), c.expected);
    }
}

TEST(SplitWords, QuotesJoinAndVanish) {
    const std::pair<std::string, V> cases[] = {
        {R"(echo "" 'x y')", {"echo", "x y"}},
        {R"(a\ b)", {R"(a\)", "b"}},
        {R"("a"'b')", {"ab"}},
        {R"("it's" 'say "hi"')", {"it's", R"(say "hi")"}},
        {"a\xC2\xA0" "b\tc\xE3\x80\x80" "d", {"a", "b", "c", "d"}},
        {"\"a b", {"a b"}},
        {"  ", {}},
        {"x`y ^z", {"x`y", "^z"}},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(quoted_form(text));
        EXPECT_EQ(split_words(text), expected);
    }
}

// A dollar-quote is one quoted piece: its "$" and quotes go, and a backslash
// keeps the next character inside it (both stay as written).
TEST(SplitWords, DollarQuote) {
    const std::pair<std::string, V> cases[] = {
        {R"($'it\'s' x)", {R"(it\'s)", "x"}},
        {R"($'rm' -rf)", {"rm", "-rf"}},
        {R"(x$'\'y' z)", {R"(x\'y)", "z"}},
        {R"($$'a b')", {"$$a b"}},
        {R"($$$'a\' b')", {R"($$a\' b)"}},
        {"$''", {}},
        {R"("$'a b'")", {"$'a b'"}},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(quoted_form(text));
        EXPECT_EQ(split_words(text), expected);
    }
}

// Unquoted separators end a word; quoted or escaped ones stay in it.
TEST(SplitCommandWords, SeparatorsEndWords) {
    const std::tuple<std::string, ShellDialect, V> cases[] = {
        {"gh run list; sleep 5", ShellDialect::Posix, {"gh", "run", "list", "sleep", "5"}},
        {"a&&b||c|d&e", ShellDialect::Posix, {"a", "b", "c", "d", "e"}},
        {"(gh run view)", ShellDialect::Posix, {"gh", "run", "view"}},
        {"x=$(gh pr checks)", ShellDialect::Posix, {"x=$", "gh", "pr", "checks"}},
        {"a\nb", ShellDialect::Posix, {"a", "b"}},
        {"'a;b' \"c|d\" $'e&f'", ShellDialect::Posix, {"a;b", "c|d", "e&f"}},
        // A backslash keeps the next character and goes itself.
        {R"(list\; li\st a\ b)", ShellDialect::Posix, {"list;", "list", "a b"}},
        {"gh \\\n run", ShellDialect::Posix, {"gh", "run"}},
        {R"(a\)", ShellDialect::Posix, {R"(a\)"}},
        // PowerShell has no backslash escapes.
        {R"(C:\gh.exe pr checks; x\;y)", ShellDialect::PowerShell, {R"(C:\gh.exe)", "pr", "checks", R"(x\)", "y"}},
    };
    for (const auto& [text, dialect, expected] : cases) {
        SCOPED_TRACE(quoted_form(text));
        EXPECT_EQ(split_command_words(text, dialect), expected);
    }
}

TEST(ShellWords, IsEnvAssignment) {
    const std::pair<const char*, bool> cases[] = {
        {"A=", true}, {"_x1=y", true}, {"PATH=/a=b", true}, {"1A=2", false}, {"A-B=1", false},
        {"=x", false}, {"A", false},   {"", false},         {"a b=1", false},
    };
    for (const auto& [word, expected] : cases) {
        SCOPED_TRACE(word);
        EXPECT_EQ(is_env_assignment(word), expected);
    }
}

// A PowerShell or Cmd statement's words from its program word on: the
// removal check and the rules read them alike.
TEST(ShellWords, DialectCommandWords) {
    const std::pair<std::string, Words> cases[] = {
        {R"(C:\tools\qel x)", {R"(C:\tools\qel)", "x"}},
        {R"(& 'C:\Program Files\git.exe' push)", {R"(C:\Program Files\git.exe)", "push"}},
        {R"(call A=1 rmdir /s /q "b c")", {"rmdir", "/s", "/q", "b c"}},
        {R"(( git push -f)", {"git", "push", "-f"}},
        {"", {}},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(quoted_form(text));
        EXPECT_EQ(dialect_command_words(text), expected);
    }
}

TEST(ShellWords, NormalizeProgramName) {
    const std::pair<std::string, std::string> cases[] = {
        {R"(D:\Tools\Git.EXE)", "git"},
        {"/usr/bin/env", "env"},
        {" 'rm' ", "rm"},
        {R"("'C:\x\RM.exe'")", "rm"},
        {"\"'\"", ""},
        {"/", ""},
        {"python3.12", "python3"},
        {"\xC3\x84x", "\xC3\x84x"},
    };
    for (const auto& [word, expected] : cases) {
        SCOPED_TRACE(quoted_form(word));
        EXPECT_EQ(normalize_program_name(word), expected);
    }
    // The plain words taken as their own keys, which they are; the others
    // are worked out.
    const std::pair<std::string, bool> own[] = {
        {"rm", true},   {"git-lfs", true}, {"x_1", true}, {"-rf", true}, {"{a,b}", true}, {"$x", true},
        {"Rm", false},  {"a.b", false},    {".", false},  {"..", false}, {"a b", false},   {"a/b", false},
        {"a:b", false}, {"'a'", false},    {"", false},   {"\xC3\x84x", false},
    };
    for (const auto& [word, is_own] : own) {
        SCOPED_TRACE(quoted_form(word));
        EXPECT_EQ(is_own_program_key(word), is_own);
        if (is_own) EXPECT_EQ(normalize_program_name(word), word);
    }
    // The keys read in place, and the words whose keys are made: a key read
    // in place is the one made.
    const std::pair<std::string, std::optional<std::string>> in_place[] = {
        {"rm", "rm"},
        {"/bin/rm", "rm"},
        {"${D}/x", "x"},
        {"$D/tool.py", "tool"},
        {"a/b/", "b"},
        {"//rm//", "rm"},
        {"./x.tar.gz", std::nullopt},
        {"/usr/bin/.hidden", std::nullopt},
        {"a/..", std::nullopt},
        {"a/.", std::nullopt},
        {"/", std::nullopt},
        {"///", std::nullopt},
        {"/bin/RM", std::nullopt},
        {"C:/bin/rm", std::nullopt},
        {"a b/rm", std::nullopt},
        {"'a'/rm", std::nullopt},
        {"a\\b/rm", std::nullopt},
        {"\xC3\x84/rm", std::nullopt},
        {"rm.exe", std::nullopt},
        {"/x/a:b", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [word, key] : in_place) {
        SCOPED_TRACE(quoted_form(word));
        const auto found = program_key_in(word);
        EXPECT_EQ(found ? std::optional<std::string>(*found) : std::nullopt, key);
        if (found) EXPECT_EQ(normalize_program_name(word), *found);
    }
    // Every word of up to five characters of an alphabet of the characters
    // the two readings tell apart.
    constexpr std::string_view kAlphabet = "aB/.:' \"\\\xC3";
    std::string word;
    const auto each = [&](auto&& self, std::size_t left) -> void {
        if (const auto found = program_key_in(word)) ASSERT_EQ(normalize_program_name(word), *found) << quoted_form(word);
        if (left == 0) return;
        for (const char c : kAlphabet) {
            word.push_back(c);
            self(self, left - 1);
            word.pop_back();
        }
    };
    each(each, 5);
}

// The words of the program a PowerShell or Cmd statement runs.
TEST(ShellWords, NormalizedArgv) {
    const std::pair<std::string, V> cases[] = {
        {"call env -i FOO=1 git status", {"git", "status"}},
        {"FOO=1 call x", {"call", "x"}},
        {"& git push", {"git", "push"}},
        {"call & call x", {"x"}},
        {"env -S 'rm -rf' x", {"rm", "-rf", "x"}},
        {"env '--split-string=rm -rf' x", {"rm", "-rf", "x"}},
        {"env -z ls", {}},
        {"command -v ls", {}},
        {"command -V ls", {}},
        {"command -p -- ls -l", {"ls", "-l"}},
        {"env env env env env env env ls", {"ls"}},
        {"env env env env env env env env ls", {}},
        {"env", {}},
        {"env -u", {}},
        {"env -u HOME -C /tmp --unset=X --chdir=/ -i A=1 -- B=2 ls", {"B=2", "ls"}},
        {"/usr/bin/env A=1 git", {"git"}},
        {"exec -a name ls", {"ls"}},
        {"exec -aname -l -c -lc - ls", {"ls"}},
        {"exec -a", {}},
        {"exec -x ls", {}},
        {"command exec env -- sudo rm x", {"rm", "x"}},
        {"A=1 B=2", {}},
        {"", {}},
    };
    for (const auto& [statement, expected] : cases) {
        SCOPED_TRACE(quoted_form(statement));
        EXPECT_EQ(normalized_argv(statement, ShellDialect::Cmd), expected);
    }
}

TEST(ShellWords, StripExecWrappersAndSudo) {
    EXPECT_EQ(strip_exec_wrappers({}), std::nullopt);
    EXPECT_EQ(strip_exec_wrappers({"env"}), std::nullopt);
    EXPECT_EQ(strip_exec_wrappers({"git", "status"}), (V{"git", "status"}));

    const std::pair<V, std::optional<V>> cases[] = {
        {{"sudo", "-u", "root", "rm", "x"}, V{"rm", "x"}},
        {{"sudo", "-u"}, std::nullopt},
        {{"sudo", "-E"}, V{}},
        {{"sudo", "--", "-rm"}, V{"-rm"}},
        {{"sudo", "-", "x"}, V{"-", "x"}},
        {{"sudo", "A=1", "-n", "--user=x", "--chroot", "/r", "rm"}, V{"rm"}},
        {{"sudo"}, V{}},
    };
    for (const auto& [words, expected] : cases) {
        EXPECT_EQ(skip_sudo_options(words), expected);
    }
}

TEST(ShellDialect, IsRemovalOnlyCommand) {
    struct RemovalCase {
        std::string command;
        ShellDialect dialect;
        bool expected;
    };
    const RemovalCase cases[] = {
        {"rm a; (rmdir b)", Posix, true},
        {"sudo -n unlink c", Posix, true},
        {"rm a && ls", Posix, false},
        {"", Posix, true},
        {"FOO=1", Posix, true},
        {"sudo -E", Posix, true},
        {"sudo -u", Posix, false},
        {"D=/p; rm -rf $D/x", Posix, true},
        {"/bin/RM.exe -rf x || rmdir y", Posix, true},
        {"env -i rm x", Posix, true},
        {"nice -n 5 rm x; sudo nohup rmdir y", Posix, true},
        {"busybox rm x", Posix, false},
        // The removal table: what removes and replaces nothing.
        {"shred -u x; sudo unlink y", Posix, true},
        {"shred x", Posix, false},
        {"mv a b", Posix, false},
        {"rm x | tee log", Posix, false},
        {"del x", Cmd, false},
        // A single "&" runs the next statement too.
        {"D=/p; rm -rf $D/x & git push --force", Posix, false},
        {"rm x & del y", Cmd, false},
        // In a dollar-quote \' does not end the quote: all of it is rm's
        // argument.
        {R"(rm -rf $'a\'; git push')", Posix, true},
        {R"(rm $'it\'s'; git push)", Posix, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(quoted_form(c.command));
        EXPECT_EQ(test::is_removal_only_command(c.command, c.dialect), c.expected);
    }
}

TEST(ShellText, CharacterHelpers) {
    EXPECT_EQ(to_forward_slashes(R"(C:\a\b/c)"), "C:/a/b/c");
    EXPECT_EQ(take_chars("\xC3\xA4" "bc", 2), "\xC3\xA4" "b");
    EXPECT_EQ(take_chars("ab", 5), "ab");
    EXPECT_EQ(take_chars("ab", 0), "");
}

}  // namespace
}  // namespace quor::rules
