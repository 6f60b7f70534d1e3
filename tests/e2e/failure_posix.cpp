// A run never ends in a crash: hostile commands read under a limit of the
// address space end as one refusal, exit status 2, with a line in the log.
// (A front-end takes any other status for an error of the hook and runs the
// command.)

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "e2e/harness.hpp"

namespace quor::e2e {
namespace {

std::string repeated(const std::string& piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// About 128 KiB of command.
constexpr std::size_t kLevels = 128 * 1024 / 10;
// About 512 KiB: the reading needs more than a few MiB, however lean.
constexpr std::size_t kManyLevels = 512 * 1024 / 10;

struct HostileCase {
    const char* name;
    std::string command;
    std::uint64_t address_space;
    // The limit is too small for the reading: the run ends on the failure's
    // own refusal.
    bool runs_out = false;
};

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

class UnderAMemoryLimit : public ::testing::TestWithParam<HostileCase> {};

TEST_P(UnderAMemoryLimit, EndsAsOneRefusal) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
#endif
    const auto& c = GetParam();
    HookHome home;
    HookRun run;
    run.stdin_data =
        nlohmann::json{{"tool_name", "Bash"}, {"tool_input", {{"command", c.command}}}, {"cwd", "/tmp"}}.dump();
    run.address_space_limit = c.address_space;
    const auto r = home.run(run);
    EXPECT_EQ(r.status, 2) << r.err;
    // One verdict, a refusal.
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
    const auto verdict = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(verdict.is_object()) << r.out;
    EXPECT_EQ(verdict["hookSpecificOutput"]["permissionDecision"], "deny");
    ASSERT_FALSE(r.log.empty());
    if (!c.runs_out) {
        EXPECT_TRUE(r.log.back().starts_with("BLOCKED: ")) << r.log.back();
        return;
    }
    const std::string reason =
        "Blocked: the hook failed while checking this command, so it was not checked. Retry it; if it fails again, "
        "split it into shorter commands, one tool call each.";
    EXPECT_EQ(r.out, deny_line(reason));
    EXPECT_EQ(r.err, "[quor] " + reason + "\n");
    ASSERT_GE(r.log.size(), 2u);
    EXPECT_EQ(r.log[r.log.size() - 2], "hook_failure: out of memory");
    EXPECT_EQ(r.log.back(), "BLOCKED: " + reason);
}

const std::string kRedirectionsInSubstitutions = repeated("echo >a$(", kLevels) + "a" + repeated(")", kLevels);
const std::string kNestedGroups = repeated("{ ", kLevels) + "a" + repeated("; }", kLevels);

INSTANTIATE_TEST_SUITE_P(
    Commands, UnderAMemoryLimit,
    ::testing::Values(
        HostileCase{"RedirectionsInSubstitutions", kRedirectionsInSubstitutions, kGiB},
        HostileCase{"RedirectionsInOpenSubstitutions", repeated("echo >a$(", kLevels) + "a", kGiB},
        HostileCase{"NestedGroups", kNestedGroups, kGiB},
        HostileCase{"NestedSubshells", repeated("( ", kLevels) + "a" + repeated(" )", kLevels), kGiB},
        HostileCase{"SubstitutionsWithNoMemoryToReadThem",
                    repeated("echo >a$(", kManyLevels) + "a" + repeated(")", kManyLevels), 8 * kMiB, true},
        HostileCase{"GroupsWithNoMemoryToReadThem", repeated("{ ", kManyLevels) + "a" + repeated("; }", kManyLevels),
                    8 * kMiB, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quor::e2e
