#pragma once
// File operations that need more than the C++ library offers.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/os_error.hpp"

namespace quor::platform {

// The whole content of a file as bytes. A folder in the file's place fails
// like any other unreadable file (EISDIR on POSIX).
std::expected<std::string, OsError> read_file(const std::filesystem::path& path);

}  // namespace quor::platform
