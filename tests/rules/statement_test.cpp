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

TEST(StatementOf, KeyOfTheWordsGiven) {
    const Statement s = statement_of({"/bin/SH", "-c", "x"}, "sh -c x", ShellDialect::Posix);
    EXPECT_EQ(s.key, "sh");
    EXPECT_EQ(s.text, "sh -c x");
    EXPECT_EQ(statement_of({}).key, "");
}

}  // namespace
}  // namespace quor::rules
