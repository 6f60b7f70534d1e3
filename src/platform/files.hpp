#pragma once
// File operations that need more than the C++ library offers.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/os_error.hpp"

namespace quor::platform {

// Appends `data` to the file in one write, creating the file readable and
// writable by its owner only when it is missing. False when the file cannot
// be opened; a short or failed write is not reported.
bool append_to_private_file(const std::filesystem::path& path, std::string_view data);

// The whole content of a file as bytes. A folder in the file's place fails
// like any other unreadable file (EISDIR on POSIX, access denied on
// Windows).
std::expected<std::string, OsError> read_file(const std::filesystem::path& path);

// True when the error says that the file (or a folder on its path) does not
// exist.
bool is_not_found(const OsError& error);

}  // namespace quor::platform
