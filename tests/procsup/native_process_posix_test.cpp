/*
 * Tests NativeProcess on POSIX end to end: starting a test child or a shell command, reading
 * captured output line by line from either stream or through the combined view, writing standard
 * input, waiting with and without a timeout, killing, and dropping the object. The test child
 * follows steps given as arguments, such as writing lines, exiting with a code, waiting for a
 * marker file or forking grandchildren, so each test controls when output appears and when the
 * child ends. ScopedEnv sets the kill drain timeout or the child pid log path for single tests.
 * drain_stream reads one stream to its end and fails on a timeout.
 */
#include "procsup/native_process.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "helpers/hex.hpp"
#include "helpers/process_checks.hpp"

// Registers the check for leftover processes at the end of the program, which a later test counts
// on.
QUOR_REGISTER_NO_LEFTOVER_CHECK();

namespace quor::procsup {
namespace {

using namespace std::chrono_literals;
using quor::testing::eventually;
using quor::testing::kPatience;
using quor::testing::to_hex;
using quor::testing::process_alive;
using quor::testing::read_pid_file;
using quor::testing::ScopedEnv;
using quor::testing::TempDir;
using quor::testing::test_child;
using quor::testing::touch;

constexpr auto kLong = std::chrono::nanoseconds(kPatience);

// Defaults: output captured, standard error kept apart, standard input on the null device; the
// same creation flags value is set for every test here.
ProcessConfig child_config(std::vector<std::string> steps, bool capture = true, bool separate = true,
                           StdinMode stdin_mode = StdinMode::Null) {
    std::vector<std::string> argv{test_child()};
    for (auto& step : steps) argv.push_back(std::move(step));
    ProcessConfig config;
    config.command = ProcessCommand::argv(std::move(argv));
    config.creation_flags = 0x08000000;
    config.capture = capture;
    config.separate_stderr = separate;
    config.stdin_mode = stdin_mode;
    return config;
}

// Every line of one stream until its end.
std::vector<std::string> drain_stream(const NativeProcess& process, std::uint8_t stream) {
    std::vector<std::string> lines;
    for (;;) {
        auto outcome = process.read_stream_line(stream, kLong);
        if (outcome.kind != ReadOutcome::Kind::Line) {
            EXPECT_EQ(outcome.kind, ReadOutcome::Kind::Eof);
            return lines;
        }
        lines.push_back(outcome.line);
    }
}

// Before start, every operation that needs the child reports NotRunning, and has_exited is simply
// false.
TEST(NativeProcess, OperationsBeforeStartReportNotRunning) {
    NativeProcess process(child_config({}));
    EXPECT_EQ(process.kill().error().kind, ProcessErrorKind::NotRunning);
    EXPECT_EQ(process.wait(std::nullopt).error().kind, ProcessErrorKind::NotRunning);
    EXPECT_EQ(process.write_stdin("x").error().kind, ProcessErrorKind::NotRunning);
    EXPECT_FALSE(process.has_exited());
}

TEST(NativeProcess, RunsAndReportsTheExitCode) {
    NativeProcess process(child_config({"out:hello", "err:oops", "exit:7"}));
    ASSERT_TRUE(process.start().has_value());
    // With the streams kept apart, stream 0 is standard output and stream 1 standard error.
    EXPECT_EQ(drain_stream(process, 0), std::vector<std::string>{"hello"});
    EXPECT_EQ(drain_stream(process, 1), std::vector<std::string>{"oops"});
    auto code = process.wait(kLong);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 7);
    EXPECT_TRUE(process.has_exited());
}

TEST(NativeProcess, ShellCommandRunsThroughTheInterpreter) {
    ProcessConfig config = child_config({});
    // With separate_stderr off, both lines come through stream 0 in an order the test does not
    // rely on, hence the multiset.
    config.command = ProcessCommand::shell("echo one; echo two >&2; exit 3");
    config.separate_stderr = false;
    NativeProcess process(config);
    ASSERT_TRUE(process.start().has_value());
    std::multiset<std::string> seen;
    for (;;) {
        auto outcome = process.read_combined(kLong);
        if (outcome.kind != ReadOutcome::Kind::Line) {
            EXPECT_EQ(outcome.kind, ReadOutcome::Kind::Eof);
            break;
        }
        EXPECT_EQ(outcome.stream, 0);  // standard error joins stream 0
        seen.insert(outcome.line);
    }
    EXPECT_EQ(seen, (std::multiset<std::string>{"one", "two"}));
    EXPECT_EQ(process.wait(kLong).value(), 3);
}

// The started state sticks even after the child has exited, so a second start still fails with
// AlreadyStarted.
TEST(NativeProcess, StartTwiceIsAlreadyStartedAlsoAfterExit) {
    NativeProcess process(child_config({"exit:0"}));
    ASSERT_TRUE(process.start().has_value());
    EXPECT_EQ(process.start().error().kind, ProcessErrorKind::AlreadyStarted);
    ASSERT_EQ(process.wait(kLong).value(), 0);
    auto again = process.start();
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(fmt_process_error(again.error()), "process already started");
}

// A spawn failure leaves the object unstarted: the error carries the OS code, and a wait
// afterwards reports NotRunning.
TEST(NativeProcess, SpawnFailuresCarryTheSystemError) {
    ProcessConfig missing;
    missing.command = ProcessCommand::argv({"quor-no-such-program-anywhere"});
    missing.capture = true;
    NativeProcess process(missing);
    auto started = process.start();
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(fmt_process_error(started.error()), "failed to spawn process: No such file or directory (os error 2)");
    EXPECT_EQ(process.wait(std::nullopt).error().kind, ProcessErrorKind::NotRunning);
}

// The first start fails with os code 2 because the working directory does not exist yet. The
// second start builds its request anew from the config, so it sees the directory created in
// between.
TEST(NativeProcess, FailedStartCanBeFollowedByAnotherBuiltAfresh) {
    TempDir dir;
    ProcessConfig config = child_config({"print-cwd"});
    config.cwd = dir / "later";
    NativeProcess process(config);
    auto first = process.start();
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error().kind, ProcessErrorKind::Spawn);
    EXPECT_EQ(first.error().os.code, 2);
    std::filesystem::create_directory(dir / "later");
    ASSERT_TRUE(process.start().has_value());
    EXPECT_EQ(drain_stream(process, 0), std::vector<std::string>{(dir / "later").string()});
    EXPECT_EQ(process.wait(kLong).value(), 0);
}

// Without capture, every read reports Eof at once, and capture completion holds even with a
// deadline of now.
TEST(NativeProcess, WithoutCaptureReadsEndAtOnce) {
    NativeProcess process(child_config({"exit:4"}, /*capture=*/false));
    ASSERT_TRUE(process.start().has_value());
    EXPECT_EQ(process.read_stream_line(0, std::nullopt).kind, ReadOutcome::Kind::Eof);
    EXPECT_EQ(process.read_stream_line(1, std::nullopt).kind, ReadOutcome::Kind::Eof);
    EXPECT_EQ(process.read_combined(std::nullopt).kind, ReadOutcome::Kind::Eof);
    EXPECT_TRUE(process.wait_for_capture_completion_with_deadline(std::chrono::steady_clock::now()));
    EXPECT_EQ(process.wait(kLong).value(), 4);
}

TEST(NativeProcess, ZeroTimeoutWaitLeavesTheChildRunning) {
    TempDir dir;
    NativeProcess process(child_config({"wait-file:" + (dir / "go").string(), "exit:9"}));
    ASSERT_TRUE(process.start().has_value());
    // A zero timeout checks once and returns TimedOut without killing the child, which later
    // finishes with its own code 9.
    auto first = process.wait(std::chrono::nanoseconds(0));
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(fmt_process_error(first.error()), "process timed out");
    EXPECT_FALSE(process.has_exited());
    touch(dir / "go");
    EXPECT_EQ(process.wait(std::nullopt).value(), 9);
}

TEST(NativeProcess, KillMakesWaitReturnOne) {
    NativeProcess process(child_config({"out:up", "sleep:600000"}));
    ASSERT_TRUE(process.start().has_value());
    ASSERT_EQ(process.read_stream_line(0, kLong).line, "up");
    // After kill, has_exited is true at once and wait returns 1. A second kill succeeds with
    // nothing left to end, and the code stays 1.
    ASSERT_TRUE(process.kill().has_value());
    EXPECT_TRUE(process.has_exited());
    EXPECT_EQ(process.wait(std::nullopt).value(), 1);
    EXPECT_TRUE(process.kill().has_value());  // nothing new to end
    EXPECT_EQ(process.wait(std::nullopt).value(), 1);
}

// The child exits 5 on its own before kill; kill still succeeds, the code stays 5, and exactly one
// Exited event follows Started.
TEST(NativeProcess, KillAfterOwnExitKeepsTheOwnCodeAndReportsOneExit) {
    auto [sender, receiver] = Channel<ProcessEvent>::make();
    std::optional<NativeProcess> process;
    process.emplace(child_config({"exit:5"}), ProcessEventSink{sender, {kChildEvents}}, std::nullopt, std::nullopt);
    sender.close();
    ASSERT_TRUE(process->start().has_value());
    // Polls until the child is seen to have ended, so kill comes strictly after the exit.
    ASSERT_TRUE(eventually([&] { return process->has_exited(); }));
    ASSERT_TRUE(process->kill().has_value());
    EXPECT_EQ(process->wait(std::nullopt).value(), 5);
    const std::uint32_t pid = *process->pid();
    // Once the object is dropped every sender is gone: the events until the
    // channel ends are all there were, and nothing follows the one exit.
    process.reset();
    std::vector<ProcessEvent> events;
    std::optional<ProcessEvent> event;
    RecvStatus status;
    // Reads until the channel stops giving values; after the reset, the only acceptable ending is
    // Disconnected.
    while ((status = receiver.recv_until(std::chrono::steady_clock::now() + kPatience, event)) == RecvStatus::Value)
        events.push_back(*event);
    EXPECT_EQ(status, RecvStatus::Disconnected);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event, ProcessEventKind::Started);
    EXPECT_EQ(events[1].event, ProcessEventKind::Exited);
    EXPECT_EQ(events[1].exit_code, 5);
    EXPECT_EQ(events[0].pid, pid);
    // The timestamp is in milliseconds and is only checked against a fixed lower bound.
    EXPECT_GT(events[1].timestamp_ms, static_cast<unsigned __int128>(1'600'000'000'000ULL));
}

TEST(NativeProcess, ChildKilledBySignalReportsOneHundredTwentyEightPlusTheSignal) {
    NativeProcess process(child_config({"signal:9"}));
    ASSERT_TRUE(process.start().has_value());
    // A child ended by signal 9 waits as 128 + 9 = 137.
    EXPECT_EQ(process.wait(kLong).value(), 137);
}

TEST(NativeProcess, LinesAreCutAtLineFeedsWithoutEmptyOnes) {
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    };
    // Lines end at a line feed, and a carriage return just before it is dropped. Empty lines are
    // skipped, and a last line without a line feed is still given, so "a\r\nb\n\nc" gives a, b, c.
    // A lone carriage return inside a line stays, and other bytes pass through unchanged.
    const std::vector<Case> cases = {
        {"a\r\nb\n\nc", {"a", "b", "c"}},
        {"\r\n", {}},
        {"x\ry\n", {"x\ry"}},
        {"\xff\xfe\n", {"\xff\xfe"}},
    };
    for (const auto& c : cases) {
        // The bytes go hex-encoded as a step argument, so any byte reaches the child unchanged.
        NativeProcess process(child_config({"rawout:" + to_hex(c.bytes)}));
        ASSERT_TRUE(process.start().has_value());
        EXPECT_EQ(drain_stream(process, 0), c.lines) << to_hex(c.bytes);
        EXPECT_EQ(process.wait(kLong).value(), 0);
    }
}

// With standard error joined to stream 0, stream 1 is at its end at once, and stream 0 ends only
// after both pipes close.
TEST(NativeProcess, StreamOneIsAtEndAtOnceWhenStandardErrorJoinsStreamZero) {
    TempDir dir;
    NativeProcess process(
        child_config({"out:o1", "err:e1", "wait-file:" + (dir / "go").string(), "err:e2"}, true, /*separate=*/false));
    ASSERT_TRUE(process.start().has_value());
    EXPECT_EQ(process.read_stream_line(1, std::nullopt).kind, ReadOutcome::Kind::Eof);
    std::multiset<std::string> first;
    for (int i = 0; i < 2; ++i) first.insert(process.read_stream_line(0, kLong).line);
    EXPECT_EQ(first, (std::multiset<std::string>{"o1", "e1"}));
    // Standard output may end first; stream 0 waits for both pipes.
    EXPECT_EQ(process.read_stream_line(0, std::chrono::milliseconds(100)).kind, ReadOutcome::Kind::Timeout);
    quor::testing::touch(dir / "go");
    EXPECT_EQ(drain_stream(process, 0), std::vector<std::string>{"e2"});
    EXPECT_EQ(process.wait(kLong).value(), 0);
}

// With the streams kept apart, each ends on its own: the shell closes standard output after o1, so
// stream 0 reaches Eof while stream 1 still waits for e2.
TEST(NativeProcess, SeparateStreamZeroCanEndWhileStreamOneGoesOn) {
    TempDir dir;
    // Standard output closed early: the shell closes it and goes on on stderr.
    ProcessConfig config = child_config({});
    config.command = ProcessCommand::shell("echo o1; exec 1>&-; echo e1 >&2; while [ ! -e '" +
                                           (dir / "go").string() + "' ]; do sleep 0.01; done; echo e2 >&2");
    NativeProcess shell(config);
    ASSERT_TRUE(shell.start().has_value());
    EXPECT_EQ(drain_stream(shell, 0), std::vector<std::string>{"o1"});
    EXPECT_EQ(shell.read_stream_line(1, kLong).line, "e1");
    // A zero timeout on the still-open stream 1 gives Timeout, not Eof.
    EXPECT_EQ(shell.read_stream_line(1, std::chrono::nanoseconds(0)).kind, ReadOutcome::Kind::Timeout);
    touch(dir / "go");
    EXPECT_EQ(drain_stream(shell, 1), std::vector<std::string>{"e2"});
    EXPECT_EQ(shell.wait(kLong).value(), 0);
}

// A zero-timeout read returns a queued line, Timeout while the stream is open and empty, or Eof
// once it has ended.
TEST(NativeProcess, ZeroTimeoutReadReturnsAQueuedLineOrTimeoutOrEnd) {
    TempDir dir;
    NativeProcess process(child_config({"out:first", "wait-file:" + (dir / "go").string()}));
    ASSERT_TRUE(process.start().has_value());
    ReadOutcome queued;
    // Retried until the line has come through the pipe; an Eof before it fails the test.
    ASSERT_TRUE(eventually([&] {
        queued = process.read_stream_line(0, std::chrono::nanoseconds(0));
        EXPECT_NE(queued.kind, ReadOutcome::Kind::Eof);
        return queued.kind != ReadOutcome::Kind::Timeout;
    }));
    EXPECT_EQ(queued.kind, ReadOutcome::Kind::Line);
    EXPECT_EQ(queued.line, "first");
    EXPECT_EQ(process.read_stream_line(0, std::chrono::nanoseconds(0)).kind, ReadOutcome::Kind::Timeout);
    touch(dir / "go");
    ASSERT_EQ(process.wait(kLong).value(), 0);
    // After wait the stream has ended, so a zero-timeout read gives Eof rather than Timeout.
    EXPECT_EQ(process.read_stream_line(0, std::chrono::nanoseconds(0)).kind, ReadOutcome::Kind::Eof);
    EXPECT_EQ(process.read_combined(std::chrono::nanoseconds(0)).kind, ReadOutcome::Kind::Eof);
}

// Both views take from the same queue: a line read through one is gone from the other, so a, b and
// c are each read exactly once.
TEST(NativeProcess, ALineIsTakenOnceThroughEitherView) {
    TempDir dir;
    NativeProcess process(child_config({"out:a", "out:b", "out:c"}));
    ASSERT_TRUE(process.start().has_value());
    ASSERT_EQ(process.wait(kLong).value(), 0);
    EXPECT_EQ(process.read_stream_line(0, kLong).line, "a");
    auto combined = process.read_combined(kLong);
    EXPECT_EQ(combined.line, "b");
    EXPECT_EQ(combined.stream, 0);
    EXPECT_EQ(process.read_stream_line(0, kLong).line, "c");
    EXPECT_EQ(process.read_combined(kLong).kind, ReadOutcome::Kind::Eof);
}

TEST(NativeProcess, CombinedViewKeepsArrivalOrderAndStreamNumbers) {
    TempDir dir;
    // Each line is written only after the previous one was read, so the
    // arrival order is known.
    std::vector<std::string> steps;
    // Line i is followed by a wait for marker file i, which is touched only after the test reads
    // line i, so arrival is a, b, c, d on streams 0, 1, 1, 0.
    const std::vector<std::pair<std::string, int>> plan = {{"a", 0}, {"b", 1}, {"c", 1}, {"d", 0}};
    for (std::size_t i = 0; i < plan.size(); ++i) {
        steps.push_back((plan[i].second == 0 ? "out:" : "err:") + plan[i].first);
        steps.push_back("wait-file:" + (dir / std::to_string(i)).string());
    }
    NativeProcess process(child_config(steps));
    ASSERT_TRUE(process.start().has_value());
    for (std::size_t i = 0; i < plan.size(); ++i) {
        auto outcome = process.read_combined(kLong);
        ASSERT_EQ(outcome.kind, ReadOutcome::Kind::Line);
        EXPECT_EQ(outcome.line, plan[i].first);
        EXPECT_EQ(outcome.stream, plan[i].second);
        touch(dir / std::to_string(i));
    }
    EXPECT_EQ(process.read_combined(kLong).kind, ReadOutcome::Kind::Eof);
    EXPECT_EQ(process.wait(kLong).value(), 0);
}

// The first write sends the data and closes standard input: the second write fails with
// StdinUnavailable, and the cat step sees the end of input and exits 0.
TEST(NativeProcess, WriteStdinFeedsTheChildOnce) {
    NativeProcess process(child_config({"cat"}, true, true, StdinMode::Piped));
    ASSERT_TRUE(process.start().has_value());
    ASSERT_TRUE(process.write_stdin("hello\nworld").has_value());
    auto second = process.write_stdin("again");
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(fmt_process_error(second.error()), "process stdin is not available");
    EXPECT_EQ(drain_stream(process, 0), (std::vector<std::string>{"hello", "world"}));
    EXPECT_EQ(process.wait(kLong).value(), 0);
}

TEST(NativeProcess, WriteStdinWithoutAPipeIsUnavailable) {
    NativeProcess process(child_config({"exit:0"}, true, true, StdinMode::Null));
    ASSERT_TRUE(process.start().has_value());
    EXPECT_EQ(process.write_stdin("x").error().kind, ProcessErrorKind::StdinUnavailable);
    EXPECT_EQ(process.wait(kLong).value(), 0);
}

TEST(NativeProcess, WriteStdinToAChildThatClosedItsInputIsAnIoErrorAndKeepsTheHandle) {
    TempDir dir;
    NativeProcess process(
        child_config({"close-stdin", "out:closed", "wait-file:" + (dir / "go").string()}, true, true, StdinMode::Piped));
    ASSERT_TRUE(process.start().has_value());
    ASSERT_EQ(process.read_stream_line(0, kLong).line, "closed");
    // The write meets a closed pipe and comes back as an Io error carrying os error 32, under the
    // io error's fixed prefix.
    auto written = process.write_stdin("payload");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(fmt_process_error(written.error()), "failed to read process output: Broken pipe (os error 32)");
    // The handle stays: a second try meets the same broken pipe.
    EXPECT_EQ(process.write_stdin("payload").error().kind, ProcessErrorKind::Io);
    touch(dir / "go");
    EXPECT_EQ(process.wait(kLong).value(), 0);
}

TEST(NativeProcess, LargeInputReachesAChildThatReadsIt) {
    NativeProcess process(child_config({"cat"}, true, true, StdinMode::Piped));
    ASSERT_TRUE(process.start().has_value());
    std::string payload;
    // 20000 lines, more than a pipe buffer commonly holds, so the write can only finish while a
    // reader keeps taking the child's output.
    for (int i = 0; i < 20000; ++i) payload += "line " + std::to_string(i) + "\n";
    // The child's output must be read while writing, or both sides block.
    std::vector<std::string> lines;
    std::thread reader([&] { lines = drain_stream(process, 0); });
    ASSERT_TRUE(process.write_stdin(payload).has_value());
    reader.join();
    ASSERT_EQ(lines.size(), 20000u);
    EXPECT_EQ(lines.back(), "line 19999");
    EXPECT_EQ(process.wait(kLong).value(), 0);
}

TEST(NativeProcess, OutputLimitStopsQueueingOnBothStreams) {
    TempDir dir;
    // The limit is 10 bytes: "aaaaa\n" is 6 and "bbbb" brings it to 10, so capture keeps exactly
    // those bytes and stops. The standard error line written later keeps nothing.
    NativeProcess process(
        child_config({"rawout:" + to_hex("aaaaa\nbbbbb\ncc\n\n"), "wait-file:" + (dir / "go").string(), "err:late"}),
        std::nullopt, 10, std::nullopt);
    ASSERT_TRUE(process.start().has_value());
    ASSERT_TRUE(eventually([&] { return process.capture_state().limit_exceeded.load(); }));
    touch(dir / "go");
    ASSERT_EQ(process.wait(kLong).value(), 0);
    // Once the limit has been passed, both streams read as ended at once; even the complete line
    // aaaaa is not handed out.
    EXPECT_EQ(process.read_stream_line(0, kLong).kind, ReadOutcome::Kind::Eof);
    EXPECT_EQ(process.read_stream_line(1, kLong).kind, ReadOutcome::Kind::Eof);
    EXPECT_EQ(process.capture_state().raw_stdout, "aaaaa\nbbbb");
    EXPECT_EQ(process.capture_state().raw_stderr, "");
}

TEST(NativeProcess, FloodingChildIsReadToItsEnd) {
    // 200000 flood lines plus "done" gives 200001, all read although the child writes faster than
    // the test takes them.
    NativeProcess process(child_config({"flood:200000", "out:done"}));
    ASSERT_TRUE(process.start().has_value());
    std::size_t count = 0;
    std::string last;
    for (;;) {
        auto outcome = process.read_stream_line(0, kLong);
        if (outcome.kind != ReadOutcome::Kind::Line) {
            EXPECT_EQ(outcome.kind, ReadOutcome::Kind::Eof);
            break;
        }
        ++count;
        last = outcome.line;
    }
    EXPECT_EQ(count, 200001u);
    EXPECT_EQ(last, "done");
    EXPECT_EQ(process.wait(kLong).value(), 0);
}

TEST(NativeProcess, DrainEndsAtTheDeadlineWhenAGrandchildHoldsThePipe) {
    TempDir dir;
    // A drain deadline of 200 ms, given with whitespace that the parser trims.
    ScopedEnv drain("TASKMOTE_KILL_DRAIN_TIMEOUT_MS", " 200 ");
    int grandchild = 0;
    {
        // The grandchild keeps the output pipes open after the child exits, so end of file would
        // never come from the pipes alone.
        NativeProcess process(child_config({"holding-grandchild:" + (dir / "gc").string(), "out:bye", "exit:2"}));
        ASSERT_TRUE(process.start().has_value());
        grandchild = *read_pid_file(dir / "gc");
        EXPECT_EQ(process.read_stream_line(0, kLong).line, "bye");
        EXPECT_EQ(process.wait(kLong).value(), 2);
        // The pipes are still open in the grandchild, yet the readers see the end.
        EXPECT_EQ(drain_stream(process, 0), std::vector<std::string>{});
        EXPECT_EQ(drain_stream(process, 1), std::vector<std::string>{});
        EXPECT_TRUE(process.capture_state().stdout_closed && process.capture_state().stderr_closed);
        EXPECT_TRUE(process_alive(grandchild));
    }
    // Releasing the object after the child's exit ends what is left in the job.
    EXPECT_TRUE(eventually([&] { return !process_alive(grandchild); }));
}

// With a zero drain, wait does not hold for capture that cannot finish; the combined read then
// reports Eof at once, and kill still succeeds.
TEST(NativeProcess, ZeroDrainLetsWaitCancelUnreadCaptureAtOnce) {
    TempDir dir;
    ScopedEnv drain("TASKMOTE_KILL_DRAIN_TIMEOUT_MS", "0");
    NativeProcess process(child_config({"holding-grandchild:" + (dir / "gc").string(), "exit:0"}));
    ASSERT_TRUE(process.start().has_value());
    ASSERT_TRUE(read_pid_file(dir / "gc").has_value());
    EXPECT_EQ(process.wait(kLong).value(), 0);
    EXPECT_EQ(process.read_combined(kLong).kind, ReadOutcome::Kind::Eof);
    ASSERT_TRUE(process.kill().has_value());
}

// Each start appends the child's pid and a line feed to the log named by the variable, so two
// starts give two lines in order.
TEST(NativeProcess, ChildPidLogGetsOneLinePerStart) {
    TempDir dir;
    ScopedEnv log("TASKMOTE_CHILD_PID_LOG_PATH", (dir / "pids.log").string());
    std::string expected;
    for (int i = 0; i < 2; ++i) {
        NativeProcess process(child_config({"exit:0"}));
        ASSERT_TRUE(process.start().has_value());
        expected += std::to_string(*process.pid()) + "\n";
        EXPECT_EQ(process.wait(kLong).value(), 0);
    }
    std::ifstream in(dir / "pids.log");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, expected);
}

TEST(NativeProcess, ChildWhosePidCannotBeLoggedIsKilledNotLeftRunning) {
    TempDir dir;
    // An empty path cannot be opened, so logging the pid fails. Start then reports a Spawn error
    // with os code 2, and the child is killed rather than left running.
    ScopedEnv log("TASKMOTE_CHILD_PID_LOG_PATH", std::string());
    NativeProcess process(child_config({"pidfile:" + (dir / "child").string(),
                                        "setsid-grandchild:" + (dir / "gc").string(), "sleep:600000"}));
    auto started = process.start();
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().kind, ProcessErrorKind::Spawn);
    EXPECT_EQ(started.error().os.code, 2);
    // Whatever the child got to start before it was killed ends as well.
    // The child has ended by now: what it wrote is there. (A grandchild
    // that has not written its file yet would be found by the check for
    // leftover processes at the end of the program.)
    const auto child = read_pid_file(dir / "child", 0ms);
    if (child) {
        EXPECT_FALSE(process_alive(*child));
    }
    const auto grandchild = read_pid_file(dir / "gc", 0ms);
    if (grandchild) {
        EXPECT_TRUE(eventually([&] { return !process_alive(*grandchild); }));
    }
}

TEST(NativeProcess, DroppingTheObjectClosesStdinAndNeverKillsTheChild) {
    TempDir dir;
    {
        // Without capture and with standard input piped, dropping the object closes the pipe. cat
        // reads to the end, then the pidfile step runs, which shows the child finished on its own.
        NativeProcess process(child_config({"cat", "pidfile:" + (dir / "done").string()}, false, false, StdinMode::Piped));
        ASSERT_TRUE(process.start().has_value());
    }
    // The child saw the end of its input and finished on its own.
    EXPECT_TRUE(read_pid_file(dir / "done").has_value());
}

// Three readers share the combined view while a fourth thread waits; across all of them every line
// is taken exactly once, 20000 in total.
TEST(NativeProcess, CallersOnSeveralThreadsAtOnce) {
    NativeProcess process(child_config({"flood:20000", "exit:3"}, true, false));
    ASSERT_TRUE(process.start().has_value());
    std::atomic<int> lines{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
        readers.emplace_back([&] {
            while (process.read_combined(kLong).kind == ReadOutcome::Kind::Line) ++lines;
        });
    std::thread waiter([&] { EXPECT_EQ(process.wait(kLong).value(), 3); });
    for (auto& t : readers) t.join();
    waiter.join();
    EXPECT_EQ(lines.load(), 20000);
}

}  // namespace
}  // namespace quor::procsup

namespace quor::procsup {
namespace {

TEST(NativeProcess, PreparedCommandIsTakenOnceAndUnchanged) {
    TempDir dir;
    ProcessConfig config = child_config({"print-cwd"});
    config.cwd = dir.path();
    PreparedCommand failing;
    failing.program = (dir / "absent-program").string();
    // The prepared command names a missing program, so the first start fails with os code 2 and
    // uses the prepared command up.
    auto process = NativeProcess::new_with_options(config, std::nullopt, std::nullopt, failing);
    auto first = process.start();
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error().os.code, 2);
    // The prepared command is used up: the next start builds from the config.
    ASSERT_TRUE(process.start().has_value());
    EXPECT_EQ(drain_stream(process, 0), std::vector<std::string>{dir.path().string()});
    EXPECT_EQ(process.wait(kLong).value(), 0);

    PreparedCommand prepared;
    prepared.program = test_child();
    // A prepared command runs exactly as given, its program and arguments only. Neither the
    // config's working directory nor its environment is applied to it.
    prepared.args = {{"print-cwd"}, {"print-env:QUOR_ONLY_IN_CONFIG"}};
    ProcessConfig other = config;
    other.env = std::vector<std::pair<std::string, std::string>>{{"QUOR_ONLY_IN_CONFIG", "1"}};
    auto unchanged = NativeProcess::new_with_options(other, std::nullopt, std::nullopt, prepared);
    ASSERT_TRUE(unchanged.start().has_value());
    const auto lines = drain_stream(unchanged, 0);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0], dir.path().string());  // the config's directory is not applied
    EXPECT_EQ(lines[1], "<unset>");            // nor its environment
    EXPECT_EQ(unchanged.wait(kLong).value(), 0);
}

}  // namespace
}  // namespace quor::procsup
