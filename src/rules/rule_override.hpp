#pragma once
// The per-call override: QUOR_BAD_CMD_OVERRIDE="<rule id>:<reason>" lets one
// tool call through the rule with that id, when the rule allows it. Every
// decision leaves a "bad_cmd_override" audit record in the hook log.

#include <optional>
#include <string>
#include <string_view>

#include "base/line_sink.hpp"

namespace quor::rules {

inline constexpr const char* kBadCmdOverrideVar = "QUOR_BAD_CMD_OVERRIDE";
inline constexpr const char* kSessionIdVar = "QUOR_SESSION_ID";

// Asks whether the override lifts the rule `rule_id` for this call. Reads
// both variables anew; returns the trimmed reason when the override is
// accepted. Unless the variable is unset or not Unicode, the audit record
// (compact JSON, keys ascending) is handed to `hook_log` as one message.
std::optional<std::string> check_bad_cmd_override(std::string_view rule_id, const LineSink& hook_log);

}  // namespace quor::rules
