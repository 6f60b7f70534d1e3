#include <gtest/gtest.h>

#include <cstdlib>

#include "helpers/test_os.hpp"
#include "hook/args.hpp"
#include "hook/dispatcher.hpp"

namespace quor::hook {
namespace {

struct ArgsCase {
    std::vector<std::string> args;
    std::string event;
    bool explicit_event;
};

class Args : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(Args, FirstNonEmptyEventWins) {
    const auto parsed = parse_hook_args(GetParam().args);
    EXPECT_EQ(parsed.event, GetParam().event);
    EXPECT_EQ(parsed.explicit_event, GetParam().explicit_event);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Args,
    ::testing::Values(ArgsCase{{}, "PreToolUse", false}, ArgsCase{{"--event=Stop"}, "Stop", true},
                      ArgsCase{{"--event", "Stop"}, "Stop", true},
                      ArgsCase{{"--event=", "--event", "Stop"}, "Stop", true},
                      ArgsCase{{"--event", "", "--event=X"}, "X", true},
                      ArgsCase{{"--event"}, "PreToolUse", false},
                      ArgsCase{{"--EVENT=Stop"}, "PreToolUse", false},
                      ArgsCase{{"x", "--event=A", "--event=B"}, "A", true},
                      ArgsCase{{"--event", "--event=Y"}, "--event=Y", true}));

TEST(ProjectHookDispatch, SwitchedOffByAnySetValueUnlessExplicit) {
    test_os::set_env("QUOR_HOOK_DISPATCH", std::nullopt);
    EXPECT_TRUE(project_hook_dispatch_enabled(false));
    test_os::set_env("QUOR_HOOK_DISPATCH", std::string(""));
    EXPECT_FALSE(project_hook_dispatch_enabled(false));
    test_os::set_env("QUOR_HOOK_DISPATCH", std::string("1"));
    EXPECT_FALSE(project_hook_dispatch_enabled(false));
    EXPECT_TRUE(project_hook_dispatch_enabled(true));
    test_os::set_env("QUOR_HOOK_DISPATCH", std::nullopt);
}

}  // namespace
}  // namespace quor::hook
