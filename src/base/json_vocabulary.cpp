// Values and texts shared by the record readers: numbers, buffered values,
// the wording of what was found and of what was expected.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "base/json_frames.hpp"
#include "base/json_record.hpp"
#include "base/text.hpp"

namespace quor {

// Each factory sets `kind` and only the one value field that matches it, leaving the other fields
// at their defaults, so readers have to check `kind` before reading a field.
JsonNumber JsonNumber::of_unsigned(std::uint64_t value) {
    JsonNumber n;
    n.kind = Kind::Unsigned;
    n.unsigned_value = value;
    return n;
}

JsonNumber JsonNumber::of_signed(std::int64_t value) {
    JsonNumber n;
    n.kind = Kind::Signed;
    n.signed_value = value;
    return n;
}

JsonNumber JsonNumber::of_float(double value) {
    JsonNumber n;
    n.kind = Kind::Float;
    n.float_value = value;
    return n;
}

JsonContent JsonContent::null() { return JsonContent{}; }

JsonContent JsonContent::of_bool(bool value) {
    JsonContent c;
    c.kind = Kind::Bool;
    c.boolean = value;
    return c;
}

JsonContent JsonContent::of_number(JsonNumber value) {
    JsonContent c;
    c.kind = Kind::Number;
    c.number = value;
    return c;
}

JsonContent JsonContent::of_string(std::string value) {
    JsonContent c;
    c.kind = Kind::String;
    c.string = std::move(value);
    return c;
}

JsonContent JsonContent::array(std::vector<JsonContent> items) {
    JsonContent c;
    c.kind = Kind::Array;
    c.items = std::move(items);
    return c;
}

JsonContent JsonContent::object(std::vector<JsonMember> members) {
    JsonContent c;
    c.kind = Kind::Object;
    c.members = std::move(members);
    return c;
}

// Kinds must match first, then only the field for that kind is compared; arrays and objects
// compare element by element in order, so the same members in another order are unequal.
bool operator==(const JsonContent& a, const JsonContent& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case JsonContent::Kind::Null: return true;
        case JsonContent::Kind::Bool: return a.boolean == b.boolean;
        case JsonContent::Kind::Number: return a.number == b.number;
        case JsonContent::Kind::String: return a.string == b.string;
        case JsonContent::Kind::Array: return a.items == b.items;
        case JsonContent::Kind::Object: return a.members == b.members;
    }
    return false;
}

std::string JsonReadError::text() const {
    if (!position) return message;
    return message + " at line " + std::to_string(position->line) + " column " + std::to_string(position->column);
}

// Each name is put in backticks: one name gives "`a`", two give "`a` or `b`", three or more give
// "one of `a`, `b`, `c`".
std::string json_one_of(std::span<const std::string> names) {
    auto quoted = [](const std::string& name) { return "`" + name + "`"; };
    if (names.empty()) return "no variants";
    if (names.size() == 1) return quoted(names[0]);
    if (names.size() == 2) return quoted(names[0]) + " or " + quoted(names[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += quoted(names[i]);
    }
    return out;
}

// E.g. found "x" with names a and b gives "unknown variant `x`, expected `a` or `b`"; with no
// names the wording is "there are no variants" instead of json_one_of's empty-list text.
std::string json_unknown_variant(std::string_view found, std::span<const std::string> names) {
    std::string out = "unknown variant `";
    out += found;
    out += "`, ";
    if (names.empty()) return out + "there are no variants";
    return out + "expected " + json_one_of(names);
}

// Writes a double with the fewest digits that read back to it, always with a decimal point or an
// exponent so it reads as floating point; NaN, infinities and signed zeros get fixed spellings
// first.
std::string json_float_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";

    // Shortest digits that read back as the same value, and their exponent.
    char buffer[64];
    // Scientific format without a precision gives the shortest round-trip form, e.g. 1234.5
    // becomes "1.2345e+03"; the sign is dropped here and added back below.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific);
    const std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const std::size_t e = sci.find('e');
    std::string digits;
    for (const char c : sci.substr(0, e))
        if (c != '.') digits.push_back(c);
    int exponent = 0;
    std::string_view exp_text = sci.substr(e + 1);
    if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
    // The exponent can carry a '+', which from_chars does not accept, hence its removal above;
    // "-03" parses as -3.
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

    // value = digits * 10^k; 10^(kk-1) <= value < 10^kk.
    const int length = static_cast<int>(digits.size());
    // For 1234.5: digits "12345", exponent 3, so k = 3 - 4 = -1 (the last digit is in the tenths)
    // and kk = 4 digits before the point.
    const int k = exponent - (length - 1);
    const int kk = exponent + 1;
    std::string out = value < 0 ? "-" : "";
    // Integers of up to 16 digits print plainly with trailing zeros and ".0", e.g. 100.0 (digits
    // "1", k 2, kk 3) gives "100.0".
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        out += digits[0];
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(kk - 1);
    }
    return out;
}

// Integers show their decimal value; floats go through json_float_text, so 2.0 reads "floating
// point `2.0`".
std::string json_found_text(const JsonNumber& value) {
    switch (value.kind) {
        case JsonNumber::Kind::Unsigned: return "integer `" + std::to_string(value.unsigned_value) + "`";
        case JsonNumber::Kind::Signed: return "integer `" + std::to_string(value.signed_value) + "`";
        case JsonNumber::Kind::Float: return "floating point `" + json_float_text(value.float_value) + "`";
    }
    return {};
}

std::string json_found_text(const JsonContent& value) {
    switch (value.kind) {
        case JsonContent::Kind::Null: return "null";
        case JsonContent::Kind::Bool: return value.boolean ? "boolean `true`" : "boolean `false`";
        case JsonContent::Kind::Number: return json_found_text(value.number);
        // quoted_form escapes control characters and invalid bytes, so they never appear raw in a
        // message.
        case JsonContent::Kind::String: return "string " + quoted_form(value.string);
        case JsonContent::Kind::Array: return "sequence";
        case JsonContent::Kind::Object: return "map";
    }
    return {};
}

// Uses the same wording as the JsonContent overload, so a message reads the same whichever form
// the value came in; any type not listed is reported as "byte array".
std::string json_found_text(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Json::value_t::number_unsigned: return json_found_text(JsonNumber::of_unsigned(value.get<std::uint64_t>()));
        case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case Json::value_t::number_float: return json_found_text(JsonNumber::of_float(value.get<double>()));
        case Json::value_t::string: return "string " + quoted_form(value.get_ref<const std::string&>());
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "byte array";
    }
}

// Digit-only text, with at most a leading '-', becomes Unsigned when non-negative and Signed when
// negative, as long as it fits in 64 bits; everything else is parsed as a double.
std::expected<JsonNumber, std::string> classify_json_number(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    const std::string_view digits = text.substr(negative ? 1 : 0);
    bool integer = !digits.empty();
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            integer = false;
            break;
        }
    }
    if (integer) {
        std::uint64_t significand = 0;
        bool overflow = false;
        for (const char c : digits) {
            const auto digit = static_cast<std::uint64_t>(c - '0');
            // Overflow is caught before multiplying: a digit is refused once significand exceeds
            // (max - digit) / 10, so "18446744073709551616" falls back to floating point.
            if (significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
                overflow = true;
                break;
            }
            significand = significand * 10 + digit;
        }
        if (!overflow) {
            if (!negative) return JsonNumber::of_unsigned(significand);
            // 2^63 is the magnitude of the int64 minimum, which has no positive int64 counterpart
            // to negate, so "-9223372036854775808" is matched directly.
            constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
            if (significand == kMinMagnitude) return JsonNumber::of_signed(std::numeric_limits<std::int64_t>::min());
            if (significand != 0 && significand < kMinMagnitude)
                return JsonNumber::of_signed(-static_cast<std::int64_t>(significand));
            // "-0" and negative integers beyond 64 bits are floating point.
        }
    }
    // The program never changes the C locale, so the decimal point is '.'.
    const std::string copy(text);
    // strtod needs NUL-terminated text, which a string_view does not guarantee, hence the copy
    // above.
    const double value = std::strtod(copy.c_str(), nullptr);
    // Magnitudes too large for a double, such as "1e400", come back as infinity and are rejected.
    if (std::isinf(value)) return std::unexpected(std::string("number out of range"));
    return JsonNumber::of_float(value);
}

}  // namespace quor
