#pragma once

#include <filesystem>
#include <string>

namespace quor {

// A path as display text: characters that cannot be represented become
// U+FFFD.
std::string path_display(const std::filesystem::path& path);

}  // namespace quor
