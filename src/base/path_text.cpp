/*
 * Converts between std::filesystem paths and 8-bit text, and joins names onto folders in that text
 * form. Where a path's native unit is one byte, the bytes pass through unchanged. Elsewhere the
 * native UTF-16 is carried as WTF-8, so unpaired surrogates survive a round trip through
 * path_bytes and path_from_bytes. path_below joins in text and builds the path once from the
 * result.
 */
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

std::filesystem::path path_from_bytes(std::string_view text) {
    if constexpr (sizeof(std::filesystem::path::value_type) == 1) {
        return std::filesystem::path(std::string(text));
    } else {
        std::u16string wide;
        wide.reserve(text.size());
        std::size_t pos = 0;
        while (pos < text.size()) {
            const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
            // A surrogate in its three-byte form (WTF-8) is kept as it is.
            if (pos + 2 < text.size() && b(0) == 0xED && b(1) >= 0xA0 && b(1) <= 0xBF && (b(2) & 0xC0) == 0x80) {
                wide.push_back(static_cast<char16_t>(0xD000 | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F)));
                pos += 3;
                continue;
            }
            const Utf8Step step = utf8_step(text, pos);
            const char32_t c = step.valid ? step.value : U'\uFFFD';
            // Values from U+10000 up are split into a pair, e.g. U+1F600 becomes D83D DE00.
            if (c >= 0x10000) {
                wide.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
                wide.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
            } else {
                wide.push_back(static_cast<char16_t>(c));
            }
            pos += step.length;
        }
        return std::filesystem::path(std::wstring(wide.begin(), wide.end()));
    }
}

std::string text_below(std::string folder, std::string_view names) {
    constexpr char sep = static_cast<char>(std::filesystem::path::preferred_separator);
    const auto is_sep = [](char c) { return c == '/' || c == sep; };
    // A bare drive ("C:") takes the names without a separator, as the
    // system joins them.
    const bool bare_drive = sep == '\\' && folder.size() == 2 && folder[1] == ':';
    // An empty folder yields the names alone, and a folder already ending in a separator gets none
    // added; e.g. "C:\x" with "a/b" gives "C:\x\a\b", while "C:" with "a" gives "C:a".
    if (!folder.empty() && !is_sep(folder.back()) && !bare_drive) folder.push_back(sep);
    for (const char c : names) folder.push_back(c == '/' ? sep : c);
    return folder;
}

std::filesystem::path path_below(const std::filesystem::path& folder, std::string_view names) {
    return path_from_bytes(text_below(path_bytes(folder), names));
}

std::string path_display(const std::filesystem::path& path) { return decode_utf8_lossy(path_bytes(path)); }

}  // namespace quor
