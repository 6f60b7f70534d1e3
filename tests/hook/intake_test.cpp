#include <gtest/gtest.h>

#include <cstdlib>

#include "helpers/test_os.hpp"
#include "hook/intake.hpp"

namespace quor::hook {
namespace {

struct SecondsCase {
    const char* value;  // nullptr: unset
    double seconds;
};

class EnvSeconds : public ::testing::TestWithParam<SecondsCase> {};

TEST_P(EnvSeconds, ParsedExactlyAsWrittenWithAFloor) {
    const auto& c = GetParam();
    if (c.value) test_os::set_env("QUOR_TEST_SECONDS", std::string(c.value));
    else test_os::set_env("QUOR_TEST_SECONDS", std::nullopt);
    EXPECT_DOUBLE_EQ(env_seconds("QUOR_TEST_SECONDS", 0.25).count(), c.seconds) << (c.value ? c.value : "unset");
    test_os::set_env("QUOR_TEST_SECONDS", std::nullopt);
}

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

TEST(EnvSeconds, HugeValuesStayRepresentable) {
    test_os::set_env("QUOR_TEST_SECONDS", std::string("inf"));
    const auto inf = env_seconds("QUOR_TEST_SECONDS", 0.25);
    test_os::set_env("QUOR_TEST_SECONDS", std::string("1e300"));
    const auto huge = env_seconds("QUOR_TEST_SECONDS", 0.25);
    test_os::set_env("QUOR_TEST_SECONDS", std::nullopt);
    EXPECT_GT(inf.count(), 1e6);
    EXPECT_EQ(inf, huge);
    // Adding it to the clock must not overflow.
    const auto later = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(inf);
    EXPECT_GT(later, std::chrono::steady_clock::now());
}

}  // namespace
}  // namespace quor::hook
