#pragma once
// JSON values for payloads, verdicts and audit records. `Json` keeps object
// keys in ascending order; `dump_compact` never throws on invalid UTF-8.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quor {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

inline constexpr std::size_t kJsonNestingLimit = 128;

// Parses one JSON text. The error is "<message> at line L column C".
// Nesting deeper than `max_depth` arrays and objects is an error, never a
// crash.
std::expected<Json, std::string> parse_json(std::string_view text,
                                            std::size_t max_depth = kJsonNestingLimit);

// `parse_json`, and where that fails, the same text read as the encoders of
// the front-ends mean it: a lone UTF-16 surrogate escape (`\udc80`), an
// escape the standard does not have (`\x`, `\u12`) and a byte that is not
// UTF-8 inside a string read as U+FFFD, a raw control character inside a
// string as its escape, a number too large for a double as null, an array
// or object nested past `max_depth` as null, and whatever follows the first
// whole value ignored. The error is the strict reading's when the lenient
// one fails too.
struct LenientJson {
    Json value;
    // The strict reading's error when the value comes from the lenient one.
    std::optional<std::string> strict_error;
};
std::expected<LenientJson, std::string> parse_json_leniently(std::string_view text,
                                                             std::size_t max_depth = kJsonNestingLimit);

// Compact JSON text: no blanks between tokens, invalid UTF-8 replaced.
std::string dump_compact(const Json& value);
std::string dump_compact(const OrderedJson& value);

// Line and column (both from 1, the column counted in bytes) of a byte offset.
struct TextPosition {
    std::size_t line;
    std::size_t column;

    friend bool operator==(const TextPosition&, const TextPosition&) = default;
};
TextPosition position_of_offset(std::string_view text, std::size_t offset);

}  // namespace quor
