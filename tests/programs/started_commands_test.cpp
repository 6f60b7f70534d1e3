// The commands and scripts a statement's words start: the placeholder xargs
// fills in with what it reads, from each spelling of its placeholder options
// that the table gives; a -c body only after a word that may name a shell.

#include <gtest/gtest.h>

#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "programs/started_commands.hpp"

namespace quor::programs {
namespace {

TEST(StartedCommands, XargsPlaceholderInEachSpelling) {
    struct Case {
        std::string line;
        std::string placeholder;
    };
    const Case cases[] = {
        {"xargs rm", ""},
        {"xargs -n 1 rm", ""},
        {"xargs -I % rm %", "%"},
        {"xargs -I% rm %", "%"},
        {"xargs -0I% rm %", "%"},
        {"xargs -i rm {}", "{}"},
        {"xargs -iX rm X", "X"},
        {"xargs -ri rm {}", "{}"},
        {"xargs --replace rm {}", "{}"},
        {"xargs --replace=@ rm @", "@"},
        {"xargs --repl rm {}", "{}"},
        {"xargs --r=@ rm @", "@"},
        {"xargs -n1 -I {} rm {}", "{}"},
        {"xargs -d , -i rm {}", "{}"},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.line);
        shell::Words words;
        for (std::string w; in >> w;) words.push_back(w);
        const auto started = started_commands(words);
        ASSERT_FALSE(started.empty()) << c.line;
        EXPECT_EQ(started.front().kind, StartedCommand::Kind::Command) << c.line;
        EXPECT_EQ(started.front().placeholder, c.placeholder) << c.line;
    }
}

using Words = std::vector<std::string>;

std::vector<std::string> scripts_of(const Words& words) {
    std::vector<std::string> out;
    for (const auto& started : started_commands(words))
        if (started.kind == StartedCommand::Kind::Script) out.push_back(started.script);
    return out;
}

// Words and the scripts they start, in order.
struct ScriptsCase {
    Words words;
    std::vector<std::string> scripts;
};

void expect_scripts(std::span<const ScriptsCase> cases) {
    for (const ScriptsCase& c : cases) {
        std::string line;
        for (const std::string& w : c.words) line += (line.empty() ? "" : " ") + w;
        SCOPED_TRACE(line);
        EXPECT_EQ(scripts_of(c.words), c.scripts);
    }
}

TEST(StartedCommands, ShellBodyOnlyAfterAWordThatMayNameAShell) {
    const ScriptsCase cases[] = {
        // A word an expansion makes names the program written after its
        // last "/".
        {{"python3", "$D/tool.py", "-c", "$D/config.json"}, {}},
        {{"python3", "$D/tool.py", "-c", "rm -rf $X"}, {}},
        {{"foo", "$D/bash", "-c", "rm -rf $X"}, {"rm -rf $X"}},
        {{"foo", "$D/SH.exe", "-c", "rm -rf $X"}, {"rm -rf $X"}},
        // Where the expansion may make the name, it may name a shell.
        {{"foo", "$D", "-c", "rm -rf $X"}, {"rm -rf $X"}},
        {{"foo", "${D}x", "-c", "rm -rf $X"}, {"rm -rf $X"}},
        {{"foo", "$D/b$x", "-c", "rm -rf $X"}, {"rm -rf $X"}},
        {{"foo", "$(which bash)", "-c", "rm -rf $X"}, {"rm -rf $X"}},
        {{"foo", "${D:-/bin/bash}", "-c", "rm -rf $X"}, {"rm -rf $X"}},
        {{"foo", "`echo /bin/sh`", "-c", "rm -rf $X"}, {"rm -rf $X"}},
        {{"foo", "$D/*", "-c", "rm -rf $X"}, {"rm -rf $X"}},
        {{"foo", "x${IFS}bash${IFS}--rcfile${IFS}/y", "-c", "rm -rf $X"}, {"rm -rf $X"}},
    };
    expect_scripts(cases);
    EXPECT_FALSE(may_name_shell("$BIN/tool"));
    EXPECT_TRUE(may_name_shell("$BIN/zsh"));
    EXPECT_TRUE(may_name_shell("$SHELL"));
}

// flock's -c TEXT is a script whether it stands before the lock file,
// among the options --help lists it with, or after it.
TEST(StartedCommands, FlockScriptOnEitherSideOfTheLockFile) {
    const ScriptsCase cases[] = {
        {{"flock", "lk", "-c", "rm -rf $X"}, {"rm -rf $X"}},
        {{"flock", "-c", "rm -rf $X", "lk"}, {"rm -rf $X"}},
        {{"flock", "-xc", "rm -rf $X", "lk"}, {"rm -rf $X"}},
        {{"flock", "--command", "rm -rf $X", "lk"}, {"rm -rf $X"}},
        {{"flock", "--command=rm -rf $X", "lk"}, {"rm -rf $X"}},
        {{"flock", "--comm", "rm -rf $X", "lk"}, {"rm -rf $X"}},
        {{"flock", "-w", "5", "-c", "rm -rf $X", "lk"}, {"rm -rf $X"}},
        {{"flock", "-w", "-c", "lk", "true"}, {}},
        {{"flock", "lk", "rm", "-rf", "$X"}, {}},
    };
    expect_scripts(cases);
}

// git's -c NAME=VALUE and --config-env NAME=VAR among its own options set
// what it may run through a shell (core.pager, core.editor, an alias's
// "!CMD"): every VALUE is a script, the variable's value one nothing
// proves; after the subcommand a -c is the subcommand's.
TEST(StartedCommands, GitSettingValuesAreScripts) {
    const ScriptsCase cases[] = {
        {{"git", "-c", "core.pager=rm -rf $X", "log"}, {"rm -rf $X"}},
        {{"git", "-c", "alias.x=!rm -rf $X", "x"}, {"rm -rf $X"}},
        {{"git", "-c", "user.name=x", "commit"}, {"x"}},
        {{"git", "-c", "color.ui", "log"}, {}},
        {{"git", "-c", "core.pager=", "log"}, {}},
        {{"git", "-C", "dir", "-c", "core.editor=ed", "commit"}, {"ed"}},
        {{"git", "--git-dir", "x", "-c", "a.b=c", "-c", "d.e=f", "log"}, {"c", "f"}},
        {{"git", "-C", "-c", "log"}, {}},
        {{"git", "log", "-c", "core.pager=rm -rf $X"}, {}},
        {{"git", "--config-env=core.editor=ED", "commit"}, {"eval \"$ED\""}},
        {{"git", "--config-env", "core.editor=ED", "commit"}, {"eval \"$ED\""}},
        {{"git", "--config-env=core.editor=A-B", "commit"}, {"eval \"$1\""}},
    };
    expect_scripts(cases);
}

// A runner is named through a folder an expansion gives as it is
// through any other path.
TEST(StartedCommands, RunnerNamedAfterAnExpandedFolder) {
    const struct {
        Words words;
        std::size_t first;  // the start of the command it runs; 0: none
    } cases[] = {
        {{"$D/xargs", "-n1", "rm"}, 2},
        {{"${BIN}/find", ".", "-exec", "rm", "{}", ";"}, 3},
        {{"$D/tool", "-n1", "rm"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words[0]);
        std::size_t first = 0;
        for (const auto& started : started_commands(c.words))
            if (started.kind == StartedCommand::Kind::Command) first = started.first;
        EXPECT_EQ(first, c.first);
    }
}

}  // namespace
}  // namespace quor::programs
