#include "base/json.hpp"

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

}  // namespace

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
