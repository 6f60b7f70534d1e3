// Pipes between threads of this program: a read another thread cancels, a
// write bounded while the reader takes nothing, a write after the reader
// has gone, and the end of the stream once the writer has gone.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "helpers/test_os.hpp"
#include "platform/child_process.hpp"
#include "platform/pipe_errors.hpp"

namespace quor::platform {
namespace {

using namespace std::chrono_literals;

TEST(Pipe, CancelEndsAPendingReadAndEveryLaterOne) {
    auto pipe = create_pipe();
    ASSERT_TRUE(pipe.has_value());
    auto& [reader, writer] = *pipe;
    const PipeReadCanceller canceller = reader.canceller();
    std::thread later([&] {
        std::this_thread::sleep_for(50ms);
        canceller.cancel();
    });
    char buf[16];
    auto first = reader.read(buf);
    later.join();
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error().code, test_os::error_codes().pipe_read_cancelled);
    ASSERT_TRUE(writer.write_all("x", 1s).has_value());
    EXPECT_FALSE(reader.read(buf).has_value());
}

TEST(Pipe, WriteGivesUpWhenTheReaderTakesNothing) {
    auto pipe = create_pipe();
    ASSERT_TRUE(pipe.has_value());
    auto& [reader, writer] = *pipe;
    const std::string big(1 << 20, 'x');
    const auto started = std::chrono::steady_clock::now();
    auto written = writer.write_all(big, 200ms);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().code, test_os::error_codes().pipe_write_timed_out);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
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
