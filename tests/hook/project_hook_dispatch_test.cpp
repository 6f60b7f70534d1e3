/*
 * Tests how project hooks are dispatched around a tool call. It covers which cd targets and hook
 * roots are selected, when an extern checkout's hooks count as trusted, and what
 * dispatch_project_hooks returns, logs and warns. Fixtures build git repositories in temporary
 * folders with git_steps and write hooks.json, settings.json and trust files into them. Log and
 * warning lines are gathered in CollectedLines sinks and compared whole. Hook commands are written
 * once per shell through ShellText, so each test has a command for a POSIX shell and one for cmd.
 */
#include "hook/project_hook_dispatch.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "helpers/fixtures.hpp"
#include "helpers/test_os.hpp"
#include "settings/git_fixture.hpp"
#include "settings/hook_trust.hpp"

namespace quor::settings {

using namespace shell;

// Lets gtest print a HookRoot as its path and kind text when a comparison of root lists fails; it
// lives in quor::settings so that argument-dependent lookup finds it.
void PrintTo(const HookRoot& root, std::ostream* os) {
    *os << "{" << root.path << ", " << hook_root_kind_text(root.kind) << "}";
}

}  // namespace quor::settings

namespace quor::hook {
namespace {

namespace fs = std::filesystem;
using quor::testing::ScopedEnv;
using quor::testing::TempDir;
using settings::HookRoot;
using settings::git_steps;
using test_os::ShellText;
using Lines = std::vector<std::string>;
using Kind = settings::HookRootKind;

using Collected = quor::testing::CollectedLines;
using quor::testing::write_file;

// A command text for this system's shell, as a JSON string.
std::string json_command(const ShellText& text) { return Json(*text.here()).dump(); }

// The test child program, as cmd runs it.
std::string child_in_cmd() { return "\"" + fs::path(quor::testing::test_child()).make_preferred().string() + "\""; }

// Only targets that resolve to a destination are kept, in order; the unresolvable "-" and a target
// with no move are dropped.
TEST(HookDispatch, ResolvedCdTargets) {
    const std::vector<guards::CdTarget> targets{
        {"a", guards::CdDestination::to("/a")},
        {"-", guards::CdDestination::unresolvable()},
        {std::nullopt, guards::CdDestination::no_move()},
        {"b", guards::CdDestination::to("/b")},
    };
    EXPECT_EQ(collect_resolved_cd_targets(targets), (std::vector<fs::path>{"/a", "/b"}));
}

// The roots run from the deepest child, through the two externs, to the parents from deepest up.
TEST(HookDispatch, SelectHookRoots) {
    const std::vector<HookRoot> roots{
        {"/w/proj/sub", Kind::Child},
        {"/w/proj-extern/a", Kind::Extern},
        {"/w/proj-extern/b", Kind::Extern},
        {"/w/proj", Kind::Parent},
        {"/w", Kind::Parent},
    };
    struct Case {
        std::vector<fs::path> targets;
        std::vector<std::size_t> selected;
    };
    // In these cases, a target in /w/proj or below selects the deepest Parent /w/proj, plus the
    // child when it lies in sub. A target in an extern selects only that extern, not /w. One under
    // /w alone still selects /w/proj, and one outside /w selects nothing. The Parent comes first,
    // the others follow in the order of roots, and each appears once.
    const std::vector<Case> cases = {
        {{"/w/proj/file"}, {3}},
        {{"/w/proj-extern/a/file"}, {1}},
        {{"/w/proj/sub/x"}, {3, 0}},
        {{"/elsewhere"}, {}},
        {{"/w/proj-extern/b/x", "/w/proj-extern/a", "/w/proj/y"}, {3, 1, 2}},
        {{"/w/proj/sub", "/w/proj/sub/z"}, {3, 0}},
        {{"/w/other"}, {3}},  // the deepest Parent root is the one selected
    };
    for (const auto& c : cases) {
        std::vector<HookRoot> expected;
        // Expected roots are named by index into roots and compared whole, order included.
        for (const auto i : c.selected) expected.push_back(roots[i]);
        EXPECT_EQ(select_hook_roots(roots, c.targets), expected) << c.targets.front();
    }
}

// The fixture is a project folder with a git checkout named lib beside it under proj-extern, which
// has an origin remote.
class ExternTrust : public ::testing::Test {
   protected:
    void SetUp() override {
        project_ = dir_.path() / "proj";
        fs::create_directories(project_);
        checkout_ = dir_.path() / "proj-extern" / "lib";
        // The origin is what trust entries are matched against, beside the name.
        git_steps(checkout_, {{"init", "-q", "."}, {"remote", "add", "origin", "https://example.com/lib.git"}});
    }
    void trust(const std::string& entries) {
        // Each call overwrites the local settings file, so entries from an earlier call are gone.
        write_file(project_ / ".quor" / "settings.local.json", R"({"hook_trust":{"extern":[)" + entries + "]}}");
    }
    bool trusted(const fs::path& root) {
        std::string name;
        // The name is filled in even when trust is refused, and kept for the test to check.
        const bool result = extern_hooks_trusted({root, Kind::Extern}, project_, name, warn_.sink());
        name_ = name;
        return result;
    }
    TempDir dir_;
    fs::path project_, checkout_;
    std::string name_;
    Collected warn_;
};

// An entry must match both the name, case included, and the origin. One matching entry among
// several is enough. These refusals add no warning line.
TEST_F(ExternTrust, NeedsTheNameAndTheOrigin) {
    EXPECT_FALSE(trusted(checkout_));
    EXPECT_EQ(name_, "lib");
    trust(R"({"name":"lib","origin":"https://example.com/other.git"})");
    EXPECT_FALSE(trusted(checkout_));
    trust(R"({"name":"lib","origin":"https://example.com/other.git"},{"name":"lib","origin":"https://example.com/lib.git"})");
    EXPECT_TRUE(trusted(checkout_));
    trust(R"({"name":"Lib","origin":"https://example.com/lib.git"})");
    EXPECT_FALSE(trusted(checkout_));
    EXPECT_TRUE(warn_.lines.empty());
}

// A checkout under .extern-repos with no origin is matched by name alone, so an entry with any
// origin trusts it. The name reported is the folder name, even for a folder that is no repository.
TEST_F(ExternTrust, WithoutAnOriginTheNameIsEnough) {
    const fs::path bare = project_ / ".extern-repos" / "tool";
    git_steps(bare, {{"init", "-q", "."}});
    trust(R"({"name":"tool","origin":"anything"})");
    EXPECT_TRUE(trusted(bare));
    EXPECT_FALSE(trusted(project_ / ".extern-repos" / "other"));
    EXPECT_EQ(name_, "other");
}

// A root outside proj-extern and .extern-repos needs no entry; extern_hooks_trusted returns true.
TEST_F(ExternTrust, RootsOutsideTheExternFoldersPass) {
    EXPECT_TRUE(trusted(dir_.path() / "somewhere" / "else"));
}

// Unparsable trust JSON refuses trust and gives exactly one warning line naming the file.
TEST_F(ExternTrust, AMalformedTrustFileIsReported) {
    write_file(project_ / ".quor" / "settings.local.json", "{\"hook_trust\":");
    EXPECT_FALSE(trusted(checkout_));
    ASSERT_EQ(warn_.lines.size(), 1u);
    EXPECT_TRUE(warn_.lines[0].starts_with("quor: failed to parse trust entries in ")) << warn_.lines[0];
}

// The fixture is a git repository proj in a temporary folder and a separate home, with
// CLAUDE_PROJECT_DIR and QUOR_HOOK_ROOTS unset unless a test sets them.
class Dispatch : public ::testing::Test {
   protected:
    void SetUp() override {
        project_ = dir_.path() / "proj";
        git_steps(project_, {{"init", "-q", "."}});
    }
    std::optional<ProjectHookRefusal> dispatch(const ToolCall& call, std::string_view event = "PreToolUse") {
        ProjectHookServices runtime{home_.path(), log_.sink(), warn_.sink()};
        CommandRecords command(call.command, shell::shell_dialect_for_tool(call.tool_name), call.cwd, runtime.home);
        // Each dispatch runs one event for the call, with an empty JSON object as payload.
        return dispatch_project_hooks(event, call, command, "{}", runtime);
    }
    ToolCall bash(const std::string& command) {
        return ToolCall{"Bash", command, project_, std::nullopt, Json{{"command", command}}};
    }
    TempDir dir_, home_;
    fs::path project_;
    Collected log_, warn_;
    ScopedEnv claude_{"CLAUDE_PROJECT_DIR", std::nullopt};
    ScopedEnv roots_{"QUOR_HOOK_ROOTS", std::nullopt};
};

// A folder outside any git repository gives no refusal and no log or warning lines.
TEST_F(Dispatch, OutsideAnyRepositoryNothingHappens) {
    const ToolCall call{"Bash", "ls", dir_.path(), std::nullopt, std::nullopt};
    EXPECT_FALSE(dispatch(call).has_value());
    EXPECT_TRUE(log_.lines.empty());
    EXPECT_TRUE(warn_.lines.empty());
}

// Roots are handled in selection order; a refusal returns the skip lines
// first, then the run lines of every root run so far.
TEST_F(Dispatch, RefusalInALaterRoot) {
    const fs::path ext = project_ / ".extern-repos" / "lib";
    const fs::path sub = project_ / "sub";
    write_file(project_ / ".quor" / "hooks.json", R"({"hooks":{"PreToolUse":[{"command":"exit 0"}]}})");
    write_file(ext / ".quor" / "hooks.json", R"({"hooks":{"Stop":[{"command":"exit 2"}]}})");
    const ShellText says_no{"echo sub says no >&2; exit 2", "echo sub says no>&2& exit 2"};
    // Unlike the Parent root, a child root reads .claude/settings.json with its matcher and nested
    // hooks.
    write_file(sub / ".claude" / "settings.json",
               R"({"hooks":{"PreToolUse":[{"matcher":"Bash","hooks":[{"type":"command","command":)" +
                   json_command(says_no) + "}]}]}}");
    // sub becomes a child root through QUOR_HOOK_ROOTS, a JSON array of path and kind.
    ScopedEnv roots("QUOR_HOOK_ROOTS", Json::array({{{"path", sub.string()}, {"kind", "child"}}}).dump());
    ScopedEnv claude("CLAUDE_PROJECT_DIR", project_.string());

    // The command enters .extern-repos/lib and then sub. The untrusted extern is skipped, the
    // project's hook exits 0, and sub's hook exits 2; its stderr text becomes the reason.
    const auto refusal = dispatch(bash("cd .extern-repos/lib; cd sub && make"));
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->reason, "sub says no");
    EXPECT_EQ(refusal->hook_output, std::nullopt);
    const std::string sub_command = quoted_form(*says_no.here());
    // On refusal the lines come back in the refusal and log_ stays empty. They give the skip, then
    // each run with its exit code, then the block.
    EXPECT_EQ(refusal->log_lines, (Lines{
                                      "extern_hooks_skipped name=\"lib\" reason=untrusted",
                                      "quor_hook_ran command=\"exit 0\" exit=0",
                                      "quor_hook_ran command=" + sub_command + " exit=2",
                                      "quor_hook_blocked command=" + sub_command,
                                  }));
    // The extern is reported as untrusted even though its only hook is for Stop, not this event.
    EXPECT_EQ(warn_.lines, (Lines{"[quor] extern checkout \"lib\" declares hooks, but is not trusted; they are not "
                                  "running. Trust it with: quor extern trust lib"}));
    EXPECT_TRUE(log_.lines.empty());
}

TEST_F(Dispatch, WithoutRefusalOnlySkipAndFailureLinesAreLogged) {
    // The middle hook outlasts its timeout of 1 second.
    const ShellText sleeper{"sleep 20", child_in_cmd() + " sleep:20000"};
    write_file(project_ / ".quor" / "hooks.json", R"({"hooks":{"PreToolUse":[{"command":"exit 0"},{"command":)" +
                                                      json_command(sleeper) + R"(,"timeout":1},{"command":"exit 1"}]}})");
    const auto refusal = dispatch(bash("ls"));
    EXPECT_FALSE(refusal.has_value());
    const std::string slept = quoted_form(*sleeper.here());
    // A hook that exits 0 leaves no line. The timeout logs its limit and error, and exit 1 only
    // warns.
    EXPECT_EQ(log_.lines, (Lines{"quor_hook_timeout command=" + slept + " after=1s error=process timed out"}));
    EXPECT_EQ(warn_.lines, (Lines{"[quor] warning: hook " + slept + " was stopped after 1s: process timed out",
                                  "[quor] warning: hook \"exit 1\" exited 1 (only exit 2 blocks); continuing."}));
}

// The Parent root ignores a blocking hook in .claude/settings.json, so the call passes with
// nothing logged.
TEST_F(Dispatch, ParentRootReadsOnlyItsHooksJson) {
    write_file(project_ / ".claude" / "settings.json", R"({"hooks":{"PreToolUse":[{"command":"exit 2"}]}})");
    EXPECT_FALSE(dispatch(bash("ls")).has_value());
    EXPECT_TRUE(log_.lines.empty());
}

TEST_F(Dispatch, CodexTrustGuardsChildRoots) {
    const fs::path sub = project_ / "sub";
    write_file(sub / ".quor" / "hooks.json", R"({"hooks":{"Other":[{"command":"exit 2"}]}})");
    ScopedEnv roots("QUOR_HOOK_ROOTS", Json::array({{{"path", sub.string()}, {"kind", "child"}}}).dump());
    // A Write call whose file_path lies in sub selects the child root.
    const ToolCall call{"Write", "", project_, std::nullopt, Json{{"file_path", "sub/x.txt"}}};
    EXPECT_FALSE(dispatch(call).has_value());
    const std::string path = quoted_form(sub.string());
    // Until the project is trusted in config.toml under home, the child's hooks are skipped, with
    // a warning and a log line.
    EXPECT_EQ(warn_.lines, (Lines{"[quor] not running the hooks of child " + path +
                                  ": this codex project is not trusted yet. Trust the project in ~/.codex/config.toml "
                                  "(or run `quor --fix-hooks`)"}));
    EXPECT_EQ(log_.lines, (Lines{"tier_b_hooks_skipped kind=child path=" + path + " reason=codex_project_untrusted"}));

    // Trusted in the Codex configuration: the hooks are looked at (none for
    // this event), and nothing is reported.
    // The key as Codex writes it: the project's Windows path key (on POSIX the
    // path as it is).
    write_file(home_.path() / ".codex" / "config.toml",
               "[projects.'" + settings::windows_path_key(project_.string()) + "']\ntrust_level = \"trusted\"\n");
    // Cleared so that the second dispatch is judged on its own lines.
    warn_.lines.clear();
    log_.lines.clear();
    // Once trusted, the child's hooks are read, but its only hook is for Other, so nothing runs or
    // is reported.
    EXPECT_FALSE(dispatch(call).has_value());
    EXPECT_TRUE(warn_.lines.empty());
    EXPECT_TRUE(log_.lines.empty());
}

}  // namespace
}  // namespace quor::hook
