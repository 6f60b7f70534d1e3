#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quor {

// A path as display text: characters that cannot be represented become
// U+FFFD.
std::string path_display(const std::filesystem::path& path);

// A path's own text as 8-bit units: on POSIX its bytes; on Windows its
// UTF-16 text as UTF-8 (an unpaired surrogate kept as WTF-8), so that no
// path is lost.
std::string path_bytes(const std::filesystem::path& path);

// The inverse of path_bytes: on POSIX the bytes as they are; on Windows
// UTF-8 (and WTF-8) text as UTF-16, each invalid subpart U+FFFD. Every path
// built from text (a payload, a settings file, the environment) is built
// with this: the C++ library of mingw-w64 would read the bytes in the ANSI
// code page.
std::filesystem::path path_from_bytes(std::string_view text);

// The text of `names` (written with '/') below the folder of text `folder`,
// in the system's spelling, as `operator/` joins them; and that path, made
// in one step rather than a join per name.
std::string text_below(std::string folder, std::string_view names);
std::filesystem::path path_below(const std::filesystem::path& folder, std::string_view names);

}  // namespace quor
