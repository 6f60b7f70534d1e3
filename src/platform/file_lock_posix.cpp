/*
 * Takes an exclusive flock on a file opened with open_regular_file, polling with a growing pause
 * because flock cannot wait with a timeout. FileLock owns the descriptor: moves hand it over with
 * take_fd and move_fd, and release or destruction closes it, which drops the lock.
 */
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "platform/file_lock.hpp"
#include "platform/regular_file_posix.hpp"
#include "platform/unique_fd_posix.hpp"

namespace quor::platform {

FileLock::FileLock(FileLock&& other) noexcept : descriptor_(take_fd(other.descriptor_)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    move_fd(descriptor_, other.descriptor_);
    return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() { close_fd(descriptor_); }

std::expected<FileLock, FileLockError> lock_file_exclusive(const std::filesystem::path& path,
                                                           std::chrono::milliseconds bound,
                                                           const std::function<void()>& before_waiting) {
    auto opened = open_regular_file(path, O_RDWR | O_CREAT, 0666);
    if (!opened) return std::unexpected(FileLockError{FileLockError::Stage::Open, std::move(opened.error())});
    // From here the descriptor belongs to lock, so every failed return closes it through the
    // destructor.
    const int fd = opened->release();
    FileLock lock(fd);

    // flock has no timed form: poll the non-blocking form, sleeping a little
    // longer each round, until the lock is granted or the bound has passed.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::chrono::milliseconds pause{1};
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
        const int error = errno;
        // An interrupted call is retried at once and does not count as a wait.
        if (error == EINTR) continue;
        if (error != EWOULDBLOCK)
            return std::unexpected(FileLockError{FileLockError::Stage::Lock, os_error_from_code(error)});
        // pause is still 1 ms only before the first sleep, so before_waiting runs once. Pauses
        // then run 1, 2, 4, 8, 16 and 32 ms, then 50 ms, each cut to the time left.
        if (before_waiting && pause.count() == 1) before_waiting();
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return std::unexpected(FileLockError{FileLockError::Stage::TimedOut, {}});
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        std::this_thread::sleep_for(std::min({pause, left, std::chrono::milliseconds{50}}));
        pause = std::min(pause * 2, std::chrono::milliseconds{50});
    }
}

}  // namespace quor::platform
