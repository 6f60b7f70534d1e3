/*
 * These tests cover the git runner and the helpers around it. They check how arguments are quoted
 * for cmd batch scripts, and how a repository root is derived from `--git-common-dir` output. Real
 * repositories made with the system git cover a main checkout, a subdirectory, a linked worktree
 * and a bare repository. A `FakeGit` script placed first on PATH controls exit code, stream
 * contents and hanging, to exercise failure, decoding, large output, drain and timeout handling.
 * `nothing_left_running` then confirms that no child outlives a query.
 */
#include "settings/git_query.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "helpers/process_checks.hpp"
#include "settings/services.hpp"

QUOR_REGISTER_NO_LEFTOVER_CHECK();

namespace quor::settings {

namespace {

using namespace std::chrono_literals;
using quor::testing::eventually;
using quor::testing::live_children;
using quor::testing::ScopedEnv;
using quor::testing::TempDir;

// Runs real git for the test's own set-up.
void git(const std::filesystem::path& dir, const std::string& args) {
    // Fixes the identity and the default branch so `commit` and `worktree add` work whatever the
    // machine's git configuration is. Output is discarded, and only the exit status is checked.
    const std::string command = "cd '" + dir.string() + "' && git -c user.name=t -c user.email=t@t " +
                                "-c init.defaultBranch=main " + args + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A stand-in `git` on the search path, written as a shell script.
class FakeGit {
   public:
    // Writes a `git` script into its own temporary directory and marks it executable. It then
    // prepends that directory to PATH so `run_git` finds the script before any real git; if PATH
    // is unset, it falls back to `/usr/bin:/bin`.
    explicit FakeGit(const std::string& body) {
        const auto script = dir_ / "git";
        std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
        ::chmod(script.c_str(), 0755);
        const char* old = std::getenv("PATH");
        env_.emplace("PATH", dir_.path().string() + ":" + (old ? old : "/usr/bin:/bin"));
    }
    const TempDir& dir() const { return dir_; }

   private:
    TempDir dir_;
    // Held in an optional so it can be set once `dir_` exists. Being declared after `dir_`, it is
    // destroyed first, so PATH is restored before the directory goes.
    std::optional<ScopedEnv> env_;
};

// Each argument is wrapped in double quotes, with every inner quote and every `%` doubled. For
// example, `50% "off"` becomes `"50%% ""off"""`. Backslashes are left alone, and an empty argument
// becomes `""`.
TEST(GitQuery, QuoteForCmdDoublesQuotesAndPercentSigns) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"50% \"off\"", "\"50%% \"\"off\"\"\""},
        {"", "\"\""},
        {"plain", "\"plain\""},
        {"C:\\Program Files\\x", "\"C:\\Program Files\\x\""},
    };
    for (const auto& [arg, quoted] : cases) EXPECT_EQ(quote_for_cmd(arg), quoted);
}

// Only a `.cmd` or `.bat` extension on the last path component counts, in any case. `.bat` alone,
// `a.cmdx` and `dir.bat/git` give false, and so does a name with bytes that are not valid UTF-8.
TEST(GitQuery, IsBatchScriptByExtension) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"tool.CMD", true}, {"run.bat", true}, {"C:\\x\\y.Bat", true}, {"git", false},
        {"tool.exe", false}, {".bat", false}, {"a.cmdx", false}, {"dir.bat/git", false},
        {"bad.\xff", false},
    };
    for (const auto& [program, batch] : cases) EXPECT_EQ(is_batch_script(program), batch) << program;
}

// A batch program is run as a shell text. The UTF-8 code page is set first, then each word is
// quoted the way `quote_for_cmd` does it, so `100%` becomes `"100%%"`. Any other program stays a
// plain argv list.
TEST(GitQuery, BatchProgramsRunThroughTheInterpreterWithUtf8CodePage) {
    EXPECT_EQ(build_chcp_command_line({"tool.cmd", "a b", "100%"}), "chcp 65001 > nul & \"tool.cmd\" \"a b\" \"100%%\"");
    const auto batch = wrap_batch_command({"tool.cmd", "x"});
    EXPECT_EQ(batch.kind(), procsup::ProcessCommand::Kind::Shell);
    EXPECT_EQ(batch.text(), "chcp 65001 > nul & \"tool.cmd\" \"x\"");
    const auto plain = wrap_batch_command({"git", "rev-parse"});
    EXPECT_EQ(plain.kind(), procsup::ProcessCommand::Kind::Argv);
    EXPECT_EQ(plain.list(), (std::vector<std::string>{"git", "rev-parse"}));
}

// Surrounding whitespace, including `\r\n`, is trimmed and a final `.git` component is dropped, so
// `/.git` gives `/`. Paths not ending in that component, such as `repo.git` or a worktree
// directory, are kept whole. A relative `.git` has no parent and is an error.
TEST(GitQuery, RootFromCommonDirOutput) {
    struct Case {
        std::string output;
        std::optional<std::string> root;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"/w/repo/.git\n", "/w/repo", ""},
        {"  /w/repo.git \r\n", "/w/repo.git", ""},
        {"/w/repo/.git/worktrees/x", "/w/repo/.git/worktrees/x", ""},
        {"/.git", "/", ""},
        {".git\n", std::nullopt, "could not derive repo root from .git"},
    };
    for (const auto& c : cases) {
        auto root = repo_root_from_common_dir_output(c.output);
        if (c.root) {
            ASSERT_TRUE(root.has_value()) << c.output;
            EXPECT_EQ(root->string(), *c.root);
        } else {
            ASSERT_FALSE(root.has_value()) << c.output;
            EXPECT_EQ(root.error(), c.error);
        }
    }
}

// The main checkout, a nested subdirectory and the linked worktree at `base/wt` share one common
// directory. All three must therefore resolve to `repo`.
TEST(GitQuery, MainCheckoutWorktreeAndSubdirectoryShareOneRoot) {
    TempDir base;
    const auto repo = base / "repo";
    std::filesystem::create_directories(repo / "sub" / "deeper");
    git(repo, "init");
    git(repo, "commit --allow-empty -m init");
    git(repo, "worktree add ../wt");
    for (const auto& dir : {repo, repo / "sub" / "deeper", base / "wt"}) {
        auto root = repo_root_from_git_common_dir(dir);
        ASSERT_TRUE(root.has_value()) << dir << ": " << root.error();
        EXPECT_EQ(*root, repo) << dir;
    }
}

// A bare repository's common directory does not end in a `.git` component, so that directory
// itself is the root.
TEST(GitQuery, BareRepositoryIsItsOwnRoot) {
    TempDir base;
    git(base.path(), "init --bare repo.git");
    auto root = repo_root_from_git_common_dir(base / "repo.git");
    ASSERT_TRUE(root.has_value()) << root.error();
    EXPECT_EQ(*root, base / "repo.git");
}

// Setting the ceiling at the temporary directory's parent stops git from finding an enclosing
// repository. The error names the command and exit code 128, then carries git's own message with
// its trailing newline removed.
TEST(GitQuery, OutsideAnyRepositoryCarriesGitsMessage) {
    TempDir base;
    ScopedEnv ceiling("GIT_CEILING_DIRECTORIES", base.path().parent_path().string());
    auto root = repo_root_from_git_common_dir(base.path());
    ASSERT_FALSE(root.has_value());
    EXPECT_TRUE(root.error().starts_with("git rev-parse --path-format=absolute --git-common-dir failed (exit 128): fatal: "))
        << root.error();
    EXPECT_NE(root.error().back(), '\n');
}

// With PATH pointing at an empty directory the spawn itself fails, and the exact operating-system
// text is part of the error.
TEST(GitQuery, MissingGitCannotBeStarted) {
    TempDir empty;
    ScopedEnv path("PATH", empty.path().string());
    auto out = run_git(empty.path(), {"--version"});
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), "failed to start git: failed to spawn process: No such file or directory (os error 2)");
}

// A working directory that does not exist also fails at spawn time. Only the prefix is compared,
// because the text after it comes from the operating system.
TEST(GitQuery, MissingDirectoryCannotBeStarted) {
    TempDir base;
    auto out = run_git(base / "gone", {"--version"});
    ASSERT_FALSE(out.has_value());
    EXPECT_TRUE(out.error().starts_with("failed to start git: failed to spawn process: ")) << out.error();
}

// The fake writes its arguments and a line holding a byte that is not valid UTF-8 to stderr, then
// exits with 3. The error joins the arguments with spaces unquoted (`b c` appears bare). Trailing
// blank lines are trimmed, and the invalid byte comes back as the replacement character shown.
TEST(GitQuery, NonZeroExitCarriesBothStreamsTrimmedAndDecoded) {
    FakeGit fake("echo \"args: $*\" >&2; printf 'bad \\377 byte\\n\\n' >&2; exit 3");
    auto out = run_git(fake.dir().path(), {"a", "b c"});
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), "git a b c failed (exit 3): args: a b c\nbad \xEF\xBF\xBD byte");
}

TEST(GitQuery, SuccessReturnsTheWholeOutputUntrimmed) {
    // Several thousand lines check that nothing is cut off. The spaces around `last` check that a
    // successful result is never trimmed.
    FakeGit fake("i=0; while [ $i -lt 3000 ]; do echo \"line $i\"; i=$((i+1)); done; echo '  last  '");
    auto out = run_git(fake.dir().path(), {});
    ASSERT_TRUE(out.has_value()) << out.error();
    std::string expected;
    for (int i = 0; i < 3000; ++i) expected += "line " + std::to_string(i) + "\n";
    expected += "  last  \n";
    EXPECT_EQ(*out, expected);
}

// Nothing the query started is left: no process of this program's (the
// processes that lose their parent come to it) still runs.
void nothing_left_running() {
    // Polls through `eventually` until no child process is listed. If any remain, their ids are
    // printed.
    std::vector<int> left;
    EXPECT_TRUE(eventually([&] {
        left = live_children();
        return left.empty();
    })) << ::testing::PrintToString(left);
}

TEST(GitQuery, OutputHeldOpenByAGrandchildEndsAtTheDrainDeadline) {
    // The default drain: long enough for the line git wrote to be read under load.
    ScopedEnv drain("TASKMOTE_KILL_DRAIN_TIMEOUT_MS", std::nullopt);
    // The background `sleep` inherits stdout and keeps the pipe open after the script exits. The
    // runner must stop waiting at the drain deadline, still return the line already written, and
    // kill the sleeper.
    FakeGit fake("echo /w/repo/.git; sleep 60 &\nexit 0");
    auto out = run_git(fake.dir().path(), {});
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(*out, "/w/repo/.git\n");
    nothing_left_running();
}

TEST(GitQuery, SilentGitThatNeverExitsIsBoundedAndKilled) {
    // `exec` makes the sleep itself the git process. Because it writes nothing and never exits,
    // only the 500 ms limit ends the call, with the timeout error, and the process must be gone
    // afterwards.
    FakeGit fake("exec sleep 60");
    auto out = run_git_within(fake.dir().path(), {"rev-parse"}, 500ms);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), "waiting for git: process timed out");
    nothing_left_running();
}

}  // namespace
}  // namespace quor::settings
