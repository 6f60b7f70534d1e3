#include "settings/toml_text.hpp"

#include <cstdio>
#include <exception>
#include <vector>

#include "base/text.hpp"

namespace quor::settings {

namespace {

// White space toml++ skips where it trims: space, tab, line ends and the
// characters its table does know beyond ASCII.
bool toml_trimmed_space(char32_t c) {
    return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == 0xA0 || c == 0x1680 || c == 0x180E ||
           (c >= 0x2000 && c <= 0x200B) || c == 0x202F || (c >= 0x205F && c <= 0x2060) || c == 0x3000 ||
           c == 0xFEFF;
}

// One character at a time, with toml++'s line and column.
class TomlCursor {
public:
    explicit TomlCursor(std::string_view text) : text_(text) {}

    bool done() const { return pos_ >= text_.size(); }
    char32_t peek() const { return utf8_step(text_, pos_).value; }
    bool at(std::string_view literal) const { return text_.substr(pos_).starts_with(literal); }

    void advance() {
        if (text_[pos_] == '\n') {
            ++line_;
            column_ = 1;
        } else {
            ++column_;
        }
        pos_ += utf8_step(text_, pos_).length;
    }

    TomlTrap trap() const { return TomlTrap{peek(), line_, column_}; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
    std::size_t column_ = 1;
};

// A one-line string after its opening quote, up to its closing quote or the
// line end.
void skip_line_string(TomlCursor& cursor, char32_t quote) {
    while (!cursor.done()) {
        const char32_t c = cursor.peek();
        if (c == U'\n') return;
        cursor.advance();
        if (c == quote) return;
        if (c == U'\\' && quote == U'"' && !cursor.done() && cursor.peek() != U'\n') cursor.advance();
    }
}

// A multi-line string after its opening delimiter, up to its closing one
// (three to five quotes).
std::optional<TomlTrap> skip_multiline_string(TomlCursor& cursor, char32_t quote) {
    const std::string_view delimiter = quote == U'"' ? "\"\"\"" : "'''";
    while (!cursor.done()) {
        if (cursor.at(delimiter)) {
            for (int i = 0; i < 3; ++i) cursor.advance();
            for (int i = 0; i < 2 && !cursor.done() && cursor.peek() == quote; ++i) cursor.advance();
            return std::nullopt;
        }
        const char32_t c = cursor.peek();
        cursor.advance();
        if (c != U'\\' || quote != U'"' || cursor.done()) continue;
        // toml++ asks whether the escaped character is white space (a
        // line-ending backslash), then trims white space up to the next
        // character, asking of each one.
        const char32_t escaped = cursor.peek();
        if (toml_whitespace_test_fails(escaped)) return cursor.trap();
        if (!toml_trimmed_space(escaped) && escaped != 0x85 && escaped != 0x2028 && escaped != 0x2029) {
            cursor.advance();
            continue;
        }
        while (!cursor.done() && toml_trimmed_space(cursor.peek())) cursor.advance();
        if (!cursor.done() && toml_whitespace_test_fails(cursor.peek())) return cursor.trap();
    }
    return std::nullopt;
}

std::string code_point_name(char32_t c) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(c));
    return buffer;
}

}  // namespace

bool toml_whitespace_test_fails(char32_t c) {
    if (c <= 0xA0 || c >= 0xFEFF || c == 0x3000) return false;
    const auto block = (static_cast<std::uint32_t>(c) - 0xA0) / 0x3FA;
    return block == 0 || block == 11 || block == 63;
}

std::optional<TomlTrap> find_toml_trap(std::string_view text) {
    TomlCursor cursor(text);
    // Whether a value may start here, and the arrays and inline tables of
    // the value read: toml++ reads a value that starts with a digit or a sign
    // by testing each following character for white space, quotes included.
    bool value_next = false;
    std::vector<char> open;  // '[' an array, '{' an inline table
    while (!cursor.done()) {
        const char32_t c = cursor.peek();
        if (c == U'#') {
            while (!cursor.done() && cursor.peek() != U'\n') cursor.advance();
        } else if (c == U'"' || c == U'\'') {
            const bool multiline = cursor.at(c == U'"' ? "\"\"\"" : "'''");
            if (multiline) {
                for (int i = 0; i < 3; ++i) cursor.advance();
                if (auto trap = skip_multiline_string(cursor, c)) return trap;
            } else {
                cursor.advance();
                skip_line_string(cursor, c);
            }
            value_next = false;
        } else if (toml_whitespace_test_fails(c)) {
            return cursor.trap();
        } else if (c == U'\n') {
            if (open.empty()) value_next = false;
            cursor.advance();
        } else if (toml_trimmed_space(c)) {
            cursor.advance();
        } else if (value_next && ((c >= U'0' && c <= U'9') || c == U'+' || c == U'-')) {
            // A number or a date and time, up to where a value must end: no
            // string starts inside it.
            for (char32_t d = c; d != U',' && d != U']' && d != U'}' && d != U'#' && d != U'\n';) {
                if (toml_whitespace_test_fails(d)) return cursor.trap();
                cursor.advance();
                if (cursor.done()) break;
                d = cursor.peek();
            }
            value_next = false;
        } else {
            if (c == U'=') {
                value_next = true;
            } else if (c == U'[' && value_next) {
                open.push_back('[');
            } else if (c == U'{' && value_next) {
                open.push_back('{');
                value_next = false;
            } else if (c == U',' && !open.empty()) {
                value_next = open.back() == '[';
            } else if ((c == U']' || c == U'}') && !open.empty()) {
                open.pop_back();
                value_next = false;
            } else {
                value_next = false;
            }
            cursor.advance();
        }
    }
    return std::nullopt;
}

std::expected<toml::table, std::string> parse_toml_text(std::string_view text, std::string_view source_path) {
    if (const auto trap = find_toml_trap(text)) {
        return std::unexpected("unexpected character " + code_point_name(trap->character) + " at line " +
                               std::to_string(trap->line) + " column " + std::to_string(trap->column));
    }
    try {
        return toml::parse(text, source_path);
    } catch (const toml::parse_error& error) {
        const auto& begin = error.source().begin;
        return std::unexpected(std::string(error.description()) + " at line " + std::to_string(begin.line) +
                               " column " + std::to_string(begin.column));
    } catch (const std::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
}

}  // namespace quor::settings
