// The built-in git and find rules: checkout captures, the extern check of
// clones, filesystem roots as find start paths, and their overrides.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules/git_rules.hpp"
#include "rules/rule_override.hpp"
#include "rules/support.hpp"

namespace quor::rules {

using namespace shell;
namespace {

using test::LogLines;
using test::ScopedEnv;

// Tests the git and find rule checks by calling them directly on parsed statements and reading
// back the returned refusal and the CommandVerdict's captures and notes. The capture cases check
// which checkout target a clone or worktree command records, resolved against the context's cwd.
// The extern cases add a repo_root so that clones outside the extern folders are refused, unless
// the QUOR_BAD_CMD_OVERRIDE variable names the rule. That override adds a note and a log line. The
// remaining tests pin the helpers: positional argument picking, clone directory naming, filesystem
// root detection and find's start paths.
struct CaptureCase {
    const char* command;
    std::optional<std::string> target;  // none: nothing recorded
    const char* kind;
};

// gtest finds this overload by argument lookup and uses it to print a parameter, so failures show
// only the command text.
void PrintTo(const CaptureCase& c, std::ostream* os) { *os << c.command; }

class Captures : public ::testing::TestWithParam<CaptureCase> {};

TEST_P(Captures, RecordTheCheckoutTarget) {
    const auto& c = GetParam();
    RuleContext context;
    context.cwd = "/work/repo";
    CommandVerdict verdict;
    // This context sets no repo_root, and every case expects no refusal, so these cases only test
    // what gets captured.
    EXPECT_EQ(check_git_checkout_target(test::read_statement_text(c.command, ShellDialect::Posix), context, verdict), std::nullopt);
    if (!c.target) {
        EXPECT_TRUE(verdict.captures.empty());
        return;
    }
    ASSERT_EQ(verdict.captures.size(), 1u);
    // The target is resolved against cwd and compared exactly, so "../wt" from /work/repo must
    // come out as /work/wt, not /work/repo/../wt.
    EXPECT_EQ(verdict.captures[0].target, std::filesystem::path(*c.target));
    EXPECT_EQ(verdict.captures[0].base, std::filesystem::path("/work/repo"));
    EXPECT_EQ(verdict.captures[0].kind, c.kind);
    EXPECT_TRUE(verdict.notes.empty());
}

// The cases show the naming rules: a trailing ".git" and slashes are dropped from a URL, but
// "Tool.GIT" keeps its case and suffix. "sudo -u admin" is looked through, "git -C" records
// nothing, and "GIT.exe" still counts as git.
INSTANTIATE_TEST_SUITE_P(
    Cases, Captures,
    ::testing::Values(
        CaptureCase{"git worktree add -b feature ../wt", "/work/wt", "git-worktree-add"},
        CaptureCase{"git worktree add --reason why /abs/wt main", "/abs/wt", "git-worktree-add"},
        CaptureCase{"git worktree add --force=yes wt", "/work/repo/wt", "git-worktree-add"},
        CaptureCase{"git worktree add -b x", std::nullopt, ""},
        CaptureCase{"git worktree list", std::nullopt, ""},
        CaptureCase{"git worktree", std::nullopt, ""},
        CaptureCase{"git clone https://host/org/tool.git/", "/work/repo/tool", "git-clone"},
        CaptureCase{"git clone git@host:tool.git", "/work/repo/tool", "git-clone"},
        CaptureCase{"git clone https://host/org/Tool.GIT", "/work/repo/Tool.GIT", "git-clone"},
        CaptureCase{"git clone https://host/org/tool.git ../dir", "/work/dir", "git-clone"},
        CaptureCase{"git clone --depth 1 https://host/org/tool", "/work/repo/tool", "git-clone"},
        CaptureCase{"git clone --depth=1 -b main url -- dest", "/work/repo/dest", "git-clone"},
        CaptureCase{"git clone -- -weird", "/work/repo/-weird", "git-clone"},
        CaptureCase{"git clone", std::nullopt, ""},
        CaptureCase{"sudo -u admin git clone https://h/o/r", "/work/repo/r", "git-clone"},
        CaptureCase{"sudo -u", std::nullopt, ""},
        CaptureCase{"sudo", std::nullopt, ""},
        CaptureCase{"git -C elsewhere clone https://h/o/r", std::nullopt, ""},
        CaptureCase{"git", std::nullopt, ""},
        CaptureCase{"GIT.exe clone u/r", "/work/repo/r", "git-clone"}));

// With no cwd set, the base is "." and the clone target stays the bare relative name "r".
TEST(Captures, BaseIsDotWithoutAWorkingDirectory) {
    RuleContext context;
    CommandVerdict verdict;
    check_git_checkout_target(test::read_statement_text("git clone https://h/o/r", ShellDialect::Posix), context, verdict);
    ASSERT_EQ(verdict.captures.size(), 1u);
    EXPECT_EQ(verdict.captures[0].base, std::filesystem::path("."));
    EXPECT_EQ(verdict.captures[0].target, std::filesystem::path("r"));
}

const std::string kCloneRefusal =
    "git clone outside this repo's extern directory is discouraged: cross-repo checkouts belong beside the repo, at "
    "/work/repo-extern/<name>, so quor can reclaim them and so linters and build scripts pointed at the repo never "
    "walk into them. Set QUOR_BAD_CMD_OVERRIDE=\"git-clone-outside-extern-repos:<your reason for needing the raw "
    "command>\" to clone elsewhere anyway.";

TEST(CloneExternCheck, InsideExternFoldersOrOverridden) {
    // The session id is unset for this scope, so it cannot leak in from the outer environment.
    ScopedEnv session(kSessionIdVar, std::nullopt);
    RuleContext context;
    context.cwd = "/work/repo";
    context.repo_root = "/work/repo";
    struct Case {
        const char* command;
        bool refused;
    };
    // The accepted folders are a sibling "<repo>-extern" and ".extern-repos" inside the repo.
    // "../repo-extern-x" only shares a prefix with the sibling's name and is refused.
    const Case cases[] = {
        {"git clone https://h/o/r ../repo-extern/r", false},
        {"git clone https://h/o/r .extern-repos/r", false},
        {"git clone https://h/o/r /WORK/Repo/.Extern-Repos/x/y", false},  // compared by path keys
        {"git clone https://h/o/r", true},
        {"git clone https://h/o/r ../other", true},
        {"git clone https://h/o/r ../repo-extern-x", true},
    };
    for (const auto& c : cases) {
        // The override is cleared for each case, so every refusal here comes from the rule alone.
        ScopedEnv env(kBadCmdOverrideVar, std::nullopt);
        CommandVerdict verdict;
        const auto refusal = check_git_checkout_target(test::read_statement_text(c.command, ShellDialect::Posix), context, verdict);
        if (c.refused) {
            EXPECT_EQ(refusal, kCloneRefusal) << c.command;
            // A refused clone records no capture.
            EXPECT_TRUE(verdict.captures.empty()) << c.command;
        } else {
            EXPECT_EQ(refusal, std::nullopt) << c.command;
            EXPECT_EQ(verdict.captures.size(), 1u) << c.command;
        }
        EXPECT_TRUE(verdict.notes.empty());
    }

    // The override value is "rule-id:reason". Its reason holds quotes to check that the note
    // escapes them.
    ScopedEnv env(kBadCmdOverrideVar, "git-clone-outside-extern-repos:vendor \"drop\"");
    LogLines log;
    context.hook_log = log.sink();
    CommandVerdict verdict;
    EXPECT_EQ(check_git_checkout_target(test::read_statement_text("git clone https://h/o/r ../other", ShellDialect::Posix), context, verdict),
              std::nullopt);
    // The path in its quoted form: a Windows separator shows doubled.
    std::string other = std::filesystem::path("/work/other").make_preferred().string();
    // Each backslash is doubled, and stepping past both copies keeps the loop from finding the
    // inserted one again. For example, C:\work\other becomes C:\\work\\other. A POSIX path has no
    // backslash and passes through unchanged.
    for (std::size_t at = 0; (at = other.find('\\', at)) != std::string::npos; at += 2) other.insert(at, 1, '\\');
    EXPECT_EQ(verdict.notes, std::vector<std::string>{"BAD_CMD_OVERRIDE accepted rule=git-clone-outside-extern-repos "
                                                      "reason=\"vendor \\\"drop\\\"\" path=\"" + other + "\""});
    ASSERT_EQ(verdict.captures.size(), 1u);
    EXPECT_EQ(verdict.captures[0].target, std::filesystem::path("/work/other"));
    // Accepting the override writes exactly one line to the hook log.
    EXPECT_EQ(log.lines.size(), 1u);
}

// A worktree outside the extern folders is still captured and not refused, because the extern
// check only applies to clones.
TEST(CloneExternCheck, WorktreesAreNeverRefused) {
    RuleContext context;
    context.cwd = "/work/repo";
    context.repo_root = "/work/repo";
    CommandVerdict verdict;
    EXPECT_EQ(check_git_checkout_target(test::read_statement_text("git worktree add /tmp/wt", ShellDialect::Posix), context, verdict), std::nullopt);
    EXPECT_EQ(verdict.captures.size(), 1u);
}

TEST(PositionalArgs, Table) {
    // The grammar names "b" as an option that takes a value, so "-b x" drops both words, while
    // "-b=x" is one word. A trailing "-b" with no value yields nothing. Other dashed words are
    // dropped, empty words stay, and everything after "--" is positional.
    const programs::Grammar table{"b"};
    EXPECT_EQ(positional_args({"-b", "x", "a", "", "-q", "--k=v", "b"}, table), (Words{"a", "", "b"}));
    EXPECT_EQ(positional_args({"a", "--", "-b", "c"}, table), (Words{"a", "-b", "c"}));
    EXPECT_EQ(positional_args({"-b=x", "a"}, table), (Words{"a"}));
    EXPECT_EQ(positional_args({"-b"}, table), Words{});
}

// Trailing slashes go first, then ".git", then everything up to the last '/' or ':'. So ".git"
// alone leaves an empty name.
TEST(CloneTargetName, Forms) {
    EXPECT_EQ(clone_target_name("https://h/o/r.git//"), "r");
    EXPECT_EQ(clone_target_name("git@h:o/r.git"), "r");
    EXPECT_EQ(clone_target_name("h:r.git"), "r");
    EXPECT_EQ(clone_target_name("plain"), "plain");
    EXPECT_EQ(clone_target_name(".git"), "");
}

// "/c/" is taken as a drive root but "/c" and "/cd/" are not. "1:/" fails because a drive must be
// a letter, and "/tmp/.." counts because it resolves to "/".
TEST(IsFilesystemRoot, Table) {
    const char* roots[] = {"/",   "///",   "/.",    "/./..", "/tmp/..", "C:",      "c:/", "C:/",
                           "D:/.", "C:/..", "/c/",  "//c//", "/./"};
    const char* not_roots[] = {"",      "/tmp", "C:/Users", "C:foo", ".",     "/c",
                               "/cd/", "tmp",  "/c/x",     "1:/",   "/tmp/../x"};
    for (const char* s : roots) EXPECT_TRUE(is_filesystem_root(s)) << s;
    for (const char* s : not_roots) EXPECT_FALSE(is_filesystem_root(s)) << s;
}

// This builds the expected refusal text, which quotes the start word exactly as it was written,
// quotes included.
std::string find_text(std::string_view word) {
    return "`find " + std::string(word) +
           "` walks the entire filesystem: it does not terminate, and on Windows/MSYS it leaks handles until no "
           "process on the host can start (quor#589). Scope the search to a real directory, or use the Glob/Grep "
           "tools. Note `-maxdepth` does not make this safe. To do it anyway, set "
           "QUOR_BAD_CMD_OVERRIDE=\"find-filesystem-root:<your reason for needing the raw command>\" for this tool "
           "call and re-run the exact same command unchanged.";
}

TEST(FindFilesystemRoot, StartPaths) {
    ScopedEnv env(kBadCmdOverrideVar, std::nullopt);
    struct Case {
        Words argv;
        std::optional<std::string> root_word;
    };
    // Leading options such as -L, -O3 and "-D search" are skipped before the start paths. Any root
    // among several start paths is refused, and an expression word such as -name, "!" or "(" ends
    // the start paths.
    const std::vector<Case> cases = {
        {{"find", "/"}, "/"},
        {{"find", "//"}, "//"},
        {{"find", "/.."}, "/.."},
        {{"find", "/tmp/..", "-name", "x"}, "/tmp/.."},
        {{"find", "C:"}, "C:"},
        {{"find", "C:\\"}, "C:\\"},
        {{"find", "C:\\.."}, "C:\\.."},
        {{"find", "/c/"}, "/c/"},
        {{"find", "\"/\""}, "\"/\""},
        {{"find", "'C:/'"}, "'C:/'"},
        {{"find", "-L", "-O3", "/"}, "/"},
        {{"find", "-D", "search", "-H", "/"}, "/"},
        {{"find", ".", "/", "-maxdepth", "1"}, "/"},
        {{"find", ".", "/tmp", "/"}, "/"},
        {{"/usr/bin/FIND", "/"}, "/"},
        {{"find", "-name", "/"}, std::nullopt},
        {{"find", "!", "/"}, std::nullopt},
        {{"find", "(", "/"}, std::nullopt},
        {{"find", "-", "/"}, std::nullopt},  // a lone dash ends the options and the start paths
        {{"find", "/tmp"}, std::nullopt},
        {{"find", "C:/Users"}, std::nullopt},
        {{"find", "C:x"}, std::nullopt},
        {{"find", "/c"}, std::nullopt},
        {{"find", "."}, std::nullopt},
        {{"find", "-Ox", "-P"}, std::nullopt},
        {{"sudo", "find", "/"}, std::nullopt},  // sudo is not looked through here
        {{"find"}, std::nullopt},
    };
    for (const auto& c : cases) {
        CommandVerdict verdict;
        // A null log sink is passed, since these cases involve no override to log.
        const auto refusal = check_find_filesystem_root(statement_of(c.argv), verdict, nullptr);
        if (c.root_word) {
            EXPECT_EQ(refusal, find_text(*c.root_word)) << c.argv[1];
        } else {
            EXPECT_EQ(refusal, std::nullopt) << (c.argv.size() > 1 ? c.argv[1] : c.argv[0]);
        }
    }
}

TEST(FindFilesystemRoot, Override) {
    // This session id is expected to show up in the override's JSON log lines.
    ScopedEnv session(kSessionIdVar, "sess");
    {
        ScopedEnv env(kBadCmdOverrideVar, "find-filesystem-root:inventory");
        LogLines log;
        CommandVerdict verdict;
        // The accepted note repeats the start word as written, with its backslash doubled in the
        // quoted form.
        EXPECT_EQ(check_find_filesystem_root(statement_of({"find", "'C:\\'"}), verdict, log.sink()), std::nullopt);
        EXPECT_EQ(verdict.notes, std::vector<std::string>{
                                     R"(BAD_CMD_OVERRIDE accepted rule=find-filesystem-root reason="inventory" path="'C:\\'")"});
        EXPECT_EQ(log.lines, std::vector<std::string>{R"({"accepted":true,"event":"bad_cmd_override","reason":"inventory","rule_id":"find-filesystem-root","session_id":"sess"})"});
    }
    {
        ScopedEnv env(kBadCmdOverrideVar, "other:x");
        LogLines log;
        CommandVerdict verdict;
        // An override naming another rule leaves the refusal in place and adds no note. It still
        // logs a rejection that records the attempted rule id and the reason "id_mismatch".
        EXPECT_EQ(check_find_filesystem_root(statement_of({"find", "/"}), verdict, log.sink()), find_text("/"));
        EXPECT_TRUE(verdict.notes.empty());
        EXPECT_EQ(log.lines, std::vector<std::string>{R"({"accepted":false,"attempted_rule_id":"other","event":"bad_cmd_override","rejection_reason":"id_mismatch","rule_id":"find-filesystem-root","session_id":"sess"})"});
    }
}

}  // namespace
}  // namespace quor::rules
