// The cd targets of a command and the git root of a directory.

#include "guards/cd_targets.hpp"
#include "helpers/wine_skip.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "helpers/fixtures.hpp"

namespace quor::guards {

using namespace shell;

// Prints a target as {"text", Path(...)}, {none, NoMove} and the like, so a failed comparison in
// the table below shows both sides readably; gtest picks up a PrintTo overload for the type.
void PrintTo(const CdTarget& target, std::ostream* os) {
    *os << "{" << (target.target_text ? "\"" + *target.target_text + "\"" : std::string("none")) << ", ";
    // The switch covers all three kinds. target_text is none when the cd had no operand word.
    switch (target.destination.kind) {
        case CdDestination::Kind::Path: *os << "Path(" << target.destination.path << ")"; break;
        case CdDestination::Kind::Unresolvable: *os << "Unresolvable"; break;
        case CdDestination::Kind::NoMove: *os << "NoMove"; break;
    }
    *os << "}";
}

namespace {

namespace fs = std::filesystem;
using shell::ShellDialect;
using Targets = std::vector<CdTarget>;

// Relative targets resolve against kCwd, and home forms against kHome when a case sets home.
const fs::path kCwd = "/w/proj";
const fs::path kHome = "/home/me";

// Builders for expected targets. The text is the target word after quote removal, or nullopt when
// the cd had no operand.
CdTarget to(std::optional<std::string> text, const std::string& path) {
    return CdTarget{std::move(text), CdDestination::to(fs::path(path))};
}
CdTarget unresolvable(std::optional<std::string> text) {
    return CdTarget{std::move(text), CdDestination::unresolvable()};
}
CdTarget no_move(std::optional<std::string> text) { return CdTarget{std::move(text), CdDestination::no_move()}; }

// name becomes the generated test name, so each must be a unique identifier. When home is false,
// no home is passed at all.
struct Case {
    const char* name;
    std::string command;
    ShellDialect dialect;
    bool home;
    Targets targets;
};

class ExtractCdTargets : public ::testing::TestWithParam<Case> {};

TEST_P(ExtractCdTargets, Finds) {
    const auto& c = GetParam();
    // With home unset, home forms cannot expand; the cases below show each form's fallback.
    const auto home = c.home ? std::optional<fs::path>(kHome) : std::nullopt;
    EXPECT_EQ(extract_cd_targets(read_for_cd_policy(c.command, c.dialect), kCwd, home), c.targets) << c.command;
}

constexpr auto Posix = ShellDialect::Posix;
constexpr auto Pwsh = ShellDialect::PowerShell;
constexpr auto Cmd = ShellDialect::Cmd;

// "./c/../d" from /w/proj normalises to /w/proj/d. Subshells, substitutions and backquotes yield
// no targets, while groups, conditions and both sides of a pipe do. Without a home, "~" stays a
// literal relative name but "$HOME" is unresolvable, and "~user" is always a relative name. A bare
// cd goes home only in Posix; PowerShell and Cmd do not move. Cmd's "/d" switch is skipped and
// "D:\work" becomes "D:/work". Leading assignments and a ".EXE" suffix on the command word are
// looked through.
INSTANTIATE_TEST_SUITE_P(
    Commands, ExtractCdTargets,
    ::testing::Values(
        Case{"Plain", "cd sub", Posix, true, {to("sub", "/w/proj/sub")}},
        Case{"Sequence", "make; cd ..; ls", Posix, true, {to("..", "/w")}},
        Case{"EachAgainstTheCwd", "cd /a && cd b || cd ./c/../d", Posix, true,
             {to("/a", "/a"), to("b", "/w/proj/b"), to("./c/../d", "/w/proj/d")}},
        Case{"Subshell", "(cd build && make)", Posix, true, {}},
        Case{"SubshellThenTopLevel", "(cd build) && cd top", Posix, true, {to("top", "/w/proj/top")}},
        Case{"Substitution", "echo $(cd x; pwd)", Posix, true, {}},
        // A group and a condition run in the shell itself: their cd moves it.
        Case{"Group", "{ cd x; ls; }", Posix, true, {to("x", "/w/proj/x")}},
        Case{"Condition", "if cd x; then ls; fi", Posix, true, {to("x", "/w/proj/x")}},
        Case{"Backquotes", "`cd x`", Posix, true, {}},
        Case{"QuotedSeparators", "cd 'a;b' && cd \"c|d\"", Posix, true,
             {to("a;b", "/w/proj/a;b"), to("c|d", "/w/proj/c|d")}},
        Case{"QuotedSpace", "cd \"my dir\"", Posix, true, {to("my dir", "/w/proj/my dir")}},
        Case{"Pipeline", "ls | cd x & cd y", Posix, true, {to("x", "/w/proj/x"), to("y", "/w/proj/y")}},
        Case{"Comment", "ls # cd x\ncd y", Posix, true, {to("y", "/w/proj/y")}},
        Case{"CommentAtStart", "#cd x", Posix, true, {}},
        Case{"HashInsideAWord", "ls#; cd x", Posix, true, {to("x", "/w/proj/x")}},
        // bash goes on with the word after an escaped blank, a substitution
        // or white space that is no blank: no comment hides the cd.
        Case{"HashAfterEscapedBlank", "ls \\ #; cd x", Posix, true, {to("x", "/w/proj/x")}},
        Case{"HashAfterSubstitution", "ls $(echo a)#; cd x", Posix, true, {to("x", "/w/proj/x")}},
        Case{"HashAfterNoBreakSpace", "ls a\xC2\xA0#; cd x", Posix, true, {to("x", "/w/proj/x")}},
        Case{"CommentAfterSubshell", "(ls)# ; cd x\ncd y", Posix, true, {to("y", "/w/proj/y")}},
        Case{"HashInCmd", "cd #x", Cmd, true, {to("#x", "/w/proj/#x")}},
        Case{"EscapedSeparator", "echo a\\; cd x", Posix, true, {}},
        Case{"Heredoc", "cat <<EOF\ncd /inside\nEOF\ncd /after", Posix, true, {to("/after", "/after")}},
        Case{"BarePosixWithHome", "cd", Posix, true, {to(std::nullopt, "/home/me")}},
        Case{"BarePosixWithoutHome", "cd", Posix, false, {unresolvable(std::nullopt)}},
        Case{"OptionOnlyIsBare", "cd -P", Posix, true, {to(std::nullopt, "/home/me")}},
        Case{"BarePwsh", "cd", Pwsh, true, {no_move(std::nullopt)}},
        Case{"BareCmd", "chdir", Cmd, true, {no_move(std::nullopt)}},
        Case{"Dash", "cd -", Posix, true, {unresolvable("-")}},
        Case{"QuotedEmpty", "cd \"''\" ; cd '   '", Posix, true, {no_move("''"), no_move("   ")}},
        Case{"Tilde", "cd ~/src", Posix, true, {to("~/src", "/home/me/src")}},
        Case{"HomeVariable", "cd $HOME/src", Posix, true, {to("$HOME/src", "/home/me/src")}},
        Case{"HomeVariableAnyCase", "cd $home", Posix, true, {to("$home", "/home/me")}},
        Case{"HomeBraces", "cd ${HOME}/x", Posix, true, {to("${HOME}/x", "/home/me/x")}},
        // bash removes the backslash: the word names a sibling of the home.
        Case{"HomeThenEscape", "cd ${HOME}\\x", Posix, true, {unresolvable("${HOME}x")}},
        Case{"UserProfile", "cd %USERPROFILE%\\docs", Cmd, true, {to("%USERPROFILE%\\docs", "/home/me/docs")}},
        Case{"EnvHome", "Set-Location $env:HOME", Pwsh, true, {to("$env:HOME", "/home/me")}},
        Case{"TildeClimbs", "cd ~/..", Posix, true, {to("~/..", "/home")}},
        Case{"HomeVariableClimbs", "cd $HOME/../other/./x", Posix, true, {to("$HOME/../other/./x", "/home/other/x")}},
        Case{"PercentHomeBackslashes", "cd %HOME%\\..\\y", Cmd, true, {to("%HOME%\\..\\y", "/home/y")}},
        Case{"OtherUser", "cd ~user", Posix, true, {to("~user", "/w/proj/~user")}},
        Case{"TildeWithoutHome", "cd ~", Posix, false, {to("~", "/w/proj/~")}},
        Case{"HomeVariableWithoutHome", "cd $HOME", Posix, false, {unresolvable("$HOME")}},
        Case{"OtherVariables", "cd $PROJ/x; cd %TEMP%; cd a`b`", Posix, true,
             {unresolvable("$PROJ/x"), unresolvable("%TEMP%"), unresolvable("a`b`")}},
        Case{"CmdDriveSwitch", "cd /d D:\\work", Cmd, true, {to("D:\\work", "D:/work")}},
        Case{"CmdChdir", "chdir sub", Cmd, true, {to("sub", "/w/proj/sub")}},
        Case{"PosixChdirIsNoCdWord", "chdir sub", Posix, true, {}},
        Case{"PwshWords", "sl a; chdir b; Set-Location c", Pwsh, true,
             {to("a", "/w/proj/a"), to("b", "/w/proj/b"), to("c", "/w/proj/c")}},
        Case{"PwshPath", "Set-Location -Path -odd", Pwsh, true, {to("-odd", "/w/proj/-odd")}},
        Case{"PwshLiteralPathLast", "Set-Location -LiteralPath", Pwsh, true, {no_move(std::nullopt)}},
        Case{"PwshBareBackquote", "echo `x; cd foo", Pwsh, true, {}},
        // The escaped quote keeps the quote open, so the ";" ends the segment.
        Case{"PwshEscapedQuote", "cd \"a`\"b\"; cd c", Pwsh, true, {unresolvable("a`b"), to("c", "/w/proj/c")}},
        Case{"ProgramKey", "CD.EXE sub", Posix, true, {to("sub", "/w/proj/sub")}},
        Case{"AssignmentsLookedThrough", "FOO=1 cd sub", Posix, true, {to("sub", "/w/proj/sub")}},
        Case{"NotACd", "abcd x; cd-tool y", Posix, true, {}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

using quor::testing::TempDir;

// The walk goes up from the start to the nearest folder holding a ".git" entry. A worktree's
// ".git" file stops it, so wt/x resolves to wt rather than the outer repo. Missing folders and "."
// or ".." steps in the start path do not stop it. A tree with no ".git" gives nullopt.
TEST(FindGitRoot, WalksUpToTheFirstGitEntry) {
    TempDir tree;
    const fs::path repo = tree.path() / "repo";
    fs::create_directories(repo / ".git");
    fs::create_directories(repo / "a" / "b");
    fs::create_directories(repo / "wt" / "x");
    // The worktree marker is a plain file with a gitdir line, not a directory.
    std::ofstream(repo / "wt" / ".git") << "gitdir: ../.git/worktrees/wt\n";

    EXPECT_EQ(find_git_root(repo), repo);
    EXPECT_EQ(find_git_root(repo / "a" / "b"), repo);
    EXPECT_EQ(find_git_root(repo / "a" / "missing" / ".." / "b" / "."), repo);
    EXPECT_EQ(find_git_root(repo / "wt" / "x"), repo / "wt");
    EXPECT_EQ(find_git_root(repo / "a" / "not" / "there"), repo);
    EXPECT_EQ(find_git_root(tree.path()), std::nullopt);
}

// Here ".git" is a symlink to a folder that does not exist, yet it still marks the root. The start
// folder "deep" does not exist either.
TEST(FindGitRoot, AnEntryOfAnyKindCounts) {
    TempDir tree;
    QUOR_SKIP_UNDER_WINE(test_os::kWineNoSymlinks);
    test_os::make_directory_symlink(tree.path() / "nowhere", tree.path() / ".git");
    EXPECT_EQ(find_git_root(tree.path() / "deep"), tree.path());
}

// A relative start is resolved against the process cwd, but the result keeps the relative form "r"
// rather than becoming absolute.
TEST(FindGitRoot, RelativePathsStayRelative) {
    TempDir tree;
    fs::create_directories(tree.path() / "r" / ".git");
    fs::create_directories(tree.path() / "r" / "s");
    const fs::path old = fs::current_path();
    fs::current_path(tree.path());
    EXPECT_EQ(find_git_root("r/s"), fs::path("r"));
    EXPECT_EQ(find_git_root("elsewhere"), std::nullopt);
    // EXPECT_EQ does not abort, so this restore runs even when a check fails, and later tests see
    // the original process cwd.
    fs::current_path(old);
}

}  // namespace
}  // namespace quor::guards
