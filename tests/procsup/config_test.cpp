/*
 * Checks the pure helpers of process support: nice values mapped to priority classes, creation
 * flags chosen from a base, nice value, console presence and new-group request, the display text
 * of each process error, the kill drain deadline read from the environment, and the request built
 * from a shell or argv command. A second part runs debug frame scopes on a fresh thread and checks
 * that thread's frame stack and the registry that keeps it. Each table-driven test loops over its
 * cases and tags a failing expectation with the input.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpers/fixtures.hpp"
#include "platform/process_request.hpp"
#include "procsup/creation_flags.hpp"
#include "procsup/native_process.hpp"
#include "procsup/process_error.hpp"

namespace quor::procsup {
namespace {

using quor::testing::ScopedEnv;

TEST(CreationFlags, NiceMapsToPriorityClass) {
    // The nice ranges split at 0, 1 to 14, 15 and up, -1 to -14, and -15 and below; an absent nice
    // and 0 both give 0, so no priority class is added.
    const std::vector<std::pair<std::optional<std::int32_t>, std::uint32_t>> cases = {
        {std::nullopt, 0},
        {0, 0},
        {1, platform::kBelowNormalPriorityClass},
        {14, platform::kBelowNormalPriorityClass},
        {15, platform::kIdlePriorityClass},
        {19, platform::kIdlePriorityClass},
        {-1, platform::kAboveNormalPriorityClass},
        {-14, platform::kAboveNormalPriorityClass},
        {-15, platform::kHighPriorityClass},
        {-20, platform::kHighPriorityClass},
    };
    // 999 only marks an absent nice in the failure message.
    for (const auto& [nice, klass] : cases) EXPECT_EQ(priority_class_for_nice(nice), klass) << nice.value_or(999);
}

TEST(CreationFlags, NoWindowOnlyWithoutConsoleAndWithoutConsoleFlags) {
    struct Case {
        std::optional<std::uint32_t> base;
        std::optional<std::int32_t> nice;
        bool has_console;
        bool new_group;
        std::uint32_t flags;
    };
    // Traced from the table: with no base and no console the result is 0x08000000. A given base is
    // kept as it is and gets no 0x08000000 added, even without a console. A nice value and a new
    // group each add their own bits by OR, so nice 15 with a new group and no base gives 0x40 |
    // 0x08000000 | 0x200.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, true, false, 0},
        {std::nullopt, std::nullopt, false, false, 0x08000000},
        {0x08000000, std::nullopt, true, false, 0x08000000},
        {0x10, std::nullopt, false, false, 0x10},
        {0x08, std::nullopt, false, false, 0x08},
        {0x08000000, std::nullopt, false, false, 0x08000000},
        {std::nullopt, 14, true, false, 0x4000},
        {std::nullopt, 15, false, true, 0x40 | 0x08000000 | 0x200},
        {0x10, -15, false, true, 0x10 | 0x80 | 0x200},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compute_creation_flags(c.base, c.nice, c.has_console, c.new_group), c.flags)
            << c.base.value_or(0) << " " << c.has_console;
}

TEST(ProcessError, DisplayTexts) {
    // Spawn and io errors append the OS text and code to their fixed prefix; the output limit
    // error names the byte count it was built with.
    const std::vector<std::pair<ProcessError, std::string>> cases = {
        {ProcessError::of(ProcessErrorKind::AlreadyStarted), "process already started"},
        {ProcessError::of(ProcessErrorKind::NotRunning), "process is not running"},
        {ProcessError::of(ProcessErrorKind::StdinUnavailable), "process stdin is not available"},
        {ProcessError::spawn(os_error_from_code(2)), "failed to spawn process: No such file or directory (os error 2)"},
        {ProcessError::io(os_error_from_code(32)), "failed to read process output: Broken pipe (os error 32)"},
        {ProcessError::of(ProcessErrorKind::TimedOut), "process timed out"},
        {ProcessError::output_limit(1048576), "captured process output exceeded the 1048576-byte limit"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(fmt_process_error(error), text);
    // Only checked to be non-empty; its exact text is not pinned here.
    EXPECT_FALSE(fmt_process_error(ProcessError::of(ProcessErrorKind::InsideAsyncRuntime)).empty());
}

TEST(KillDrainDeadline, ReadsMillisecondsOrFallsBackToTwoSeconds) {
    using std::chrono::milliseconds;
    // Surrounding whitespace is trimmed and one leading plus is allowed, so " 250 " gives 250 ms
    // and "\t+75\n" gives 75 ms. An unset, empty or blank value falls back to 2000 ms, as does a
    // minus, a doubled plus, a unit, a fraction, any other non-digit, or a number too large to
    // parse.
    const std::vector<std::pair<std::optional<std::string>, milliseconds>> cases = {
        {std::nullopt, milliseconds(2000)},
        {"0", milliseconds(0)},
        {" 250 ", milliseconds(250)},
        {"\t+75\n", milliseconds(75)},
        {"", milliseconds(2000)},
        {"   ", milliseconds(2000)},
        {"-5", milliseconds(2000)},
        {"abc", milliseconds(2000)},
        {"12ms", milliseconds(2000)},
        {"1.5", milliseconds(2000)},
        {"++5", milliseconds(2000)},
        {"99999999999999999999", milliseconds(2000)},
        {"\xff", milliseconds(2000)},
    };
    for (const auto& [value, drain] : cases) {
        ScopedEnv env("TASKMOTE_KILL_DRAIN_TIMEOUT_MS", value);
        // The deadline is now plus the drain, so it must lie between the clock read just before
        // and just after the call; bracketing it keeps the check independent of how long the call
        // takes.
        const auto before = std::chrono::steady_clock::now();
        const auto deadline = kill_drain_deadline();
        const auto after = std::chrono::steady_clock::now();
        EXPECT_GE(deadline, before + drain) << value.value_or("<unset>");
        EXPECT_LE(deadline, after + drain) << value.value_or("<unset>");
    }
}

TEST(BuildProcessRequest, ShellAndArgvForms) {
    ProcessConfig shell;
    shell.command = ProcessCommand::shell("echo 'a b'");
    shell.cwd = "/tmp";
    shell.env = std::vector<std::pair<std::string, std::string>>{{"K", "V"}};
    // A shell command becomes /bin/sh with -c and the whole text as one argument, so the quoting
    // inside it is left to the shell.
    const auto request = build_process_request(shell);
    EXPECT_EQ(request.program, "/bin/sh");
    ASSERT_EQ(request.args.size(), 2u);
    EXPECT_EQ(request.args[0].text, "-c");
    EXPECT_EQ(request.args[1].text, "echo 'a b'");
    EXPECT_EQ(request.cwd, std::filesystem::path("/tmp"));
    ASSERT_TRUE(request.env.has_value());
    EXPECT_EQ(request.env->size(), 1u);

    ProcessConfig argv;
    argv.command = ProcessCommand::argv({"git", "rev-parse", "--git-common-dir"});
    // An argv command takes its first word as the program and the rest as arguments, not marked
    // raw. With no env in the config the request carries none, while the shell case's one pair
    // gives a list of one.
    const auto built = build_process_request(argv);
    EXPECT_EQ(built.program, "git");
    ASSERT_EQ(built.args.size(), 2u);
    EXPECT_FALSE(built.args[0].raw);
    EXPECT_EQ(built.args[1].text, "--git-common-dir");
    EXPECT_FALSE(built.env.has_value());
}

}  // namespace
}  // namespace quor::procsup

#include <thread>

#include "procsup/debug_frames.hpp"

namespace quor::procsup {
namespace {

// Reads the calling thread's frame names by pushing a probe frame, which hands back this thread's
// stack, copying the names under the stack's mutex, then popping the probe. The probe's own name
// is dropped from the end because frames are pushed in order.
std::vector<std::string> frames_of_this_thread() {
    std::vector<std::string> names;
    auto stack = push_debug_frame("probe", __FILE__, __LINE__);
    {
        std::lock_guard lock(stack->mutex);
        for (const auto& frame : stack->frames) names.push_back(frame.function);
    }
    pop_debug_frame(stack);
    names.pop_back();  // the probe itself
    return names;
}

TEST(DebugFrames, ScopesPushAndPopAndTheRegistryKnowsTheThread) {
    // A new thread starts with no frames, so nothing pushed on the test's main thread can appear
    // in the expected lists.
    std::thread([] {
        EXPECT_TRUE(frames_of_this_thread().empty());
        {
            // Scopes push in construction order and pop as they are destroyed, so inside the block
            // the stack reads outer then inner, and it is empty after the block.
            DebugFrameScope outer("outer", __FILE__, __LINE__);
            DebugFrameScope inner("inner", __FILE__, __LINE__);
            EXPECT_EQ(frames_of_this_thread(), (std::vector<std::string>{"outer", "inner"}));
        }
        EXPECT_TRUE(frames_of_this_thread().empty());
        auto stack = push_debug_frame("x", "f.cpp", 7);
        pop_debug_frame(stack);
        pop_debug_frame(stack);  // popping an empty stack does nothing
        bool found = false;
        // The stack stays in the registry after all its frames are popped, so the snapshot still
        // holds the same stack object.
        for (const auto& [key, registered] : debug_frame_registry_snapshot()) found |= registered == stack;
        EXPECT_TRUE(found);
    }).join();
}

}  // namespace
}  // namespace quor::procsup
