/*
 * Checks how parse_hook_args picks the hook event from its arguments, through a table of argument
 * lists and expected results, and when the QUOR_HOOK_DISPATCH variable switches project hook
 * dispatch off.
 */
#include <gtest/gtest.h>

#include <optional>

#include "helpers/fixtures.hpp"
#include "hook/args.hpp"
#include "hook/dispatcher.hpp"

namespace quor::hook {

namespace {

using quor::testing::ScopedEnv;

// One argument list, with the event and explicit flag that parse_hook_args must give for it.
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

// With no usable --event the event is PreToolUse and not explicit; empty values are passed over,
// so "--event=" then "--event Stop" gives Stop; the first non-empty value wins; "--EVENT" is not
// recognised; a bare "--event" takes the next argument whole, even "--event=Y".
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

// Set to any value, even empty, the variable turns dispatch off; with it set to "1", passing true
// still turns dispatch on.
TEST(ProjectHookDispatch, SwitchedOffByAnySetValueUnlessExplicit) {
    {
        const ScopedEnv unset("QUOR_HOOK_DISPATCH", std::nullopt);
        EXPECT_TRUE(project_hook_dispatch_enabled(false));
    }
    {
        const ScopedEnv empty("QUOR_HOOK_DISPATCH", "");
        EXPECT_FALSE(project_hook_dispatch_enabled(false));
    }
    {
        const ScopedEnv one("QUOR_HOOK_DISPATCH", "1");
        EXPECT_FALSE(project_hook_dispatch_enabled(false));
        EXPECT_TRUE(project_hook_dispatch_enabled(true));
    }
}

}  // namespace
}  // namespace quor::hook
