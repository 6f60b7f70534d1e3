#pragma once
// Texts shared by the daemon's records: the one-line debug text
// (`Name { field: value }`, `None` / `Some(x)`, quoted texts, the float rule)
// and the compact and indented JSON writers.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/text.hpp"

namespace quor::daemon {

// ---------------------------------------------------------------------------
// Debug text.

// The shortest decimal text that reads back as the same 32-bit value, with
// ".0" on whole numbers; the exponent form ("1e16", "2.5e-5") when the
// magnitude is at least 1e16 or below 1e-4 and not zero; "NaN", "inf", "-inf".
std::string debug_f32(float value);

inline std::string debug_text(std::string_view text) { return quoted_form(text); }
std::string debug_path(const std::filesystem::path& path);
inline std::string debug_bool(bool value) { return value ? "true" : "false"; }

template <class T>
std::string debug_integer(T value) {
    return std::to_string(value);
}

// None, or Some(<rendered value>).
template <class T, class Render>
std::string debug_option(const std::optional<T>& value, Render render) {
    if (!value) return "None";
    return "Some(" + render(*value) + ")";
}

inline std::string debug_option(const std::optional<std::string>& value) {
    return debug_option(value, [](const std::string& text) { return debug_text(text); });
}

template <class T>
    requires std::is_integral_v<T>
std::string debug_option(const std::optional<T>& value) {
    return debug_option(value, [](T v) { return std::to_string(v); });
}

// [a, b, c].
template <class T, class Render>
std::string debug_list(const std::vector<T>& items, Render render) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        out += render(items[i]);
    }
    out += "]";
    return out;
}

// `Name { a: 1, b: "x" }`, or `Name` alone when it has no fields.
class DebugRecord {
public:
    explicit DebugRecord(std::string_view name) : text_(name) {}
    DebugRecord& field(std::string_view name, const std::string& value);
    std::string finish() const;

private:
    std::string text_;
    bool has_fields_ = false;
};

// ---------------------------------------------------------------------------
// JSON writers. Records are built as `OrderedJson` in declaration order and
// written in one of two forms; invalid UTF-8 in a text is replaced, never
// thrown.

// No blanks between tokens.
std::string write_json_compact(const OrderedJson& value);
// Two spaces a level, "key": value, no final line end; "{}" and "[]" for
// empty containers.
std::string write_json_indented(const OrderedJson& value);

// The one failure of the writers: a path that is not valid Unicode.
inline constexpr std::string_view kPathNotUnicode = "path contains invalid UTF-8 characters";

// A path as a JSON string of its text.
std::expected<OrderedJson, std::string> path_json(const std::filesystem::path& path);

// An optional value as its JSON value, or null.
template <class T>
OrderedJson json_or_null(const std::optional<T>& value) {
    if (!value) return nullptr;
    return OrderedJson(*value);
}

}  // namespace quor::daemon
