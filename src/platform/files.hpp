#pragma once
// File operations that need more than the C++ library offers.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "base/os_error.hpp"

namespace quor::platform {

// The most bytes of a file the hook reads: settings, hook declarations and
// the daemon's files are far smaller.
inline constexpr std::size_t kMaxFileBytes = 4u << 20;

// The size of an open file and when its content last changed (its
// modification time, in nanoseconds since the Unix epoch).
struct FileStamp {
    std::uintmax_t size = 0;
    std::int64_t changed_ns = 0;

    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The whole content of a file as bytes, with the file's stamp taken when it
// was opened and again when it was read to the end: a writer that rewrites
// it meanwhile shows as two stamps that differ. The file is opened without
// waiting and must be a regular file: a folder fails like any other
// unreadable file (EISDIR on POSIX, access denied on Windows), and so does a
// FIFO, a device or a socket, never a wait. A file longer than `max_bytes`
// fails too (`is_too_large`), also one that grows past it while it is read.
struct WatchedRead {
    std::string content;
    FileStamp opened;
    FileStamp read;
};
std::expected<WatchedRead, OsError> read_file_watched(const std::filesystem::path& path,
                                                      std::size_t max_bytes = kMaxFileBytes);

// The content alone; `read_file` with the bound every file the hook reads
// is held to.
inline std::expected<std::string, OsError> read_file_at_most(const std::filesystem::path& path,
                                                             std::size_t max_bytes) {
    auto read = read_file_watched(path, max_bytes);
    if (!read) return std::unexpected(std::move(read.error()));
    return std::move(read->content);
}
inline std::expected<std::string, OsError> read_file(const std::filesystem::path& path) {
    return read_file_at_most(path, kMaxFileBytes);
}

// The path by which the system knows the file once every link is followed:
// on POSIX the canonical path (realpath), on Windows the final path of a
// handle opened on it, in the extended-length form GetFinalPathNameByHandleW
// gives ("\\?\C:\..."). A file or folder that cannot be opened fails with
// the system's error.
std::expected<std::filesystem::path, OsError> final_path(const std::filesystem::path& path);

// Whether `path` is the process's working folder as the system names it
// (on POSIX what getcwd gives: no links, no "." or ".." names), so that
// making it canonical would give it back. Always false on Windows, whose
// working folder keeps the spelling it was set by.
bool is_canonical_working_folder(const std::filesystem::path& path);

// Whether anything stands at the path itself, links not followed: a
// dangling link or a link loop is there. Nothing is there when the path, or
// a folder on its way, does not exist, or when a name on its way is a file.
// Any other failure of the look-up is the system's error: on POSIX EACCES
// when the folder that holds the entry may not be searched.
std::expected<bool, OsError> entry_present(const std::filesystem::path& path);

// True when the error is `read_file`'s for a file longer than it reads.
bool is_too_large(const OsError& error);

// Makes the folder and every missing folder above it; nothing to do when it
// exists. The error is the system's own (on Windows that of
// CreateDirectoryW, not a C library number).
std::expected<void, OsError> create_directories(const std::filesystem::path& path);

// True when the error says that the file (or a folder on its path) does not
// exist.
bool is_not_found(const OsError& error);

// Writes `data` as the whole content of the file, creating or truncating it.
std::expected<void, OsError> write_file(const std::filesystem::path& path, std::string_view data);

// Renames `from` over `to` in one step, replacing `to` when it exists.
std::expected<void, OsError> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace quor::platform
