// Whole-file locks on POSIX: shared with other processes (a forked child),
// and the system's text of an open failure. The portable behaviour is in
// file_lock_test.cpp.

#include "platform/file_lock.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "helpers/fixtures.hpp"

namespace quor::platform {
namespace {

using namespace std::chrono_literals;
using quor::testing::TempDir;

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
