#include "base/json.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <utf8proc.h>

#include "base/json_record.hpp"

namespace quor {

TextPosition position_of_offset(std::string_view text, std::size_t offset) {
    std::size_t line = 1, column = 0;
    const std::size_t end = offset < text.size() ? offset : text.size();
    for (std::size_t i = 0; i < end; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    return {line, column};
}

namespace {

std::string with_position(std::string message, std::string_view text, std::size_t offset) {
    const auto pos = position_of_offset(text, offset);
    return message + " at line " + std::to_string(pos.line) + " column " + std::to_string(pos.column);
}

// Offset of the first bracket that opens a level deeper than `max_depth`,
// skipping strings; npos when the text stays within the limit.
std::size_t first_too_deep(std::string_view text, std::size_t max_depth) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
            continue;
        }
        switch (c) {
            case '"': in_string = true; break;
            case '[': case '{':
                if (++depth > max_depth) return i;
                break;
            case ']': case '}':
                if (depth > 0) --depth;
                break;
            default: break;
        }
    }
    return std::string_view::npos;
}

// nlohmann's messages start with "[json.exception.parse_error.N] parse error
// at line L, column C: "; keep what follows.
std::string parse_error_message(const nlohmann::json::parse_error& e) {
    std::string what = e.what();
    const auto colon = what.find(": ");
    if (colon != std::string::npos) what.erase(0, colon + 2);
    return what;
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The code unit of a `\uXXXX` escape starting at `at`, if one stands there.
std::optional<unsigned> escape_at(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
    unsigned unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        if (!is_hex(text[i])) return std::nullopt;
        const char c = text[i];
        unit = unit * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return unit;
}

// A character that may follow a backslash in a JSON string, "u" aside.
bool is_simple_escape(char c) { return std::string_view("\"\\/bfnrt").find(c) != std::string_view::npos; }

// The length of the UTF-8 character at `at` (1 for a byte that starts none).
std::size_t utf8_length_at(std::string_view text, std::size_t at) {
    if (static_cast<unsigned char>(text[at]) < 0x80) return 1;
    utf8proc_int32_t point = 0;
    const auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                         static_cast<utf8proc_ssize_t>(text.size() - at), &point);
    return length > 0 ? static_cast<std::size_t>(length) : 1;
}

bool is_high_surrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// One past the close of the array or object opening at `open`, strings
// skipped; npos when it never closes.
std::size_t past_balanced(std::string_view text, std::size_t open) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = open; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if ((c == ']' || c == '}') && --depth == 0) {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

// The text with what `parse_json_leniently` reads leniently put in the
// standard's terms; the rest is copied, so a text broken in any other way
// stays broken.
std::string repaired_json_text(std::string_view text, std::size_t max_depth) {
    static constexpr std::string_view kReplacement = "\\ufffd";
    std::string out;
    out.reserve(text.size());
    std::size_t depth = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            out += c;
            ++i;
            while (i < text.size() && text[i] != '"') {
                const auto byte = static_cast<unsigned char>(text[i]);
                if (text[i] == '\\') {
                    if (const auto unit = escape_at(text, i)) {
                        const auto next = escape_at(text, i + 6);
                        if (is_high_surrogate(*unit) && next && is_low_surrogate(*next)) {
                            out.append(text.substr(i, 12));
                            i += 12;
                        } else if (is_high_surrogate(*unit) || is_low_surrogate(*unit)) {
                            out += kReplacement;
                            i += 6;
                        } else {
                            out.append(text.substr(i, 6));
                            i += 6;
                        }
                    } else if (i + 1 < text.size() && is_simple_escape(text[i + 1])) {
                        out.append(text.substr(i, 2));
                        i += 2;
                    } else if (i + 1 < text.size()) {
                        // An escape the standard does not have ("\x",
                        // "\u12"): the backslash and the character after it,
                        // whole, read as one U+FFFD; what follows stays.
                        out += kReplacement;
                        i += 1 + utf8_length_at(text, i + 1);
                    } else {
                        out += text[i++];
                    }
                } else if (byte < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
                    out += escaped;
                    ++i;
                } else if (byte < 0x80) {
                    out += text[i++];
                } else {
                    utf8proc_int32_t point = 0;
                    const auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                                                         static_cast<utf8proc_ssize_t>(text.size() - i), &point);
                    if (length > 0) {
                        out.append(text.substr(i, static_cast<std::size_t>(length)));
                        i += static_cast<std::size_t>(length);
                    } else {
                        out += kReplacement;
                        ++i;
                    }
                }
            }
            if (i < text.size()) out += text[i++];
        } else if (c == '[' || c == '{') {
            if (depth == max_depth) {
                const auto end = past_balanced(text, i);
                if (end == std::string_view::npos) {
                    out.append(text.substr(i));
                    break;
                }
                out += "null";
                i = end;
            } else {
                ++depth;
                out += c;
                ++i;
            }
        } else if (c == ']' || c == '}') {
            if (depth > 0) --depth;
            out += c;
            ++i;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            std::size_t end = i + 1;
            while (end < text.size() && (std::string_view("0123456789+-.eE").find(text[end]) != std::string_view::npos))
                ++end;
            const std::string number(text.substr(i, end - i));
            char* stop = nullptr;
            const double value = std::strtod(number.c_str(), &stop);
            if (stop == number.c_str() + number.size() && std::isinf(value)) out += "null";
            else out += number;
            i = end;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

// The first value of a text, whatever follows it; none when the text does
// not begin with a whole value. The library's own reader, told not to look
// past the value.
std::optional<Json> first_value(std::string_view text, std::size_t max_depth) {
    if (first_too_deep(text, max_depth) != std::string_view::npos) return std::nullopt;
    try {
        Json value;
        nlohmann::detail::json_sax_dom_parser<Json> builder(value, false);
        if (!Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, false)) return std::nullopt;
        if (value.is_discarded()) return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::expected<LenientJson, std::string> parse_json_leniently(std::string_view text, std::size_t max_depth) {
    auto strict = parse_json(text, max_depth);
    if (strict) return LenientJson{std::move(*strict), std::nullopt};
    auto lenient = first_value(repaired_json_text(text, max_depth), max_depth);
    if (!lenient) return std::unexpected(std::move(strict.error()));
    return LenientJson{std::move(*lenient), std::move(strict.error())};
}

std::expected<Json, std::string> parse_json(std::string_view text, std::size_t max_depth) {
    if (const auto deep = first_too_deep(text, max_depth); deep != std::string_view::npos)
        return std::unexpected(with_position("recursion limit exceeded", text, deep + 1));
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::parse_error& e) {
        // The record reader words syntax errors the way every other reader of
        // the program does; fall back to the library's text if it disagrees.
        if (auto checked = read_json_text(text, json_value()); !checked) return std::unexpected(checked.error().text());
        // `byte` is one past the character that failed.
        return std::unexpected(with_position(parse_error_message(e), text, e.byte));
    } catch (const std::exception& e) {
        return std::unexpected(with_position(e.what(), text, text.size()));
    }
}

std::string dump_compact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump_compact(const OrderedJson& value) {
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace quor
