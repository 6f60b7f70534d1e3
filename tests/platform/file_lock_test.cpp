// Whole-file locks: exclusive between two opens of the same file, released
// when the lock is dropped, and a bounded wait.

#include "platform/file_lock.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "helpers/fixtures.hpp"

namespace quor::platform {
namespace {

using namespace std::chrono_literals;
using quor::testing::TempDir;

TEST(FileLockTest, CreatesTheFileWithoutTruncatingIt) {
    TempDir dir;
    const auto path = dir.path() / "settings.lock";
    {
        auto lock = lock_file_exclusive(path, 1s);
        ASSERT_TRUE(lock);
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
    EXPECT_EQ(std::filesystem::file_size(path), 0u);

    std::ofstream(path) << "kept";
    ASSERT_TRUE(lock_file_exclusive(path, 1s));
    EXPECT_EQ(std::filesystem::file_size(path), 4u);
}

TEST(FileLockTest, SecondOpenWaitsAndTimesOutWhileHeld) {
    TempDir dir;
    const auto path = dir.path() / "settings.lock";
    auto held = lock_file_exclusive(path, 1s);
    ASSERT_TRUE(held);

    const auto timed_out = lock_file_exclusive(path, 50ms);
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().stage, FileLockError::Stage::TimedOut);

    held->release();
    EXPECT_TRUE(lock_file_exclusive(path, 50ms));
}

TEST(FileLockTest, WaiterGetsTheLockOnceTheHolderLetsGo) {
    TempDir dir;
    const auto path = dir.path() / "settings.lock";
    auto held = lock_file_exclusive(path, 1s);
    ASSERT_TRUE(held);

    auto waiter = std::async(std::launch::async, [&] { return lock_file_exclusive(path, 30s).has_value(); });
    // Still waiting while the lock is held.
    EXPECT_EQ(waiter.wait_for(200ms), std::future_status::timeout);
    held->release();
    EXPECT_TRUE(waiter.get());
}

TEST(FileLockTest, LockIsSharedWithOtherProcesses) {
    TempDir dir;
    const auto path = dir.path() / "settings.lock";
    auto held = lock_file_exclusive(path, 1s);
    ASSERT_TRUE(held);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const auto lock = lock_file_exclusive(path, 50ms);
        ::_exit(!lock && lock.error().stage == FileLockError::Stage::TimedOut ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(FileLockTest, OpenFailureCarriesTheSystemError) {
    TempDir dir;
    const auto lock = lock_file_exclusive(dir.path() / "missing" / "settings.lock", 1s);
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().stage, FileLockError::Stage::Open);
    EXPECT_EQ(lock.error().os.display(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace quor::platform
