// Whole-file locks: exclusive between two opens of the same file and
// between processes, released when the lock is dropped, and a bounded wait
// (flock on POSIX, LockFileEx on Windows).

#include "platform/file_lock.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "helpers/fixtures.hpp"
#include "helpers/process_checks.hpp"
#include "platform/child_process.hpp"

namespace quor::platform {
namespace {

using namespace std::chrono_literals;
using quor::testing::kPatience;
using quor::testing::TempDir;

TEST(FileLockTest, CreatesTheFileWithoutTruncatingIt) {
    TempDir dir;
    const auto path = dir.path() / "settings.lock";
    {
        auto lock = lock_file_exclusive(path, kPatience);
        ASSERT_TRUE(lock);
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
    EXPECT_EQ(std::filesystem::file_size(path), 0u);

    std::ofstream(path) << "kept";
    ASSERT_TRUE(lock_file_exclusive(path, kPatience));
    EXPECT_EQ(std::filesystem::file_size(path), 4u);
}

TEST(FileLockTest, SecondOpenWaitsAndTimesOutWhileHeld) {
    TempDir dir;
    const auto path = dir.path() / "settings.lock";
    auto held = lock_file_exclusive(path, kPatience);
    ASSERT_TRUE(held);

    const auto timed_out = lock_file_exclusive(path, 50ms);
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().stage, FileLockError::Stage::TimedOut);

    held->release();
    EXPECT_TRUE(lock_file_exclusive(path, kPatience));
}

TEST(FileLockTest, WaiterGetsTheLockOnceTheHolderLetsGo) {
    TempDir dir;
    const auto path = dir.path() / "settings.lock";
    auto held = lock_file_exclusive(path, kPatience);
    ASSERT_TRUE(held);

    auto waiter = std::async(std::launch::async, [&] { return lock_file_exclusive(path, kPatience).has_value(); });
    // Still waiting while the lock is held.
    EXPECT_EQ(waiter.wait_for(0s), std::future_status::timeout);
    held->release();
    EXPECT_TRUE(waiter.get());
}

// Another process (the test child, which locks the file with the system's
// own call) waits while this one holds the lock, and this one waits while
// the other holds it.
TEST(FileLockTest, ProcessesWaitForEachOther) {
    TempDir dir;
    const auto path = dir.path() / "settings.lock";
    auto held = lock_file_exclusive(path, kPatience);
    ASSERT_TRUE(held);

    ProcessRequest request;
    request.program = quor::testing::test_child();
    for (const auto& step : {"pidfile:" + (dir / "started").string(), "lock:" + path.string(),
                             "pidfile:" + (dir / "locked").string(), "wait-file:" + (dir / "go").string()})
        request.args.push_back(CommandArg{step});
    request.stdin_mode = StdioMode::Null;
    auto child = spawn_process(request);
    ASSERT_TRUE(child.has_value()) << child.error().display();
    auto job = place_in_kill_on_close_job(*child);
    ASSERT_TRUE(job.has_value());

    // The child waits for this program's lock: it has started, and has
    // not taken the lock; once it is released the child takes it.
    ASSERT_TRUE(quor::testing::read_pid_file(dir / "started").has_value());
    EXPECT_FALSE(std::filesystem::exists(dir / "locked"));
    held->release();
    ASSERT_TRUE(quor::testing::read_pid_file(dir / "locked").has_value());

    // This program waits for the child's lock, which goes with the child.
    const auto timed_out = lock_file_exclusive(path, 100ms);
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().stage, FileLockError::Stage::TimedOut);
    auto waiter = std::async(std::launch::async, [&] { return lock_file_exclusive(path, kPatience).has_value(); });
    EXPECT_EQ(waiter.wait_for(0s), std::future_status::timeout);
    quor::testing::touch(dir / "go");
    EXPECT_TRUE(waiter.get());
    const auto code = child->wait_for(kPatience);
    ASSERT_TRUE(code.has_value() && code->has_value());
    EXPECT_EQ(**code, 0);
}

TEST(FileLockTest, AFolderInTheFilesPlaceIsAnOpenFailure) {
    TempDir dir;
    const auto lock = lock_file_exclusive(dir.dir("settings.lock"), 1s);
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().stage, FileLockError::Stage::Open);
    EXPECT_NE(lock.error().os.code, 0);
}

}  // namespace
}  // namespace quor::platform
