/*
 * Renders records two ways, as debug text and as JSON. debug_f32 turns a float into its shortest
 * decimal text that reads back as the same value, and DebugRecord builds `Name { a: x, b: y }` one
 * field at a time. The JSON helpers wrap the shared writer, and path_json turns a path into a JSON
 * string only when its bytes are valid UTF-8.
 */
#include "base/path_text.hpp"
#include "daemon/record_text.hpp"

#include <charconv>
#include <cmath>

namespace quor::daemon {

std::string debug_f32(float value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // The sign comes from signbit, so negative zero prints as "-0.0".
    std::string out = std::signbit(value) ? "-" : "";
    const float magnitude = std::fabs(value);
    if (magnitude == 0) return out + "0.0";

    // The shortest digits of the 32-bit value and their decimal exponent:
    // magnitude = d.ddd * 10^exponent.
    char buffer[64];
    // The scientific form gives the mantissa digits and the exponent separately. For example,
    // 1234.5f gives "1.2345e+03", so digits is "12345" and exponent is 3, and the fixed-point
    // branch below turns that into "1234.5".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
    const std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const std::size_t e = sci.find('e');
    std::string digits;
    for (const char c : sci.substr(0, e))
        if (c != '.') digits.push_back(c);
    int exponent = 0;
    std::string_view exponent_text = sci.substr(e + 1);
    // from_chars does not accept a leading '+', so it is stripped here; a '-' stays and parses.
    if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
    const int length = static_cast<int>(digits.size());

    if (magnitude >= 1e16f || magnitude < 1e-4f) {
        out += digits[0];
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(exponent);
    } else if (exponent >= length - 1) {
        out += digits;
        out.append(static_cast<std::size_t>(exponent - (length - 1)), '0');
        out += ".0";
    } else if (exponent >= 0) {
        out += digits.substr(0, static_cast<std::size_t>(exponent + 1));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(exponent + 1));
    } else {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
    }
    return out;
}

std::string debug_path(const std::filesystem::path& path) { return quoted_form(path_bytes(path)); }

DebugRecord& DebugRecord::field(std::string_view name, const std::string& value) {
    text_ += has_fields_ ? ", " : " { ";
    has_fields_ = true;
    text_ += name;
    text_ += ": ";
    text_ += value;
    return *this;
}

std::string DebugRecord::finish() const { return has_fields_ ? text_ + " }" : text_; }

std::string write_json_compact(const OrderedJson& value) { return dump_compact(value); }

std::string write_json_indented(const OrderedJson& value) {
    return value.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

std::expected<OrderedJson, std::string> path_json(const std::filesystem::path& path) {
    const std::string text = path_bytes(path);
    if (!is_valid_utf8(text)) return std::unexpected(std::string(kPathNotUnicode));
    return OrderedJson(text);
}

}  // namespace quor::daemon
