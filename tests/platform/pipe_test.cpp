// Pipes between threads of this program: reads after a cancel, a write
// bounded while the reader takes nothing, a write after the reader has
// gone, and the end of the stream once the writer has gone. (A read that is
// waiting when another thread cancels it: pipe_posix_test.cpp.)

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "helpers/test_os.hpp"
#include "platform/child_process.hpp"
#include "platform/pipe_errors.hpp"

namespace quor::platform {
namespace {

using namespace std::chrono_literals;

// A cancelled pipe fails every read from then on, with bytes waiting too;
// a copy of the canceller cancels the same pipe.
TEST(Pipe, CancelEndsEveryLaterRead) {
    auto pipe = create_pipe();
    ASSERT_TRUE(pipe.has_value());
    auto& [reader, writer] = *pipe;
    const PipeReadCanceller canceller = reader.canceller();
    const PipeReadCanceller copy = canceller;
    copy.cancel();
    char buf[16];
    auto first = reader.read(buf);
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error().code, test_os::error_codes().pipe_read_cancelled);
    ASSERT_TRUE(writer.write_all("x", 1s).has_value());
    auto second = reader.read(buf);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().code, test_os::error_codes().pipe_read_cancelled);
}

TEST(Pipe, WriteGivesUpWhenTheReaderTakesNothing) {
    auto pipe = create_pipe();
    ASSERT_TRUE(pipe.has_value());
    auto& [reader, writer] = *pipe;
    const std::string big(1 << 20, 'x');
    auto written = writer.write_all(big, 200ms);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().code, test_os::error_codes().pipe_write_timed_out);
}

TEST(Pipe, WriteToAClosedReaderIsABrokenPipe) {
    auto pipe = create_pipe();
    ASSERT_TRUE(pipe.has_value());
    auto& [reader, writer] = *pipe;
    reader.close();
    auto written = writer.write_all("x", 1s);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().code, test_os::error_codes().pipe_reader_closed);
    EXPECT_TRUE(is_broken_pipe(written.error()));
}

// What was written before the writer closed is read, then the end (0).
TEST(Pipe, BytesThenTheEndOnceTheWriterIsClosed) {
    auto pipe = create_pipe();
    ASSERT_TRUE(pipe.has_value());
    auto& [reader, writer] = *pipe;
    ASSERT_TRUE(writer.write_all("abc", 1s).has_value());
    writer.close();
    EXPECT_FALSE(writer.is_open());
    std::string got;
    char buf[2];
    for (;;) {
        auto n = reader.read(buf);
        ASSERT_TRUE(n.has_value()) << n.error().display();
        if (*n == 0) break;
        got.append(buf, *n);
    }
    EXPECT_EQ(got, "abc");
}

}  // namespace
}  // namespace quor::platform
