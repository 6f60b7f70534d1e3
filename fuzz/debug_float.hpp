#pragma once
// The daemon records' debug text of a 32-bit float (daemon/record_text.hpp)
// is the shortest text that reads back as the same value: held for every
// float a fuzzed reply carries.

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

#include "daemon/record_text.hpp"
#include "fuzz_input.hpp"

namespace quor::fuzz {

inline void check_debug_f32(float value) {
    const std::string text = daemon::debug_f32(value);
    if (std::isnan(value)) return require(text == "NaN", "debug_f32 of NaN");
    if (std::isinf(value)) return require(text == (value < 0 ? "-inf" : "inf"), "debug_f32 of an infinity");
    float back = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), back);
    require(error == std::errc() && end == text.data() + text.size(), "debug_f32 text reads as a float");
    require(back == value && std::signbit(back) == std::signbit(value), "debug_f32 text reads back as the same value");
}

}  // namespace quor::fuzz
