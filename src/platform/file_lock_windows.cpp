// Whole-file locks on Windows: LockFileEx over the largest range, which
// covers the whole file whatever its length.
#include <algorithm>
#include <thread>

#include "platform/file_lock.hpp"
#include "platform/windows_support.hpp"

namespace quor::platform {

// The moved-from lock gets -1, so its destructor closes nothing.
FileLock::FileLock(FileLock&& other) noexcept : descriptor_(other.descriptor_) { other.descriptor_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        // The handle held here is closed first, dropping its lock, before the other handle is
        // taken over; self-assignment is skipped so a lock never closes its own handle.
        release();
        descriptor_ = other.descriptor_;
        other.descriptor_ = -1;
    }
    return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() {
    if (descriptor_ != -1) {
        // Closing the handle releases the lock.
        ::CloseHandle(reinterpret_cast<HANDLE>(descriptor_));
        descriptor_ = -1;
    }
}

std::expected<FileLock, FileLockError> lock_file_exclusive(const std::filesystem::path& path,
                                                           std::chrono::milliseconds bound,
                                                           const std::function<void()>& before_waiting) {
    // OPEN_ALWAYS creates a missing file and never truncates an existing one. Sharing every access
    // lets other processes open the same file and wait for the lock.
    auto opened = win::open_disk_file(path, GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_ALWAYS);
    if (!opened) return std::unexpected(FileLockError{FileLockError::Stage::Open, std::move(opened.error())});
    HANDLE file = opened->release();
    // From here the handle belongs to lock, so every failed return closes it through the
    // destructor.
    FileLock lock(reinterpret_cast<std::intptr_t>(file));

    // Try without blocking, sleeping a little longer each round, until the
    // lock is granted or the bound has passed.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::chrono::milliseconds pause{1};
    for (;;) {
        // A fresh zeroed OVERLAPPED starts the range at offset 0, and MAXDWORD for both halves of
        // the length stretches it to the largest offset.
        OVERLAPPED range{};
        if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &range))
            return lock;
        const DWORD error = ::GetLastError();
        // Either code means another open file holds the range; any other error fails at once with
        // the Lock stage.
        if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING)
            return std::unexpected(FileLockError{FileLockError::Stage::Lock, win::error_of(error)});
        // before_waiting runs only while pause is still 1 ms, which is before the first sleep.
        // Pauses then double up to 50 ms, each cut to the time left before the deadline.
        if (before_waiting && pause.count() == 1) before_waiting();
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return std::unexpected(FileLockError{FileLockError::Stage::TimedOut, {}});
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        std::this_thread::sleep_for(std::min({pause, left, std::chrono::milliseconds{50}}));
        pause = std::min(pause * 2, std::chrono::milliseconds{50});
    }
}

}  // namespace quor::platform
