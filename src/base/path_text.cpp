#include "base/path_text.hpp"

#include <string_view>

#include "base/text.hpp"

namespace quor {

std::string path_bytes(const std::filesystem::path& path) {
    const auto& native = path.native();
    if constexpr (sizeof(std::filesystem::path::value_type) == 1) {
        return std::string(native.begin(), native.end());
    } else {
        return utf16_to_wtf8(std::u16string_view(reinterpret_cast<const char16_t*>(native.data()), native.size()));
    }
}

std::string path_display(const std::filesystem::path& path) { return decode_utf8_lossy(path_bytes(path)); }

}  // namespace quor
