#pragma once

#include <filesystem>
#include <string>

namespace quor {

// A path as display text: characters that cannot be represented become
// U+FFFD.
std::string path_display(const std::filesystem::path& path);

// A path's own text as 8-bit units: on POSIX its bytes; on Windows its
// UTF-16 text as UTF-8 (an unpaired surrogate kept as WTF-8), so that no
// path is lost.
std::string path_bytes(const std::filesystem::path& path);

}  // namespace quor
