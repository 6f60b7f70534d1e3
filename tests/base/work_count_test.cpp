// The work count that the linearity tests stand on: it must tell a reading
// that starts again at every character from one that reads once.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>

#include "helpers/work_count.hpp"

namespace quor::testing {
namespace {

std::string dots(std::size_t n) { return std::string(n, '.'); }

// Where the readings leave their answers, so that they are made.
volatile std::size_t answer = 0;

// How many characters equal their successor: once through.
void read_once(const std::string& text) {
    std::size_t same = 0;
    for (std::size_t i = 1; i < text.size(); ++i) same += text[i] == text[i - 1];
    answer = same;
}

// The same asked of every character against all that follow it.
void read_from_each(const std::string& text) {
    std::size_t same = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        for (std::size_t j = i + 1; j < text.size(); ++j) same += text[j] == text[i];
    answer = same;
}

TEST(WorkCount, AReadingOnceThroughPasses) { expect_linear_work("once", 1 << 10, dots, read_once); }

TEST(WorkCount, AReadingThatStartsAgainAtEachCharacterFails) {
    if (work_count_detail::sanitized() || test_os::command_shell() == test_os::CommandShell::Cmd)
        GTEST_SKIP() << "valgrind cannot run this build";
    // The run under valgrind only counts; the verdict is the caller's.
    if (test_os::get_env(work_count_detail::kChildVariable)) return expect_linear_work("from each", 1 << 8, dots, read_from_each);
    EXPECT_NONFATAL_FAILURE(expect_linear_work("from each", 1 << 8, dots, read_from_each), "grows faster than its input");
}

}  // namespace
}  // namespace quor::testing
