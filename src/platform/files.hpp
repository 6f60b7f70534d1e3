#pragma once
// File operations that need more than the C++ library offers.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/os_error.hpp"

namespace quor::platform {

// The whole content of a file as bytes. A folder in the file's place fails
// like any other unreadable file (EISDIR on POSIX, access denied on
// Windows).
std::expected<std::string, OsError> read_file(const std::filesystem::path& path);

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
