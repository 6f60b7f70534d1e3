/*
 * Runs project hooks through this system's shell and checks the outcome they produce: a block
 * reason, the hook's output and log lines, with warnings sent to a sink. Each ShellText holds a
 * POSIX shell and a cmd version of a command, and here() gives the one for this platform, or none.
 * Exit 2 blocks and stops the run. Other exits warn and go on. Hooks that cannot start, or that
 * pass their time-out, are logged as failure lines and passed over. Other tests check the child's
 * working directory, stdin payload and environment, and that a long reason is read to its end.
 */
#include "settings/hook_runner.hpp"

#include <gtest/gtest.h>

#include "helpers/fixtures.hpp"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "helpers/process_checks.hpp"
#include "helpers/test_os.hpp"

namespace quor::settings {

namespace {

namespace fs = std::filesystem;
using quor::testing::ScopedEnv;
using quor::testing::TempDir;
using test_os::ShellText;
using Lines = std::vector<std::string>;

using Collected = quor::testing::CollectedLines;

// Read in binary so that bytes and line endings are compared exactly as the hook wrote them.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The optional second field is left empty; the time-out defaults to 30 seconds.
HookEntry hook(std::string command, std::uint64_t timeout = 30) { return HookEntry{std::move(command), std::nullopt, timeout}; }

// A hook whose command is written for this system's shell.
HookEntry hook(const ShellText& text, std::uint64_t timeout = 30) { return hook(*text.here(), timeout); }

// The test child program, as cmd runs it.
std::string child_in_cmd() { return "\"" + fs::path(quor::testing::test_child()).make_preferred().string() + "\""; }

// The quoted command exactly as it appears inside log and warning lines.
std::string q(const std::string& command) { return quoted_form(command); }

// Each test gets a fresh temporary folder as the project root and its own warning collector.
class Runner : public ::testing::Test {
   protected:
    // Hooks run with that root as the project directory and the payload fed on stdin.
    HookRunOutcome run(const std::vector<HookEntry>& entries, std::string_view payload = "{}") {
        return run_project_hooks(entries, root_.path(), payload, warn_.sink());
    }
    TempDir root_;
    Collected warn_;
};

TEST_F(Runner, RefusalReasons) {
    struct Case {
        const char* name;
        ShellText text;
        std::string reason;  // "{}" stands for the command's quoted form
        std::optional<std::string> output;
    };
    // A file with a byte that is not UTF-8, for cmd, which cannot write one.
    std::ofstream(root_.path() / "bad.txt", std::ios::binary) << "bad \377 byte\n";
    const std::string silent = "Blocked by the project hook {} (declared in .quor/hooks.json), which exited 2 without "
                               "explaining why.";
    // The reason is stderr if it has text, otherwise stdout. Ends are trimmed, carriage returns
    // and blank lines are dropped, and bad bytes become U+FFFD. The output is stdout, and only
    // when it has text.
    const std::vector<Case> cases = {
        {"stderr only", {"echo no >&2; exit 2", "echo no>&2& exit 2"}, "no", std::nullopt},
        {"stderr wins over stdout",
         {"echo '{\"decision\":\"block\"}'; echo '  no  ' >&2; exit 2", "echo {\"decision\":\"block\"}& echo   no  >&2& exit 2"},
         "no",
         "{\"decision\":\"block\"}\n"},
        {"stdout only",
         {"printf '  first\\r\\n\\n second \\n'; exit 2", "echo   first& echo.& echo  second & exit 2"},
         "first\n second",
         "  first\n second \n"},
        {"blank streams", {"echo '   '; echo >&2; exit 2", "echo.   & echo.>&2& exit 2"}, silent, std::nullopt},
        {"nothing at all", {"exit 2", "exit 2"}, silent, std::nullopt},
        {"invalid UTF-8",
         {"printf 'bad \\377 byte\\n'; exit 2", "type bad.txt& exit 2"},
         "bad \xEF\xBF\xBD byte",
         "bad \xEF\xBF\xBD byte\n"},
    };
    for (const auto& c : cases) {
        // The fixture's collector is shared by every case in the loop, so it is emptied each time.
        warn_.lines.clear();
        const std::string command = *c.text.here();
        std::string reason = c.reason;
        // Only the first "{}" is replaced, which is enough for the one placeholder in the silent
        // message.
        if (const auto at = reason.find("{}"); at != std::string::npos) reason.replace(at, 2, q(command));
        const auto outcome = run({hook(command)});
        ASSERT_TRUE(outcome.block_reason.has_value()) << c.name;
        EXPECT_EQ(*outcome.block_reason, reason) << c.name;
        EXPECT_EQ(outcome.hook_output, c.output) << c.name;
        EXPECT_EQ(outcome.log_lines,
                  (Lines{"quor_hook_ran command=" + q(command) + " exit=2", "quor_hook_blocked command=" + q(command)}))
            << c.name;
        EXPECT_TRUE(warn_.lines.empty()) << c.name;
    }
}

TEST_F(Runner, OtherStatusesWarnAndGoOn) {
    struct Row {
        ShellText text;
        int status;
        std::string output;  // after "Output: ", if any
    };
    // A hook ended by a signal (POSIX only) has the shell's status for it.
    const std::vector<Row> rows = {
        {{"echo boom >&2; echo ignored; exit 1", "echo boom>&2& echo ignored& exit 1"}, 1, "boom"},
        {{"exit 3", "exit 3"}, 3, ""},
        {{"kill -s INT $$", std::nullopt}, 130, ""},
        {{"kill -9 $$", std::nullopt}, 137, ""},
        {{"true", "exit 0"}, 0, ""},
        {{"echo last >&2; exit 7", "echo last>&2& exit 7"}, 7, "last"},
    };
    std::vector<HookEntry> entries;
    Lines log, warnings;
    for (const auto& row : rows) {
        // Rows with no command for this platform, the signal rows under cmd, are left out of both
        // the run and the expectations.
        if (!row.text.here()) continue;
        entries.push_back(hook(row.text));
        const std::string command = q(*row.text.here());
        const std::string status = std::to_string(row.status);
        log.push_back("quor_hook_ran command=" + command + " exit=" + status);
        // Exit 0 is logged but never warned about. The warning's Output part is stderr only, so
        // "ignored" on stdout never shows up.
        if (row.status != 0)
            warnings.push_back("[quor] warning: hook " + command + " exited " + status +
                               " (only exit 2 blocks); continuing." + (row.output.empty() ? "" : " Output: " + row.output));
    }
    const auto outcome = run(entries);
    EXPECT_FALSE(outcome.block_reason.has_value());
    EXPECT_FALSE(outcome.hook_output.has_value());
    EXPECT_EQ(outcome.log_lines, log);
    EXPECT_EQ(warn_.lines, warnings);
}

TEST_F(Runner, FirstRefusalStopsTheRun) {
    const fs::path marker = root_.path() / "b-ran";
    const std::vector<HookEntry> entries{hook(ShellText{"true", "exit 0"}),
                                         hook(ShellText{"echo A >&2; exit 2", "echo A>&2& exit 2"}),
                                         hook(ShellText{"touch '" + marker.string() + "'", "type nul > \"" + marker.string() + "\""})};
    const auto outcome = run(entries);
    EXPECT_EQ(outcome.block_reason, "A");
    EXPECT_EQ(outcome.log_lines, (Lines{"quor_hook_ran command=" + q(entries[0].command) + " exit=0",
                                        "quor_hook_ran command=" + q(entries[1].command) + " exit=2",
                                        "quor_hook_blocked command=" + q(entries[1].command)}));
    // The marker proves the third hook never started after the second one blocked.
    EXPECT_FALSE(fs::exists(marker));
}

// Each case spelling of QUOR_PROJECT_DIR is replaced by one upper-case variable set to the root,
// while QUOR_PROJECT_DIRS passes through. The payload must reach stdin byte for byte, trailing
// spaces included.
TEST_F(Runner, ProcessContract) {
    ScopedEnv lower("quor_project_dir", "lower");
    ScopedEnv mixed("Quor_Project_Dir", "mixed");
    ScopedEnv upper("QUOR_PROJECT_DIR", "upper");
    ScopedEnv other("QUOR_PROJECT_DIRS", "kept");
    const std::string payload = "{\"tool_name\":\"Bash\",\"x\":\"caf\xC3\xA9\"}\n  trailing  ";
    // (On Windows the three spellings are one variable. cmd gets the text
    // with a space after it, which `set` would take into the name.)
    const auto outcome = run({hook(ShellText{
                                 "cat > stdin.bin; pwd > cwd.txt; env | grep -i '^quor_project_dir' | sort > env.txt",
                                 "set QUOR_PROJECT_DIR>env.txt& cd>cwd.txt& " + child_in_cmd() + " cat > stdin.bin"})},
                             payload);
    EXPECT_FALSE(outcome.block_reason.has_value());
    EXPECT_EQ(slurp(root_.path() / "stdin.bin"), payload);

    // shell_lines adapts the expected line endings to what this platform's shell writes.
    EXPECT_EQ(slurp(root_.path() / "cwd.txt"), test_os::shell_lines(root_.path().string() + "\n"));
    EXPECT_EQ(slurp(root_.path() / "env.txt"),
              test_os::shell_lines("QUOR_PROJECT_DIR=" + root_.path().string() + "\nQUOR_PROJECT_DIRS=kept\n"));
}

// Names are matched ignoring ASCII case only: the dotted capital İ does not fold to I, so that
// name is kept.
TEST(HookRunner, ProjectDirVariableNames) {
    for (const char* name : {"QUOR_PROJECT_DIR", "quor_project_dir", "Quor_Project_DIR"})
        EXPECT_FALSE(is_not_project_dir_var(name, "x")) << name;
    for (const char* name : {"QUOR_PROJECT_DIRS", "QUOR_PROJECT", "XQUOR_PROJECT_DIR", "", "QUOR_PROJECT_DİR"})
        EXPECT_TRUE(is_not_project_dir_var(name, "x")) << name;
}

TEST_F(Runner, AHookThatDoesNotReadItsInputIsFine) {
    // A 1 MiB payload to a hook that closes its stdin at once must not stop the refusal from
    // coming through, or produce a warning.
    const std::string payload(1 << 20, 'x');
    const auto outcome = run({hook(ShellText{"exec 0<&-; echo done >&2; exit 2", "echo done>&2& exit 2"})}, payload);
    EXPECT_EQ(outcome.block_reason, "done");
    EXPECT_TRUE(warn_.lines.empty());
}

TEST_F(Runner, AHookThatCannotStartIsPassedOver) {
    const fs::path missing = root_.path() / "gone";
    const std::vector<HookEntry> entries{hook(ShellText{"true", "exit 0"}), hook("exit 2")};
    // The working directory does not exist, so neither hook starts, not even the one that would
    // exit 2, and nothing is blocked.
    const auto outcome = run_project_hooks(entries, missing, "{}", warn_.sink());
    EXPECT_FALSE(outcome.block_reason.has_value());
    ASSERT_EQ(outcome.log_lines.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string command = q(entries[i].command);
        const std::string prefix = "quor_hook_spawn_failed command=" + command + " error=failed to start: failed to spawn process: ";
        EXPECT_TRUE(outcome.log_lines[i].starts_with(prefix)) << outcome.log_lines[i];
        EXPECT_TRUE(is_hook_failure_line(outcome.log_lines[i]));
        // Both warnings are already in place by the first pass, since the run ended before the
        // loop.
        ASSERT_EQ(warn_.lines.size(), 2u);
        // The warning repeats the log line's error text from "failed to start" onward.
        EXPECT_EQ(warn_.lines[i], "[quor] warning: hook " + command + " could not run: " +
                                      outcome.log_lines[i].substr(outcome.log_lines[i].find("failed to start")));
    }
}

TEST_F(Runner, ASilentHookIsStoppedAtItsTimeout) {
    const fs::path marker = root_.path() / "after";
    const std::vector<HookEntry> entries{
        hook(ShellText{"sleep 30; exit 2", child_in_cmd() + " sleep:30000& exit 2"}, 1),
        hook(ShellText{"touch '" + marker.string() + "'", "type nul > \"" + marker.string() + "\""})};
    const auto outcome = run(entries);
    EXPECT_FALSE(outcome.block_reason.has_value());
    const std::string command = q(entries[0].command);
    EXPECT_EQ(outcome.log_lines[0], "quor_hook_timeout command=" + command + " after=1s error=process timed out");
    EXPECT_TRUE(is_hook_failure_line(outcome.log_lines[0]));
    EXPECT_EQ(warn_.lines, (Lines{"[quor] warning: hook " + command + " was stopped after 1s: process timed out"}));
    EXPECT_TRUE(fs::exists(marker));
}

// A hook that neither reads its input nor ends, given more input than a pipe
// holds, is stopped at its time-out like any other silent hook: the payload
// write does not wait for it.
TEST_F(Runner, APayloadWriteCountsAgainstTheTimeout) {
    // 4 MiB is more than a pipe holds, so writing the payload would stall if the write did not
    // share the time-out.
    const std::string payload(4 << 20, 'p');
    const HookEntry entry = hook(ShellText{"sleep 30", child_in_cmd() + " sleep:30000"}, 1);
    const auto outcome = run({entry}, payload);
    EXPECT_EQ(outcome.log_lines, (Lines{"quor_hook_timeout command=" + q(entry.command) + " after=1s error=process timed out"}));
}

// A hook that keeps writing lines more often than the output is polled is
// still stopped at its time-out.
TEST_F(Runner, AChattyHookIsStoppedAtItsTimeout) {
    // A cmd /L loop with step 0 never ends, matching the endless shell loop.
    const HookEntry entry = hook(ShellText{"while :; do echo tick; sleep 0.01; done", "for /L %i in (1,0,2) do @echo tick"}, 1);
    const auto outcome = run({entry});
    EXPECT_EQ(outcome.log_lines, (Lines{"quor_hook_timeout command=" + q(entry.command) + " after=1s error=process timed out"}));
}

// Every line a refusing hook wrote is part of its reason, however late the
// capture hands it over.
TEST_F(Runner, AReasonIsReadToItsEnd) {
    std::string expected;
    // The expected reason has no trailing newline because the reason is trimmed; the file for cmd
    // adds one.
    for (int i = 0; i < 3000; ++i) expected += (i ? "\nline " : "line ") + std::to_string(i);
    std::ofstream(root_.path() / "lines.txt", std::ios::binary) << expected << "\n";
    const auto outcome = run({hook(ShellText{"i=0; while [ $i -lt 3000 ]; do echo \"line $i\" >&2; i=$((i+1)); done; "
                                             "echo out; exit 2",
                                             "type lines.txt>&2& echo out& exit 2"})});
    ASSERT_TRUE(outcome.block_reason.has_value());
    EXPECT_EQ(*outcome.block_reason, expected);
    // The reason comes from stderr while stdout is still returned as the hook output.
    EXPECT_EQ(outcome.hook_output, "out\n");
}

}  // namespace
}  // namespace quor::settings
