/*
 * Checks how env_seconds reads a duration in seconds from an environment variable. A table pairs
 * each written value with the seconds expected, where 0.25 is the default. A second test shows
 * that very large values still fit when added to the steady clock.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "helpers/fixtures.hpp"
#include "hook/intake.hpp"

namespace quor::hook {

namespace {

using quor::testing::ScopedEnv;

// One value of the variable, and the seconds env_seconds must return for it with the default 0.25.
struct SecondsCase {
    const char* value;  // nullptr: unset
    double seconds;
};

class EnvSeconds : public ::testing::TestWithParam<SecondsCase> {};

TEST_P(EnvSeconds, ParsedExactlyAsWrittenWithAFloor) {
    const auto& c = GetParam();
    const ScopedEnv env("QUOR_TEST_SECONDS", c.value ? std::optional<std::string>(c.value) : std::nullopt);
    EXPECT_DOUBLE_EQ(env_seconds("QUOR_TEST_SECONDS", 0.25).count(), c.seconds) << (c.value ? c.value : "unset");
}

// The whole text must be a decimal number, with an optional sign, point or exponent. Spaces at
// either end, hex, a dangling exponent, letters, invalid bytes or an empty value give the default
// 0.25. A number that parses but is zero, negative, NaN, negative infinity or below 0.01 is raised
// to the floor, so "0.001" and "1e-3" both give 0.01.
INSTANTIATE_TEST_SUITE_P(Cases, EnvSeconds,
                         ::testing::Values(SecondsCase{nullptr, 0.25}, SecondsCase{"1", 1.0},
                                           SecondsCase{"2.5", 2.5}, SecondsCase{"+3", 3.0},
                                           SecondsCase{"1e1", 10.0}, SecondsCase{".5", 0.5},
                                           SecondsCase{"5.", 5.0}, SecondsCase{"0", 0.01},
                                           SecondsCase{"-4", 0.01}, SecondsCase{"NaN", 0.01},
                                           SecondsCase{"nan", 0.01}, SecondsCase{"0.001", 0.01},
                                           SecondsCase{"1e-3", 0.01}, SecondsCase{" 1", 0.25},
                                           SecondsCase{"1 ", 0.25}, SecondsCase{"abc", 0.25},
                                           SecondsCase{"", 0.25}, SecondsCase{"1e", 0.25},
                                           SecondsCase{"0x10", 0.25}, SecondsCase{"-inf", 0.01},
                                           SecondsCase{"\xFF", 0.25}));

// "inf" and "1e300" both come back as the same finite duration, above a million seconds.
TEST(EnvSeconds, HugeValuesStayRepresentable) {
    const auto seconds_of = [](const char* value) {
        const ScopedEnv env("QUOR_TEST_SECONDS", value);
        return env_seconds("QUOR_TEST_SECONDS", 0.25);
    };
    const auto inf = seconds_of("inf");
    const auto huge = seconds_of("1e300");
    // Both values are compared after conversion, so neither is passed through unchanged.
    EXPECT_GT(inf.count(), 1e6);
    EXPECT_EQ(inf, huge);
    // Adding it to the clock must not overflow.
    const auto later = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(inf);
    // Converted to the clock's own duration and added to now(), the result still lies after now().
    EXPECT_GT(later, std::chrono::steady_clock::now());
}

}  // namespace
}  // namespace quor::hook
