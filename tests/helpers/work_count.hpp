#pragma once
// How the work of a reading grows with its input, counted in machine
// instructions by valgrind's callgrind: a count that neither the machine's
// speed nor its load changes, so a test can hold a reading to linear growth
// without a clock.
//
//   TEST(Scanner, StaysLinear) {
//       expect_linear_work("unbalanced braces", 1 << 12,
//                          [](std::size_t n) { return std::string(n, '{'); },
//                          [](const std::string& text) { scan(text); });
//   }
//
// `make(n)` builds an input of about n bytes and `run` reads it. The test
// program runs the test once more under valgrind, where each `run` on the
// inputs of `base`, 2·`base`, 4·`base` and 8·`base` bytes is counted alone (building
// the input is not counted); each doubling of the input may at most
// multiply the count by 2.5 (linear: 2; a scan that starts again at each
// character: 4). Every expect_linear_work of one test shares that one run.
//
// Valgrind cannot run a sanitizer build or a Windows program: there the
// input of `base` bytes is read once, uncounted, and the test says so. A
// release build on Linux without valgrind fails.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define QUOR_WORK_COUNT_REQUESTS 1
#else
#define QUOR_WORK_COUNT_REQUESTS 0
#endif

#include "helpers/test_os.hpp"

namespace quor::testing {

namespace work_count_detail {

inline constexpr int kDoublings = 3;
inline constexpr double kMostGrowthPerDoubling = 2.5;
inline constexpr const char* kChildVariable = "QUOR_WORK_COUNT_CHILD";

inline bool sanitized() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

inline std::string current_test_name() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}

inline std::string shell_quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Counts by label, read from the dumps callgrind wrote into `folder`: each
// dump names its label in its "desc: Trigger: Client Request: " line and
// its instructions in "totals:" (or "summary:").
inline std::map<std::string, std::vector<std::uint64_t>> read_dumps(const std::filesystem::path& folder) {
    std::vector<std::pair<int, std::filesystem::path>> dumps;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        const auto dot = name.rfind('.');
        if (!name.starts_with("counts.out.") || dot == std::string::npos) continue;
        dumps.emplace_back(std::atoi(name.c_str() + dot + 1), entry.path());
    }
    std::sort(dumps.begin(), dumps.end());
    std::map<std::string, std::vector<std::uint64_t>> out;
    const std::string trigger = "desc: Trigger: Client Request: ";
    for (const auto& [number, path] : dumps) {
        std::ifstream in(path);
        std::string line, label;
        std::optional<std::uint64_t> total;
        while (std::getline(in, line)) {
            if (line.starts_with(trigger)) label = line.substr(trigger.size());
            if (line.starts_with("totals: ")) total = std::stoull(line.substr(8));
            if (!total && line.starts_with("summary: ")) total = std::stoull(line.substr(9));
        }
        if (!label.empty() && total) out[label].push_back(*total);
    }
    return out;
}

struct ChildRun {
    bool ran = false;
    std::string failure;
    std::map<std::string, std::vector<std::uint64_t>> counts;
};

// The counted runs of the test that runs now; forgotten when it ends, so a
// repeated test is counted again.
inline std::map<std::string, ChildRun>& runs_of_this_test() {
    static std::map<std::string, ChildRun>* runs = [] {
        struct ForgetAtTheEnd : ::testing::EmptyTestEventListener {
            void OnTestEnd(const ::testing::TestInfo&) override { runs_of_this_test().clear(); }
        };
        ::testing::UnitTest::GetInstance()->listeners().Append(new ForgetAtTheEnd);
        return new std::map<std::string, ChildRun>;
    }();
    return *runs;
}

// Runs this test program's current test under callgrind, once per test.
inline const ChildRun& counted_run() {
    auto& runs = runs_of_this_test();
    const std::string test = current_test_name();
    const auto found = runs.find(test);
    if (found != runs.end()) return found->second;
    ChildRun& run = runs[test];
    run.ran = true;
    const auto folder = test_os::make_temp_dir("quor-work-count-");
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    const std::string command = std::string(kChildVariable) + "=1 valgrind --tool=callgrind --collect-atstart=no" +
                                " --callgrind-out-file=" + shell_quoted((folder / "counts.out").string()) + " " +
                                shell_quoted(self.string()) + " --gtest_filter=" + shell_quoted(test) + " >" +
                                shell_quoted((folder / "log").string()) + " 2>&1";
    const int status = std::system(command.c_str());
    if (status != 0) {
        std::ifstream log(folder / "log");
        std::stringstream text;
        text << log.rdbuf();
        run.failure = "the counted run under valgrind failed (status " + std::to_string(status) + "):\n" + text.str();
    } else {
        run.counts = read_dumps(folder);
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return run;
}

inline bool valgrind_runs() {
    static const bool runs = std::system("valgrind --version >/dev/null 2>&1") == 0;
    return runs;
}

}  // namespace work_count_detail

inline void expect_linear_work(const std::string& label, std::size_t base,
                               const std::function<std::string(std::size_t)>& make,
                               const std::function<void(const std::string&)>& run) {
    namespace d = work_count_detail;
    if (test_os::get_env(d::kChildVariable)) {
#if QUOR_WORK_COUNT_REQUESTS
        for (int doubling = 0; doubling <= d::kDoublings; ++doubling) {
            const std::string input = make(base << doubling);
            CALLGRIND_ZERO_STATS;
            CALLGRIND_TOGGLE_COLLECT;
            run(input);
            CALLGRIND_TOGGLE_COLLECT;
            CALLGRIND_DUMP_STATS_AT(label.c_str());
        }
#endif
        return;
    }
    if (d::sanitized() || test_os::command_shell() == test_os::CommandShell::Cmd || !QUOR_WORK_COUNT_REQUESTS) {
        run(make(base));
        std::cout << "[ work     ] " << label << ": read once, not counted (valgrind cannot run this build)\n";
        return;
    }
    ASSERT_TRUE(d::valgrind_runs()) << "valgrind is needed to count the work of " << label;
    const d::ChildRun& child = d::counted_run();
    ASSERT_TRUE(child.failure.empty()) << child.failure;
    const auto found = child.counts.find(label);
    ASSERT_NE(found, child.counts.end()) << "no count for " << label;
    const std::vector<std::uint64_t>& counts = found->second;
    ASSERT_EQ(counts.size(), static_cast<std::size_t>(d::kDoublings + 1)) << label;
    std::ostringstream seen;
    for (int i = 0; i <= d::kDoublings; ++i) seen << " " << (base << i) << " bytes: " << counts[i] << ";";
    std::cout << "[ work     ] " << label << ":" << seen.str() << "\n";
    double growth = 0;
    for (int i = 1; i <= d::kDoublings; ++i)
        growth = std::max(growth, static_cast<double>(counts[i]) / static_cast<double>(std::max<std::uint64_t>(1, counts[i - 1])));
    EXPECT_LE(growth, d::kMostGrowthPerDoubling)
        << label << " grows faster than its input; instructions at" << seen.str();
}

}  // namespace quor::testing
