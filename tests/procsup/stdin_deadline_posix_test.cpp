// Writing a child's standard input with a deadline.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpers/fixtures.hpp"
#include "helpers/process_checks.hpp"
#include "platform/pipe_errors.hpp"
#include "procsup/native_process.hpp"

namespace quor::procsup {
namespace {

using namespace std::chrono_literals;
using quor::testing::kPatience;
using quor::testing::test_child;

// Builds, without starting it, a process that runs the test child with the given steps as its
// arguments. Stdin is piped so the tests can write to it, and stdout is captured apart from
// stderr, so stream 0 yields the lines the child prints.
NativeProcess piped_child(std::vector<std::string> steps) {
    std::vector<std::string> argv{test_child()};
    for (auto& step : steps) argv.push_back(std::move(step));
    ProcessConfig config;
    config.command = ProcessCommand::argv(std::move(argv));
    config.capture = true;
    config.separate_stderr = true;
    config.stdin_mode = StdinMode::Piped;
    return NativeProcess(std::move(config));
}

TEST(StdinDeadline, AChildThatDoesNotReadRunsIntoTheDeadline) {
    const NativeProcess process = piped_child({"sleep:600000"});
    ASSERT_TRUE(process.start().has_value());
    // 4 << 20 is 4 MiB, far more than a pipe buffer holds, so once the buffer fills the write can
    // only end at the deadline.
    const std::string payload(4 << 20, 'x');
    const auto written = process.write_stdin_until(payload, std::chrono::steady_clock::now() + 200ms);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind, ProcessErrorKind::TimedOut);
    // A timed-out write leaves the child running, so it is killed at the end instead of waited
    // for.
    EXPECT_FALSE(process.has_exited());
    (void)process.kill();
}

TEST(StdinDeadline, AReadingChildGetsEverythingAndTheEndOfInput) {
    const NativeProcess process = piped_child({"cat"});
    ASSERT_TRUE(process.start().has_value());
    // The 1 << 20 byte line cannot go through in one write, so the expected lines show that every
    // piece arrives whole and in order.
    const std::string payload = "one\ntwo\n" + std::string(1 << 20, 'y') + "\n";
    ASSERT_TRUE(process.write_stdin_until(payload, std::chrono::steady_clock::now() + kPatience).has_value());
    std::vector<std::string> lines;
    // Reads until an outcome is not a line, which happens once cat sees end of input and exits.
    // This shows the completed write also closed stdin.
    for (;;) {
        auto outcome = process.read_stream_line(0, std::chrono::nanoseconds(kPatience));
        if (outcome.kind != ReadOutcome::Kind::Line) break;
        lines.push_back(outcome.line);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", std::string(1 << 20, 'y')}));
    EXPECT_EQ(process.wait(std::chrono::nanoseconds(kPatience)), 0);
    // Once the write has finished and closed the pipe, a further write reports StdinUnavailable.
    EXPECT_EQ(process.write_stdin_until("more", std::chrono::steady_clock::now()).error().kind,
              ProcessErrorKind::StdinUnavailable);
}

TEST(StdinDeadline, APastDeadlineStillWritesWhatFitsAtOnce) {
    const NativeProcess process = piped_child({"cat"});
    ASSERT_TRUE(process.start().has_value());
    // A deadline already one second past still lets a short payload through, because it fits in
    // the pipe at once.
    EXPECT_TRUE(process.write_stdin_until("small\n", std::chrono::steady_clock::now() - 1s).has_value());
    EXPECT_EQ(process.read_stream_line(0, std::chrono::nanoseconds(kPatience)).line, "small");
    EXPECT_EQ(process.wait(std::chrono::nanoseconds(kPatience)), 0);
}

TEST(StdinDeadline, AClosedInputIsABrokenPipe) {
    // The child closes its stdin, prints "closed" and stays alive, so the write later meets a pipe
    // with no reader.
    const NativeProcess process = piped_child({"close-stdin", "out:closed", "sleep:600000"});
    ASSERT_TRUE(process.start().has_value());
    // Waiting for "closed" makes sure the write comes after the close. An earlier write could land
    // in the buffer and succeed.
    ASSERT_EQ(process.read_stream_line(0, std::chrono::nanoseconds(kPatience)).line, "closed");
    const auto written = process.write_stdin_until(std::string(1 << 20, 'z'), std::chrono::steady_clock::now() + kPatience);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind, ProcessErrorKind::Io);
    EXPECT_TRUE(platform::is_broken_pipe(written.error().os)) << written.error().os.display();
    (void)process.kill();
}

TEST(StdinDeadline, NotStarted) {
    const NativeProcess process = piped_child({"cat"});
    // Before start() there is no pipe, so the write fails with NotRunning.
    EXPECT_EQ(process.write_stdin_until("x", std::chrono::steady_clock::now()).error().kind,
              ProcessErrorKind::NotRunning);
}

}  // namespace
}  // namespace quor::procsup
