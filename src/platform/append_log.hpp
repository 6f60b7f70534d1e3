#pragma once
// A log file that many processes append to at once and that is rotated when
// it grows past a size.
//
// The file is opened once, on the first line, and every line is one
// appending write, so lines of concurrent writers never interleave. Rotation
// happens under an exclusive lock on the log file itself: the writer that
// finds its file full takes the lock, checks that the file at the path is
// still the one it holds and still full, moves it to the rotated name
// (replacing the older generation), and releases the lock. A writer that
// finds the path already holds a newer file only reopens it.
//
// POSIX: O_APPEND writes, flock, the file compared by device and inode.
// Windows: FILE_APPEND_DATA-only writes on a handle that shares deletion (so the
// file can be renamed while others hold it), LockFileEx (through a second,
// readable handle from ReOpenFile) on one byte far past
// any real end of file (a lock on Windows also bars writes to its range, so
// it must not cover the bytes the others append), the file compared by
// volume serial number and file index.

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace quor::platform {

class AppendLog {
   public:
    AppendLog(std::filesystem::path path, std::filesystem::path rotated, std::uintmax_t rotate_bytes);
    AppendLog(const AppendLog&) = delete;
    AppendLog& operator=(const AppendLog&) = delete;
    ~AppendLog();

    // Appends `line` in one write, rotating the file first when it has
    // reached the rotation size. The file is created readable and writable
    // by its owner only. False when the file cannot be opened.
    bool append(std::string_view line);

    const std::filesystem::path& path() const { return path_; }

   private:
    bool open();
    void close();
    void rotate();

    std::filesystem::path path_;
    std::filesystem::path rotated_;
    std::uintmax_t rotate_bytes_;
    // A file descriptor (POSIX) or a HANDLE (Windows); -1 when closed.
    std::intptr_t descriptor_ = -1;
    // The file's size when it was opened, until the first line uses it
    // (POSIX); -1 when unknown.
    std::intmax_t opened_size_ = -1;
};

}  // namespace quor::platform
