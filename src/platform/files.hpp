#pragma once
// File operations that need more than the C++ library offers.

#include <filesystem>
#include <string_view>

namespace quor::platform {

// Appends `data` to the file in one write, creating the file readable and
// writable by its owner only when it is missing. False when the file cannot
// be opened; a short or failed write is not reported.
bool append_to_private_file(const std::filesystem::path& path, std::string_view data);

}  // namespace quor::platform
