#include "settings/hook_runner.hpp"

#include <gtest/gtest.h>

#include "helpers/fixtures.hpp"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "helpers/process_checks.hpp"

namespace quor::settings {
namespace {

namespace fs = std::filesystem;
using quor::testing::ScopedEnv;
using quor::testing::TempDir;
using Lines = std::vector<std::string>;

using Collected = quor::testing::CollectedLines;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

HookEntry hook(std::string command, std::uint64_t timeout = 30) { return HookEntry{std::move(command), std::nullopt, timeout}; }

std::string q(const std::string& command) { return quoted_form(command); }

class Runner : public ::testing::Test {
   protected:
    HookRunOutcome run(const std::vector<HookEntry>& entries, std::string_view payload = "{}") {
        return run_project_hooks(entries, root_.path(), payload, warn_.sink());
    }
    TempDir root_;
    Collected warn_;
};

TEST_F(Runner, RefusalReasons) {
    struct Case {
        const char* name;
        std::string command;
        std::string reason;
        std::optional<std::string> output;
    };
    const std::string silent = "exit 2";
    const std::vector<Case> cases = {
        {"stderr only", "echo no >&2; exit 2", "no", std::nullopt},
        {"stderr wins over stdout", "echo '{\"decision\":\"block\"}'; echo '  no  ' >&2; exit 2", "no",
         "{\"decision\":\"block\"}\n"},
        {"stdout only", "printf '  first\\r\\n\\n second \\n'; exit 2", "first\n second", "  first\n second \n"},
        {"blank streams", "echo '   '; echo >&2; exit 2",
         "Blocked by the project hook " + q("echo '   '; echo >&2; exit 2") +
             " (declared in .quor/hooks.json), which exited 2 without explaining why.",
         std::nullopt},
        {"nothing at all", silent,
         "Blocked by the project hook \"exit 2\" (declared in .quor/hooks.json), which exited 2 without explaining why.",
         std::nullopt},
        {"invalid UTF-8", "printf 'bad \\377 byte\\n'; exit 2", "bad \xEF\xBF\xBD byte", "bad \xEF\xBF\xBD byte\n"},
    };
    for (const auto& c : cases) {
        warn_.lines.clear();
        const auto outcome = run({hook(c.command)});
        ASSERT_TRUE(outcome.block_reason.has_value()) << c.name;
        EXPECT_EQ(*outcome.block_reason, c.reason) << c.name;
        EXPECT_EQ(outcome.hook_output, c.output) << c.name;
        EXPECT_EQ(outcome.log_lines,
                  (Lines{"quor_hook_ran command=" + q(c.command) + " exit=2", "quor_hook_blocked command=" + q(c.command)}))
            << c.name;
        EXPECT_TRUE(warn_.lines.empty()) << c.name;
    }
}

TEST_F(Runner, OtherStatusesWarnAndGoOn) {
    const std::vector<HookEntry> entries{
        hook("echo boom >&2; echo ignored; exit 1"),
        hook("exit 3"),
        hook("kill -s INT $$"),
        hook("kill -9 $$"),
        hook("true"),
        hook("echo last >&2; exit 7"),
    };
    const auto outcome = run(entries);
    EXPECT_FALSE(outcome.block_reason.has_value());
    EXPECT_FALSE(outcome.hook_output.has_value());
    EXPECT_EQ(outcome.log_lines, (Lines{
                                     "quor_hook_ran command=" + q(entries[0].command) + " exit=1",
                                     "quor_hook_ran command=\"exit 3\" exit=3",
                                     "quor_hook_ran command=\"kill -s INT $$\" exit=130",
                                     "quor_hook_ran command=\"kill -9 $$\" exit=137",
                                     "quor_hook_ran command=\"true\" exit=0",
                                     "quor_hook_ran command=" + q(entries[5].command) + " exit=7",
                                 }));
    EXPECT_EQ(warn_.lines,
              (Lines{
                  "[quor] warning: hook " + q(entries[0].command) + " exited 1 (only exit 2 blocks); continuing. Output: boom",
                  "[quor] warning: hook \"exit 3\" exited 3 (only exit 2 blocks); continuing.",
                  "[quor] warning: hook \"kill -s INT $$\" exited 130 (only exit 2 blocks); continuing.",
                  "[quor] warning: hook \"kill -9 $$\" exited 137 (only exit 2 blocks); continuing.",
                  "[quor] warning: hook " + q(entries[5].command) + " exited 7 (only exit 2 blocks); continuing. Output: last",
              }));
}

TEST_F(Runner, FirstRefusalStopsTheRun) {
    const fs::path marker = root_.path() / "b-ran";
    const std::vector<HookEntry> entries{hook("true"), hook("echo A >&2; exit 2"), hook("touch '" + marker.string() + "'")};
    const auto outcome = run(entries);
    EXPECT_EQ(outcome.block_reason, "A");
    EXPECT_EQ(outcome.log_lines, (Lines{"quor_hook_ran command=\"true\" exit=0",
                                        "quor_hook_ran command=\"echo A >&2; exit 2\" exit=2",
                                        "quor_hook_blocked command=\"echo A >&2; exit 2\""}));
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(Runner, ProcessContract) {
    ScopedEnv lower("quor_project_dir", "lower");
    ScopedEnv mixed("Quor_Project_Dir", "mixed");
    ScopedEnv upper("QUOR_PROJECT_DIR", "upper");
    ScopedEnv other("QUOR_PROJECT_DIRS", "kept");
    const std::string payload = "{\"tool_name\":\"Bash\",\"x\":\"caf\xC3\xA9\"}\n  trailing  ";
    const auto outcome =
        run({hook("cat > stdin.bin; pwd > cwd.txt; env | grep -i '^quor_project_dir' | sort > env.txt")}, payload);
    EXPECT_FALSE(outcome.block_reason.has_value());
    EXPECT_EQ(slurp(root_.path() / "stdin.bin"), payload);
    EXPECT_EQ(slurp(root_.path() / "cwd.txt"), root_.path().string() + "\n");
    EXPECT_EQ(slurp(root_.path() / "env.txt"),
              "QUOR_PROJECT_DIR=" + root_.path().string() + "\nQUOR_PROJECT_DIRS=kept\n");
}

TEST(HookRunner, ProjectDirVariableNames) {
    for (const char* name : {"QUOR_PROJECT_DIR", "quor_project_dir", "Quor_Project_DIR"})
        EXPECT_FALSE(is_not_project_dir_var(name, "x")) << name;
    for (const char* name : {"QUOR_PROJECT_DIRS", "QUOR_PROJECT", "XQUOR_PROJECT_DIR", "", "QUOR_PROJECT_DİR"})
        EXPECT_TRUE(is_not_project_dir_var(name, "x")) << name;
}

TEST_F(Runner, AHookThatDoesNotReadItsInputIsFine) {
    const std::string payload(1 << 20, 'x');
    const auto outcome = run({hook("exec 0<&-; echo done >&2; exit 2")}, payload);
    EXPECT_EQ(outcome.block_reason, "done");
    EXPECT_TRUE(warn_.lines.empty());
}

TEST_F(Runner, AHookThatCannotStartIsPassedOver) {
    const fs::path missing = root_.path() / "gone";
    const auto outcome = run_project_hooks({hook("true"), hook("exit 2")}, missing, "{}", warn_.sink());
    EXPECT_FALSE(outcome.block_reason.has_value());
    ASSERT_EQ(outcome.log_lines.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string command = i == 0 ? "\"true\"" : "\"exit 2\"";
        const std::string prefix = "quor_hook_spawn_failed command=" + command + " error=failed to start: failed to spawn process: ";
        EXPECT_TRUE(outcome.log_lines[i].starts_with(prefix)) << outcome.log_lines[i];
        EXPECT_TRUE(is_hook_failure_line(outcome.log_lines[i]));
        ASSERT_EQ(warn_.lines.size(), 2u);
        EXPECT_EQ(warn_.lines[i], "[quor] warning: hook " + command + " could not run: " +
                                      outcome.log_lines[i].substr(outcome.log_lines[i].find("failed to start")));
    }
}

TEST_F(Runner, ASilentHookIsStoppedAtItsTimeout) {
    const fs::path marker = root_.path() / "after";
    const std::vector<HookEntry> entries{hook("sleep 30; exit 2", 1), hook("touch '" + marker.string() + "'")};
    const auto outcome = run(entries);
    EXPECT_FALSE(outcome.block_reason.has_value());
    EXPECT_EQ(outcome.log_lines[0], "quor_hook_timeout command=\"sleep 30; exit 2\" after=1s error=process timed out");
    EXPECT_TRUE(is_hook_failure_line(outcome.log_lines[0]));
    EXPECT_EQ(warn_.lines, (Lines{"[quor] warning: hook \"sleep 30; exit 2\" was stopped after 1s: process timed out"}));
    EXPECT_TRUE(fs::exists(marker));
}

// A hook that neither reads its input nor ends, given more input than a pipe
// holds, is stopped at its time-out like any other silent hook: the payload
// write does not wait for it.
TEST_F(Runner, APayloadWriteCountsAgainstTheTimeout) {
    const std::string payload(4 << 20, 'p');
    const auto outcome = run({hook("sleep 30", 1)}, payload);
    EXPECT_EQ(outcome.log_lines, (Lines{"quor_hook_timeout command=\"sleep 30\" after=1s error=process timed out"}));
}

// A hook that keeps writing lines more often than the output is polled is
// still stopped at its time-out.
TEST_F(Runner, AChattyHookIsStoppedAtItsTimeout) {
    const auto outcome = run({hook("while :; do echo tick; sleep 0.01; done", 1)});
    EXPECT_EQ(outcome.log_lines,
              (Lines{"quor_hook_timeout command=\"while :; do echo tick; sleep 0.01; done\" after=1s error=process "
                     "timed out"}));
}

// Every line a refusing hook wrote is part of its reason, however late the
// capture hands it over.
TEST_F(Runner, AReasonIsReadToItsEnd) {
    const auto outcome = run({hook("i=0; while [ $i -lt 3000 ]; do echo \"line $i\" >&2; i=$((i+1)); done; "
                                   "echo out; exit 2")});
    ASSERT_TRUE(outcome.block_reason.has_value());
    std::string expected;
    for (int i = 0; i < 3000; ++i) expected += (i ? "\nline " : "line ") + std::to_string(i);
    EXPECT_EQ(*outcome.block_reason, expected);
    EXPECT_EQ(outcome.hook_output, "out\n");
}

}  // namespace
}  // namespace quor::settings
