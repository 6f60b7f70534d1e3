// A read that waits on an empty pipe when another thread cancels it: the
// cancel comes once the reader is seen blocked in the kernel's wait, so the
// read is pending then, whatever the scheduler does.

#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "helpers/process_checks.hpp"
#include "platform/child_process.hpp"

namespace quor::platform {
namespace {

using namespace std::chrono_literals;

// Whether the thread `tid` of this program is blocked in poll (where a pipe
// read waits): /proc names the call a blocked thread is in, and says
// "running" for a thread that runs. None when /proc does not tell.
std::optional<bool> blocked_in_poll(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string first;
    if (!(in >> first)) return std::nullopt;
    if (first == "running") return false;
    const long call = std::strtol(first.c_str(), nullptr, 10);
#ifdef SYS_poll
    if (call == SYS_poll) return true;
#endif
    return call == SYS_ppoll;
}

TEST(PipePosix, CancelEndsAPendingRead) {
    auto pipe = create_pipe();
    ASSERT_TRUE(pipe.has_value());
    auto& [reader, writer] = *pipe;
    const PipeReadCanceller canceller = reader.canceller();
    std::atomic<pid_t> reader_tid{0};
    std::expected<std::size_t, OsError> first = 0;
    std::thread reading([&] {
        reader_tid = static_cast<pid_t>(::syscall(SYS_gettid));
        char buf[16];
        first = reader.read(buf);
    });
    std::optional<bool> waiting;
    quor::testing::eventually([&] {
        if (reader_tid == 0) return false;
        waiting = blocked_in_poll(reader_tid);
        return !waiting || *waiting;
    });
    canceller.cancel();
    reading.join();
    ASSERT_TRUE(waiting.has_value()) << "/proc does not show the reader's call";
    ASSERT_TRUE(*waiting);
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error().code, ECANCELED);
    // And every later read.
    ASSERT_TRUE(writer.write_all("x", 1s).has_value());
    char buf[16];
    EXPECT_FALSE(reader.read(buf).has_value());
}

}  // namespace
}  // namespace quor::platform
