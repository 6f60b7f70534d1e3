#include "base/path_text.hpp"

#include "base/text.hpp"

namespace quor {

std::string path_display(const std::filesystem::path& path) { return decode_utf8_lossy(path.native()); }

}  // namespace quor
