// The statement record: the words of the program a statement runs and that
// program's key, read once for every check.

#include <gtest/gtest.h>

#include "shell/posix_words.hpp"
#include "rules/statement.hpp"
#include "rules/support.hpp"

namespace quor::rules {

using namespace shell;
namespace {

TEST(ReadStatement, ArgvAndKey) {
    struct Case {
        const char* text;
        ShellDialect dialect;
        Words argv;
        const char* key;
    };
    const Case cases[] = {
        {"git push", ShellDialect::Posix, {"git", "push"}, "git"},
        {"A=1 sudo -u x /usr/bin/Git.EXE push", ShellDialect::Posix, {"/usr/bin/Git.EXE", "push"}, "git"},
        {"tel\\net host", ShellDialect::Posix, {"telnet", "host"}, "telnet"},
        {"'/opt/My Tools/rg' x", ShellDialect::Posix, {"/opt/My Tools/rg", "x"}, "rg"},
        {"{git,push} -f", ShellDialect::Posix, {"git", "push", "-f"}, "git"},
        {"g?t status", ShellDialect::Posix, {"g?t", "status"}, "g?t"},
        {"A=1", ShellDialect::Posix, {}, ""},
        {"env", ShellDialect::Posix, {}, ""},
        {"call C:\\Tools\\Git.cmd push", ShellDialect::Cmd, {"C:\\Tools\\Git.cmd", "push"}, "git"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Statement s = test::read_statement_text(c.text, c.dialect);
        EXPECT_EQ(s.text, c.text);
        EXPECT_EQ(s.dialect, c.dialect);
        EXPECT_EQ(s.argv, c.argv);
        EXPECT_EQ(s.argv, normalized_argv(c.text, c.dialect));
        EXPECT_EQ(s.key, c.key);
        if (!s.argv.empty()) {
            EXPECT_EQ(s.key, normalize_program_name(s.argv.front()));
        }
    }
}

// A statement read from its record: the program's words from the command
// word the record names, and its key worked out once (the record's key of
// the command word, through the wrappers), as `normalize_program_name`
// gives it.
TEST(ReadStatement, FromTheRecord) {
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"[ -f x ] && test -d y", {"[", "test"}},
        {">/dev/null git push -f; X=1 <<E telnet\nE", {"git", "telnet"}},
        {"if [[ -f x ]]; then nice -n 5 Git.EXE push; fi", {"", "git", ""}},
        {"case $x in cargo) telnet;; esac", {"telnet", ""}},
        {"for t in cargo telnet; do time -p sudo rm x; done", {"", "rm", ""}},
        {"a=(*.c) b=1; f() { :; }", {"", ":"}},
    };
    for (const auto& [text, keys] : cases) {
        SCOPED_TRACE(text);
        const ShellRecord record = read_shell_record(text);
        std::vector<std::string> found;
        for (const std::uint32_t index : record.level_statements(0)) {
            const Statement s = read_statement(record, index);
            found.push_back(s.key);
            if (!s.argv.empty()) {
                EXPECT_EQ(s.key, normalize_program_name(s.argv.front()));
            }
        }
        EXPECT_EQ(found, keys);
    }
}

TEST(StatementOf, KeyOfTheWordsGiven) {
    const Statement s = statement_of({"/bin/SH", "-c", "x"}, "sh -c x", ShellDialect::Posix);
    EXPECT_EQ(s.key, "sh");
    EXPECT_EQ(s.text, "sh -c x");
    EXPECT_EQ(statement_of({}).key, "");
}

}  // namespace
}  // namespace quor::rules
