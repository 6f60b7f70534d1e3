// Reading the payload: time-outs, the 1 MiB stop, byte-order marks, invalid
// UTF-8 and odd standard inputs, through the real binary.

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "e2e/harness.hpp"
#include "helpers/test_os.hpp"
#include "base/os_error.hpp"

namespace quor::e2e {
namespace {

using Log = std::vector<std::string>;

TEST(Intake, StdinClosedAtOnce) {
    HookHome home;
    HookRun run;
    run.stdin_mode = StdinMode::WriteAndClose;
    const auto r = home.run(run);
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.log.size(), 4u);
    EXPECT_EQ(r.log[0], "raw_stdin_bytes=0");
    EXPECT_EQ(r.log[2], "rm_variable_resolution=unchanged");
    EXPECT_EQ(r.log[3], "allowed");
}

TEST(Intake, StdinNotOpenReadsAsEnd) {
    HookHome home;
    HookRun run;
    run.stdin_mode = StdinMode::Closed;
    const auto r = home.run(run);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.log.front(), "raw_stdin_bytes=0");
    EXPECT_EQ(r.log.back(), "allowed");
}

TEST(Intake, StdinThatIsADirectory) {
    HookHome home;
    HookRun run;
    run.stdin_mode = StdinMode::Directory;
    const auto r = home.run(run);
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.log.size(), 5u);
    EXPECT_EQ(r.log[0], "stdin_read_error mode=threaded error=" + os_error_text(test_os::error_codes().read_from_folder));
    EXPECT_EQ(r.log[1], "raw_stdin_bytes=0");
    EXPECT_EQ(r.log[4], "allowed");
}

TEST(Intake, NothingWrittenAndLeftOpenEndsAtTheDefaultDeadline) {
    HookHome home;
    HookRun run;
    run.stdin_mode = StdinMode::KeepOpen;
    const auto r = home.run(run);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.log.front(), "stdin_read_incomplete mode=threaded reason=deadline bytes=0");
    EXPECT_EQ(r.log.back(), "allowed");
    EXPECT_GE(r.elapsed.count(), 1900);
}

TEST(Intake, WholeObjectLeftOpenEndsIdle) {
    HookHome home;
    HookRun run;
    run.stdin_data = R"({"tool_name":"Bash","tool_input":{"command":"ls"}})";
    run.stdin_mode = StdinMode::KeepOpen;
    const auto r = home.run(run);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.log, (Log{"stdin_read_incomplete mode=threaded reason=idle bytes=50", "raw_stdin_bytes=50",
                          "tool_name=\"Bash\" cwd=" + quoted_form(home.path().string()) + " command=\"ls\"", "rm_variable_resolution=unchanged", "allowed"}));
}

TEST(Intake, TricklingWriterIsCutAtTheDeadline) {
    HookHome home;
    HookRun run;
    run.stdin_data = R"({"tool_name":"Bash","tool_input":{"command":"ls"}})";
    run.stdin_mode = StdinMode::Trickle;
    run.trickle_chunk = 4;
    run.trickle_interval = std::chrono::milliseconds(20);
    run.env = {{"QUOR_HOOK_STDIN_IDLE_TIMEOUT_SEC", "5"}, {"QUOR_HOOK_STDIN_DEADLINE_SEC", "0.4"}};
    const auto r = home.run(run);
    EXPECT_EQ(r.status, 0);
    ASSERT_FALSE(r.log.empty());
    EXPECT_TRUE(r.log[0].starts_with("stdin_read_incomplete mode=threaded reason=deadline bytes=")) << r.log[0];
}

// A JSON payload of exactly `size` bytes.
std::string payload_of_size(std::size_t size) {
    const std::string head = R"({"tool_name":"Bash","tool_input":{"command":"echo )";
    const std::string tail = R"("}})";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

TEST(Intake, OneMebibyteStopsTheRead) {
    HookHome home;
    const auto r = home.run(payload_of_size(1048576));
    EXPECT_EQ(r.status, 0);
    ASSERT_GE(r.log.size(), 2u);
    EXPECT_EQ(r.log[0], "stdin_read_incomplete mode=threaded reason=max_bytes bytes=1048576");
    EXPECT_EQ(r.log[1], "raw_stdin_bytes=1048576");
    EXPECT_EQ(r.log.back(), "allowed");
}

TEST(Intake, OneByteUnderTheStopIsComplete) {
    HookHome home;
    const auto r = home.run(payload_of_size(1048575));
    EXPECT_EQ(r.status, 0);
    ASSERT_GE(r.log.size(), 1u);
    EXPECT_EQ(r.log[0], "raw_stdin_bytes=1048575");
    EXPECT_EQ(r.log.back(), "allowed");
}

TEST(Intake, LeadingByteOrderMarksAreDropped) {
    HookHome home;
    const auto r = home.run("\xEF\xBB\xBF\xEF\xBB\xBF{}");
    EXPECT_EQ(r.log.front(), "raw_stdin_bytes=2");
    EXPECT_EQ(r.log.back(), "allowed");
}

TEST(Intake, InvalidUtf8BecomesReplacementCharacters) {
    HookHome home;
    // \xFF is one invalid byte; \xE2\x82 is one truncated sequence.
    const auto r = home.run("{\"tool_name\":\"B\xFF\xE2\x82sh\",\"tool_input\":\"ls\"}");
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.log.size(), 4u);
    EXPECT_TRUE(r.log[1].starts_with("tool_name=\"B\xEF\xBF\xBD\xEF\xBF\xBDsh\"")) << r.log[1];
}

TEST(Intake, HalfAByteOrderMarkStays) {
    HookHome home;
    const auto r = home.run("\xEF\xBB{}");
    // One replacement character (3 bytes) then "{}": not JSON.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.log.front(), "raw_stdin_bytes=5");
    EXPECT_TRUE(r.log[1].starts_with("json_decode_error: ")) << r.log[1];
}

}  // namespace
}  // namespace quor::e2e
