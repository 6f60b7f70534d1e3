// The per-call override and its audit record, with the real environment.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "helpers/fixtures.hpp"
#include "rules/rule_override.hpp"

namespace quor::rules {

namespace {

using quor::testing::ScopedEnv;

// One table row: the rule id asked about, the values given to the override and session variables
// (std::nullopt leaves a variable unset), the reason check_bad_cmd_override must return, and the
// exact log lines it must emit.
struct Case {
    std::string rule_id;
    // Value of kBadCmdOverrideVar in the form id:reason; the rows show the split is at the first
    // colon, so "a:b:c" yields id "a" and reason "b:c".
    std::optional<std::string> variable;
    std::optional<std::string> session;
    std::optional<std::string> reason;  // the accepted reason
    std::vector<std::string> records;   // what reaches the hook log
};

TEST(RuleOverrideTest, DecisionsAndRecords) {
    // The rows pin the decision rules. The reason is trimmed of ASCII and Unicode whitespace, such
    // as no-break and ideographic spaces and tabs. It is rejected as missing_reason when nothing
    // is left, as is a value with no colon or an empty value. The id is compared exactly, so a
    // case change or a leading space gives id_mismatch with the attempted id. Record keys appear
    // in alphabetical order, and quotes and backslashes in the reason are JSON-escaped.
    std::vector<Case> cases = {
        {"my-rule", "my-rule:because", std::nullopt, "because",
         {R"({"accepted":true,"event":"bad_cmd_override","reason":"because","rule_id":"my-rule"})"}},
        {"my-rule", "my-rule:   because   ", std::nullopt, "because",
         {R"({"accepted":true,"event":"bad_cmd_override","reason":"because","rule_id":"my-rule"})"}},
        {"my-rule", "my-rule:\u00a0why not\u3000\t", std::nullopt, "why not",
         {R"({"accepted":true,"event":"bad_cmd_override","reason":"why not","rule_id":"my-rule"})"}},
        {"a", "a:b:c", std::nullopt, "b:c",
         {R"({"accepted":true,"event":"bad_cmd_override","reason":"b:c","rule_id":"a"})"}},
        {"my-rule", "my-rule:say \"hi\"\\now", std::nullopt, "say \"hi\"\\now",
         {R"({"accepted":true,"event":"bad_cmd_override","reason":"say \"hi\"\\now","rule_id":"my-rule"})"}},
        {"my-rule", "my-rule:   ", std::nullopt, std::nullopt,
         {R"({"accepted":false,"event":"bad_cmd_override","rejection_reason":"missing_reason","rule_id":"my-rule"})"}},
        {"my-rule", "my-rule", std::nullopt, std::nullopt,
         {R"({"accepted":false,"event":"bad_cmd_override","rejection_reason":"missing_reason","rule_id":"my-rule"})"}},
        {"my-rule", "", std::nullopt, std::nullopt,
         {R"({"accepted":false,"event":"bad_cmd_override","rejection_reason":"missing_reason","rule_id":"my-rule"})"}},
        {"my-rule", "My-Rule:x", std::nullopt, std::nullopt,
         {R"({"accepted":false,"attempted_rule_id":"My-Rule","event":"bad_cmd_override",)"
          R"("rejection_reason":"id_mismatch","rule_id":"my-rule"})"}},
        {"my-rule", " my-rule:x", std::nullopt, std::nullopt,
         {R"({"accepted":false,"attempted_rule_id":" my-rule","event":"bad_cmd_override",)"
          R"("rejection_reason":"id_mismatch","rule_id":"my-rule"})"}},
        {"my-rule", ":x", std::nullopt, std::nullopt,
         {R"({"accepted":false,"attempted_rule_id":"","event":"bad_cmd_override",)"
          R"("rejection_reason":"id_mismatch","rule_id":"my-rule"})"}},
        // The session id is added when set and not empty.
        {"my-rule", "my-rule:ok", "s-1", "ok",
         {R"({"accepted":true,"event":"bad_cmd_override","reason":"ok","rule_id":"my-rule","session_id":"s-1"})"}},
        {"my-rule", "my-rule:ok", "", "ok",
         {R"({"accepted":true,"event":"bad_cmd_override","reason":"ok","rule_id":"my-rule"})"}},
        // Unset, or not Unicode: no override and no record.
        {"my-rule", std::nullopt, "s-1", std::nullopt, {}},
    };
    // Bytes that are not UTF-8 reach the variable only where the environment
    // holds bytes (POSIX); Windows keeps it as UTF-16 text.
    if (test_os::environment_holds_bytes()) {
        // A lone 0xFF byte is not valid UTF-8; like an unset variable, it must yield no override
        // and no record at all, not a rejection record.
        cases.push_back({"my-rule", "my-rule:\xff", std::nullopt, std::nullopt, {}});
        cases.push_back({"my-rule", "my-rule:\xED\xA0\x80", std::nullopt, std::nullopt, {}});  // an unpaired surrogate
    }
    for (const auto& c : cases) {
        ScopedEnv variable(kBadCmdOverrideVar, c.variable);
        ScopedEnv session(kSessionIdVar, c.session);
        std::vector<std::string> records;
        // The sink only collects each emitted message, so the test sees exactly the lines the
        // function logs, in their order.
        const auto reason =
            check_bad_cmd_override(c.rule_id, [&](std::string_view message) { records.emplace_back(message); });
        // The variable's value, or <unset>, labels which row failed.
        EXPECT_EQ(reason, c.reason) << c.variable.value_or("<unset>");
        EXPECT_EQ(records, c.records) << c.variable.value_or("<unset>");
    }
}

// Every call writes its own record and an accepted override is not used up: rule-a is granted
// twice, and rule-b, which the variable does not name, is refused with an id_mismatch record in
// between.
TEST(RuleOverrideTest, EachAskingRuleWritesItsOwnRecord) {
    ScopedEnv variable(kBadCmdOverrideVar, std::string("rule-a:needed"));
    ScopedEnv session(kSessionIdVar, std::nullopt);
    std::vector<std::string> records;
    const LineSink log = [&](std::string_view message) { records.emplace_back(message); };
    EXPECT_EQ(check_bad_cmd_override("rule-a", log), "needed");
    EXPECT_EQ(check_bad_cmd_override("rule-b", log), std::nullopt);
    EXPECT_EQ(check_bad_cmd_override("rule-a", log), "needed");
    // Asserting the count first keeps records[1] within range if fewer records were written.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1], R"({"accepted":false,"attempted_rule_id":"rule-a","event":"bad_cmd_override",)"
                          R"("rejection_reason":"id_mismatch","rule_id":"rule-b"})");
    // Without a log the decision is made all the same.
    EXPECT_EQ(check_bad_cmd_override("rule-a", LineSink{}), "needed");
}

}  // namespace
}  // namespace quor::rules
