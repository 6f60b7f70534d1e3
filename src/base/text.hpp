#pragma once
// Text helpers shared by every subsystem: UTF-8 decoding, Unicode white space,
// ASCII case folding and the quoted form used in log lines and messages.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quor {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// ASCII letters, and the characters that separate the pieces of a path that
// any platform's rules read ("/" and "\\").
constexpr bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr bool is_path_separator(char c) { return c == '/' || c == '\\'; }

// One decoded scalar value and the number of bytes it took. For an invalid
// sequence `value` is U+FFFD and `length` covers the maximal invalid subpart
// (at least one byte), exactly as lossy decoding replaces it.
struct Utf8Step {
    char32_t value;
    std::size_t length;
    bool valid;
};

// Decodes the scalar value at `pos` (which must be < text.size()).
Utf8Step utf8_step(std::string_view text, std::size_t pos);

// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// Decodes bytes as UTF-8, replacing each maximal invalid subpart by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// Appends the UTF-8 encoding of `c` to `out`.
void append_utf8(std::string& out, char32_t c);

// UTF-8 to UTF-16; each maximal invalid subpart becomes U+FFFD.
std::u16string utf8_to_utf16_lossy(std::string_view text);

// UTF-16 to UTF-8, keeping an unpaired surrogate as its three-byte form
// (WTF-8): the result is valid UTF-8 exactly when the input is valid UTF-16.
std::string utf16_to_wtf8(std::u16string_view text);

// Unicode White_Space property.
bool is_unicode_whitespace(char32_t c);

// Removes leading and trailing Unicode white space.
std::string_view trim_ws(std::string_view text);
std::string_view trim_ws_start(std::string_view text);
std::string_view trim_ws_end(std::string_view text);

// True when the text is empty after trimming Unicode white space.
bool is_blank(std::string_view text);

// The text without one UTF-8 byte-order mark at its start, as editors on
// Windows write one before the text of a file.
std::string_view without_utf8_bom(std::string_view text);

// (Inline: the readers of long texts lower a letter at a time.)
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lowercase(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);

// The quoted form: double quotes around the text, backslash escapes for
// backslash, double quote, tab, carriage return, line feed and NUL, and
// \u{hex} for every other control, non-printable or combining character.
std::string quoted_form(std::string_view text);

// Unicode general-category helpers used by the quoted form.
bool is_grapheme_extend(char32_t c);
bool is_printable(char32_t c);

}  // namespace quor
