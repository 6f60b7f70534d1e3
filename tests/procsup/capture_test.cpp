#include "procsup/capture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quor::procsup {
namespace {

using Lines = std::vector<std::string>;

struct SplitCase {
    std::vector<std::string> chunks;
    Lines lines;        // finished lines over all chunks
    std::string carry;  // left at the end
};

TEST(SplitOutputLines, CutsChunksIntoLines) {
    const std::vector<SplitCase> cases = {
        {{"a\r\nb\n\nc"}, {"a", "b"}, "c"},
        {{"\r\n"}, {}, ""},
        {{"x\ry\n"}, {"x\ry"}, ""},
        // A CR ending one chunk stays when its LF starts the next one.
        {{"a\r", "\nb\n"}, {"a\r", "b"}, ""},
        // A line split over chunks is carried, not lost.
        {{"par", "tial", " line\nnext"}, {"partial line"}, "next"},
        // A CR right after a line start in the chunk is the whole segment.
        {{"ab", "\r\n"}, {"ab"}, ""},
        {{"\n\n\n"}, {}, ""},
        {{"a\n\r\n\rb\n"}, {"a", "\rb"}, ""},
        {{"no end"}, {}, "no end"},
    };
    for (const auto& c : cases) {
        std::string carry;
        Lines lines;
        for (const auto& chunk : c.chunks)
            for (auto& line : split_output_lines(carry, chunk)) lines.push_back(line);
        EXPECT_EQ(lines, c.lines) << ::testing::PrintToString(c.chunks);
        EXPECT_EQ(carry, c.carry) << ::testing::PrintToString(c.chunks);
    }
}

TEST(AppendCaptureBytes, LimitCutsTheChunkAndStopsQueueing) {
    CaptureState state(true, 10, std::nullopt);
    // Three lines of 16 bytes in all, arriving as one chunk.
    EXPECT_FALSE(append_capture_bytes(state, 0, "aaaaa\nbbbbb\ncc\n\n"));
    EXPECT_EQ(state.raw_stdout, "aaaaa\nbbbb");
    EXPECT_TRUE(state.limit_exceeded.load());
    push_captured_lines(state, 1, {"late"});
    EXPECT_TRUE(state.stderr_lines.empty());
    EXPECT_FALSE(append_capture_bytes(state, 1, "x"));
    EXPECT_TRUE(state.raw_stderr.empty());
    EXPECT_TRUE(append_capture_bytes(state, 1, ""));
}

TEST(AppendCaptureBytes, BothStreamsShareTheLimit) {
    CaptureState state(true, 8, std::nullopt);
    EXPECT_TRUE(append_capture_bytes(state, 0, "1234"));
    EXPECT_TRUE(append_capture_bytes(state, 1, "567"));
    EXPECT_FALSE(append_capture_bytes(state, 1, "89"));
    EXPECT_EQ(state.raw_stdout, "1234");
    EXPECT_EQ(state.raw_stderr, "5678");
}

TEST(AppendCaptureBytes, WithoutALimitEverythingIsKept) {
    CaptureState state(true, std::nullopt, std::nullopt);
    EXPECT_TRUE(append_capture_bytes(state, 0, std::string(1 << 16, 'x')));
    EXPECT_FALSE(state.limit_exceeded.load());
    push_captured_lines(state, 0, {"a", "b"});
    EXPECT_EQ(state.stdout_lines.size(), 2u);
}

TEST(WaitCaptureThreadsUntil, DeadlineClosesBothStreams) {
    CaptureState state(true, std::nullopt, std::nullopt);
    EXPECT_FALSE(wait_capture_threads_until(state, std::chrono::steady_clock::now()));
    EXPECT_TRUE(state.stdout_closed && state.stderr_closed);
    EXPECT_TRUE(wait_capture_threads_until(state, std::chrono::steady_clock::now()));
    CaptureState off(false, std::nullopt, std::nullopt);
    EXPECT_TRUE(wait_capture_threads_until(off, std::chrono::steady_clock::now()));
}

}  // namespace
}  // namespace quor::procsup
