#pragma once
// Everything the hook tells the agent front-end: the verdict objects and the
// output sequence of each kind of refusal (hook log, then standard output,
// then standard error).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "hook/project_hook_dispatch.hpp"
#include "hook/tool_call.hpp"
#include "shell/dialect.hpp"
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

// What the run has answered on standard output so far: nothing, a refusal
// (a deny verdict, or a refusing project hook's own output), or an allow or
// ask verdict.
enum class Answer { Nothing, Refused, Allowed };
Answer answer_given();

// Ends a run whose checks failed with an exception (memory running out, a
// library's error): logs the failure and, unless the run has answered
// already, refuses the call. The exit status: 2 for a refusal, 0 when an
// allow or ask verdict was out before the failure. `what` names the failure.
std::uint32_t refuse_after_failure(std::string_view what) noexcept;

// The deny verdict line and the standard-error line written when the run
// can do nothing but stop (a failure outside any handler); fixed texts, so
// that writing them needs no memory.
extern const std::string_view kFailureVerdictLine;
extern const std::string_view kFailureErrorLine;

// "the hook could not <what>", with " (the read stopped at `<reason>`)".
std::string could_not_text(std::string_view what, const std::optional<std::string>& stop_reason);

std::string missing_command_message(const std::optional<std::string>& stop_reason);

// True when it refused and wrote its outputs.
bool refuse_unverifiable_payload(std::string_view event, bool gate_on, std::string_view raw_payload,
                                 std::string_view reason);

// The reason given for a payload the read stopped at its bound, and what
// to do instead.
inline constexpr std::string_view kTooLargeText =
    "the tool-call payload was too large to read (the hook reads at most 1 MiB of it)";
inline constexpr std::string_view kTooLargeRetry =
    "Retry with a shorter command: write long text to a file first, or split the work into several tool calls.";

// A payload the hook could not read to its end (not decodable, or past the
// bound): refused on the "PreToolUse" road whatever it holds, by
// `refuse_unverifiable_payload` where that refuses, else with a text that
// says the command in it could not be checked, followed by `retry`. True
// when it refused.
bool refuse_unread_payload(std::string_view event, bool gate_on, std::string_view raw_payload,
                           std::string_view reason, std::string_view retry = "Retry the command.");

void emit_recursive_agent_block(std::string_view message);

std::string format_rule_hit_text(const rules::RuleHit& hit);

void log_bad_cmd_denied(const rules::RuleHit& hit, const ToolCall& call);

void emit_command_denial(const ToolCall& call, std::string_view block, const std::optional<rules::RuleHit>& hit);

void emit_project_hook_refusal(const ProjectHookRefusal& refusal, std::string_view event,
                               std::string_view tool_name);

// Prints the allow or ask verdict carrying the rewritten command; true when
// the tool input cannot carry it and the call was refused instead.
// `removal_only`, when given, is what the evaluation found of the call's
// command (CommandVerdict::removal_only); otherwise the command's record
// tells.
bool emit_rewritten_command(const ToolCall& call, std::string_view rewritten, CommandRecords& command,
                            std::optional<bool> removal_only = std::nullopt);

}  // namespace quor::hook
