/*
 * Decides whether the override variable lifts one rule for this call: the text before its first
 * colon must equal the rule id, and the trimmed text after it must be non-empty. Once the variable
 * is set, each outcome, accepted or not, is logged as one JSON audit record.
 */
#include "rules/rule_override.hpp"

#include "base/env.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace quor::rules {

std::optional<std::string> check_bad_cmd_override(std::string_view rule_id, const LineSink& hook_log) {
    const auto value = env_text(kBadCmdOverrideVar);
    if (!value) return std::nullopt;

    Json record = Json::object();
    record["event"] = "bad_cmd_override";
    record["rule_id"] = std::string(rule_id);
    std::optional<std::string> reason;
    // Only the first colon splits, so for rule "r1" the value "r1:a:b" yields the reason "a:b",
    // while "r1:  " fails as missing_reason.
    const auto colon = value->find(':');
    if (colon == std::string::npos) {
        record["rejection_reason"] = "missing_reason";
    } else if (std::string_view(*value).substr(0, colon) != rule_id) {
        // Compared byte for byte: no trimming, case matters.
        record["rejection_reason"] = "id_mismatch";
        record["attempted_rule_id"] = value->substr(0, colon);
    } else {
        const auto trimmed = trim_ws(std::string_view(*value).substr(colon + 1));
        if (trimmed.empty()) {
            record["rejection_reason"] = "missing_reason";
        } else {
            reason = std::string(trimmed);
            record["reason"] = *reason;
        }
    }
    record["accepted"] = reason.has_value();
    if (auto session = env_text(kSessionIdVar); session && !session->empty()) record["session_id"] = *session;

    if (hook_log) hook_log(dump_compact(record));
    return reason;
}

}  // namespace quor::rules
