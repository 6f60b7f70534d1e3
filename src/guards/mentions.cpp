#include "guards/mentions.hpp"

#include <string>

#include "base/text.hpp"

namespace quor::guards {

namespace {

bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '/' || c == '_';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads four characters as an unsigned hexadecimal number (a leading "+"
// accepted); -1 when they are not one.
long parse_hex4(std::string_view s) {
    std::size_t i = 0;
    if (s[0] == '+') i = 1;
    if (i == s.size()) return -1;
    long value = 0;
    for (; i < s.size(); ++i) {
        const int d = hex_value(s[i]);
        if (d < 0) return -1;
        value = value * 16 + d;
    }
    return value;
}

// JSON \u escapes of ASCII characters decoded; everything else kept.
std::string decode_ascii_escapes(const std::string& lower) {
    if (lower.find("\\u") == std::string::npos) return lower;
    std::string out;
    out.reserve(lower.size());
    std::size_t pos = 0;
    while (pos < lower.size()) {
        const auto step = utf8_step(lower, pos);
        if (lower[pos] == '\\' && pos + 1 < lower.size() && lower[pos + 1] == 'u') {
            // At least four more characters after the "u".
            std::size_t end = pos + 2;
            std::size_t count = 0;
            while (count < 4 && end < lower.size()) {
                end += utf8_step(lower, end).length;
                ++count;
            }
            if (count == 4) {
                const long value = parse_hex4(std::string_view(lower).substr(pos + 2, end - pos - 2));
                if (value >= 0 && value <= 0x7F) {
                    out.push_back(static_cast<char>(value));
                    pos = end;
                    continue;
                }
            }
            out.push_back('\\');
            pos += 1;
            continue;
        }
        out.append(lower, pos, step.length);
        pos += step.length;
    }
    return out;
}

// Each backslash and the character after it become two blanks.
std::string blank_escapes(const std::string& d) {
    std::string out;
    out.reserve(d.size());
    for (std::size_t pos = 0; pos < d.size();) {
        if (d[pos] == '\\') {
            if (pos + 1 < d.size()) {
                out += "  ";
                pos += 1 + utf8_step(d, pos + 1).length;
            } else {
                out += ' ';
                pos += 1;
            }
        } else {
            out.push_back(d[pos]);
            ++pos;
        }
    }
    return out;
}

std::string blank_backslashes(std::string d) {
    for (char& c : d)
        if (c == '\\') c = ' ';
    return d;
}

std::string remove_all(std::string text, std::string_view pair) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (true) {
        const auto hit = text.find(pair, pos);
        out.append(text, pos, hit == std::string::npos ? std::string::npos : hit - pos);
        if (hit == std::string::npos) break;
        pos = hit + pair.size();
    }
    return out;
}

// Quotes and backslashes that glue word characters together are dropped.
std::string drop_gluing_quotes(const std::string& d) {
    const std::string text = remove_all(remove_all(d, "''"), "\"\"");
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c == '"' || c == '\'' || c == '\\') {
            const bool next_is_word = pos + 1 < text.size() && is_word_char(text[pos + 1]);
            const bool last_is_word = !out.empty() && is_word_char(out.back());
            if (next_is_word || last_is_word) continue;
        }
        out.push_back(c);
    }
    return out;
}

bool piece_names_removal(std::string_view piece) {
    if (piece.ends_with(".exe")) piece.remove_suffix(4);
    return piece == "rm" || piece == "rmdir" || piece.ends_with("/rm") || piece.ends_with("/rmdir");
}

bool form_names_removal(std::string_view form) {
    std::size_t start = 0;
    for (std::size_t pos = 0; pos <= form.size(); ++pos) {
        if (pos == form.size() || !is_word_char(form[pos])) {
            if (piece_names_removal(form.substr(start, pos - start))) return true;
            start = pos + 1;
        }
    }
    return false;
}

}  // namespace

bool payload_mentions_removal(std::string_view raw) {
    const std::string d = decode_ascii_escapes(ascii_lowercase(raw));
    return form_names_removal(blank_escapes(d)) || form_names_removal(blank_backslashes(d)) ||
           form_names_removal(drop_gluing_quotes(d));
}

}  // namespace quor::guards
