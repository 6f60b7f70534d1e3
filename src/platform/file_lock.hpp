#pragma once
// Exclusive whole-file locks shared between processes.
//
// On Windows this is `LockFileEx` over the whole range of an open handle; on
// POSIX it is `flock` on a descriptor of the lock file. The lock belongs to
// the open file, so two opens of the same file conflict even inside one
// process, and closing the file (dropping the `FileLock`) releases it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>

#include "base/os_error.hpp"

namespace quor::platform {

struct FileLockError {
    enum class Stage {
        Open,      // the lock file could not be opened or created
        Lock,      // the lock call itself failed
        TimedOut,  // another holder kept the lock past the bound
    };
    Stage stage = Stage::Open;
    OsError os;  // the system's error (Open, Lock); empty for TimedOut
};

class FileLock;

// Opens `path` for reading and writing (created when missing, never
// truncated) and takes an exclusive lock over the whole file, waiting while
// another open file holds it, but no longer than `bound`. `before_waiting`,
// when given, runs once, the first time the lock is found held.
std::expected<FileLock, FileLockError> lock_file_exclusive(const std::filesystem::path& path,
                                                           std::chrono::milliseconds bound,
                                                           const std::function<void()>& before_waiting = {});

// An open lock file holding its exclusive lock until it is dropped.
class FileLock {
   public:
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    // Closes the file, releasing the lock; dropping does the same.
    void release();

   private:
    friend std::expected<FileLock, FileLockError> lock_file_exclusive(const std::filesystem::path&,
                                                                     std::chrono::milliseconds,
                                                                     const std::function<void()>&);
    // The open lock file: a descriptor (POSIX) or a handle (Windows).
    explicit FileLock(std::intptr_t descriptor) : descriptor_(descriptor) {}
    std::intptr_t descriptor_ = -1;
};

}  // namespace quor::platform
