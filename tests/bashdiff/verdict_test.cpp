// Reading the hook's answer as the front-end does: what is refused, and
// which command runs when it is not.

#include <gtest/gtest.h>

#include "bashdiff/hook.hpp"

namespace quor::bashdiff {
namespace {

// One hook run as the front-end sees it: the exit status and standard output handed to
// read_verdict, whether the answer must refuse, and which command runs in place of "orig" when it
// does not.
struct VerdictCase {
    const char* name;
    int status;
    std::string out;
    bool refused;
    std::string runs;  // of the command "orig"
};

// Lets the test framework print a failing case by its name alone instead of dumping the struct's
// bytes.
void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.name; }

class Verdicts : public ::testing::TestWithParam<VerdictCase> {};

// Only an unrefused verdict is asked which command runs, so the runs field of refused rows stays
// empty and unchecked.
TEST_P(Verdicts, RefuseOrRun) {
    const auto& c = GetParam();
    const Verdict v = read_verdict(c.status, c.out);
    EXPECT_EQ(v.refused(), c.refused) << v.summary();
    if (!c.refused) {
        EXPECT_EQ(v.to_run("orig"), c.runs);
    }
}

// A deny answer; the rows pair it with status 2 and with status 0, and both must refuse, so the
// deny alone is enough.
const std::string kDeny = R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny","permissionDecisionReason":"no"}})";

// A status of 2 refuses even with no output. An allow or ask carrying updatedInput.command swaps
// "orig" for "new", and an ask without it keeps "orig". Text that is not JSON keeps "orig". The
// last argument names each instance after its name field.
INSTANTIATE_TEST_SUITE_P(
    Answers, Verdicts,
    ::testing::Values(
        VerdictCase{"Silent", 0, "", false, "orig"},
        VerdictCase{"Refused", 2, kDeny + "\n", true, ""},
        VerdictCase{"StatusTwoAlone", 2, "", true, ""},
        VerdictCase{"DenyWithStatusZero", 0, kDeny, true, ""},
        VerdictCase{"Rewritten",
                    0,
                    R"({"hookSpecificOutput":{"permissionDecision":"allow","updatedInput":{"command":"new"}}})",
                    false,
                    "new"},
        VerdictCase{"AskRewritten",
                    0,
                    R"({"hookSpecificOutput":{"permissionDecision":"ask","updatedInput":{"command":"new"}}})",
                    false,
                    "new"},
        VerdictCase{"AskAlone", 0, R"({"hookSpecificOutput":{"permissionDecision":"ask"}})", false, "orig"},
        VerdictCase{"NotJson", 0, "hello\n", false, "orig"},
        // A hook that fails otherwise does not stop the front-end.
        VerdictCase{"Crashed", 134, "", false, "orig"},
        VerdictCase{"TimedOut", -1, "", false, "orig"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quor::bashdiff
