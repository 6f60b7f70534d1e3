#pragma once
// Everything the hook tells the agent front-end: the verdict objects and the
// output sequence of each kind of refusal (hook log, then standard output,
// then standard error).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "hook/project_hook_dispatch.hpp"
#include "hook/tool_call.hpp"
#include "rules/shell_dialect.hpp"
#include "rules/verdict.hpp"

namespace quor::hook {

inline constexpr std::string_view kToolInputText =
    "Blocked unsafe removal: the hook payload did not contain an object-shaped tool_input to rewrite safely. "
    "Retry using a validated literal path directly.";
inline constexpr std::string_view kCommandMemberText =
    "Blocked unsafe removal: tool_input.command was missing or not a string, so the hook could not rewrite it "
    "safely. Retry using a validated literal path directly.";
inline constexpr std::string_view kAskNote =
    "rm_variable_resolution=rewrite_scoped_to_ask (compound has unvetted statements)";

Json build_deny_output(std::string_view reason);
Json build_allow_with_updated_input(Json updated_input);
Json build_ask_with_updated_input(Json updated_input);

// Writes a verdict object and a line feed to standard output.
void write_verdict(const Json& verdict);

// "the hook could not <what>", with " (the read stopped at `<reason>`)".
std::string could_not_text(std::string_view what, const std::optional<std::string>& stop_reason);

std::string missing_command_message(const std::optional<std::string>& stop_reason);

// True when it refused and wrote its outputs.
bool refuse_unverifiable_payload(std::string_view event, bool gate_on, std::string_view raw_payload,
                                 std::string_view reason);

void emit_recursive_agent_block(std::string_view message);

std::string format_rule_hit_text(const rules::RuleHit& hit);

void log_bad_cmd_denied(const rules::RuleHit& hit, const ToolCall& call);

void emit_command_denial(const ToolCall& call, std::string_view block, const std::optional<rules::RuleHit>& hit);

void emit_project_hook_refusal(const ProjectHookRefusal& refusal, std::string_view event,
                               std::string_view tool_name);

// Prints the allow or ask verdict carrying the rewritten command; true when
// the tool input cannot carry it and the call was refused instead.
// `removal_only`, when given, is what the evaluation found of the call's
// command (CommandVerdict::removal_only).
bool emit_rewritten_command(const ToolCall& call, std::string_view rewritten, rules::ShellDialect dialect,
                            std::optional<bool> removal_only = std::nullopt);

}  // namespace quor::hook
