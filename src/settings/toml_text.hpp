#pragma once
// Reading TOML text with toml++ (header-only), guarded against the
// characters toml++ 3.3.0 cannot read without undefined behaviour.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#define TOML_HEADER_ONLY 1
#include <toml++/toml.h>

namespace quor::settings {

// A character toml++ would trip on, and where it stands (line and column
// from 1, the column counted in characters, as toml++ counts them).
struct TomlTrap {
    char32_t character = 0;
    std::size_t line = 1;
    std::size_t column = 1;

    friend bool operator==(const TomlTrap&, const TomlTrap&) = default;
};

// True for the characters toml++'s white-space test has no answer for: it
// splits U+00A0..U+FEFF into blocks of 0x3FA and, in three of them, knows
// only U+00A0, U+3000 and U+FEFF; for every other character of those blocks
// (U+00A1..U+0499, U+2C5E..U+3057, U+FB26..U+FEFE, the soft hyphen U+00AD
// among them) it runs into an unreachable point.
bool toml_whitespace_test_fails(char32_t c);

// The first such character that toml++ would test for white space: one
// outside every string and comment, one right after a backslash in a
// multi-line basic string, the first character after the white space that
// a line-ending backslash trims, or one between a value that starts with a
// digit or a sign and where a value must end (toml++ reads no string
// there). Such a text is never valid TOML but for the third kind, which
// toml++ 3.3.0 cannot read either. None for any other text.
std::optional<TomlTrap> find_toml_trap(std::string_view text);

// The table a TOML text holds, or "<description> at line L column C": the
// error toml++ reports, or "unexpected character U+XXXX" for a text
// `find_toml_trap` turns away before toml++ sees it. Never throws.
std::expected<toml::table, std::string> parse_toml_text(std::string_view text, std::string_view source_path);

}  // namespace quor::settings
