#include "platform/windows_pipe_name.hpp"

#include "base/text.hpp"

namespace quor::platform {
namespace {

// The prefix of every pipe file name, "\\.\pipe\".
constexpr std::u16string_view kPipePrefix = u"\\\\.\\pipe\\";

// Appends the UTF-16 form of the UTF-8 text, each maximal invalid subpart
// becoming U+FFFD.
void append_utf16(std::u16string& out, std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Step step = utf8_step(text, pos);
        if (step.value > 0xFFFF) {
            const char32_t v = step.value - 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(step.value));
        }
        pos += step.length;
    }
}

}  // namespace

std::expected<std::u16string, IoError> windows_pipe_file_name(std::string_view pipe_text) {
    std::u16string name(kPipePrefix);
    append_utf16(name, pipe_text);
    if (const auto nul = name.find(u'\0'); nul != std::u16string::npos)
        return std::unexpected(
            IoError::of(IoErrorKind::InvalidInput, "invalid nul value found at position " + std::to_string(nul)));
    return name;
}

}  // namespace quor::platform
