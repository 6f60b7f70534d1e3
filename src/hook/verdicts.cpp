/*
 * Builds and writes every answer the hook gives the agent front-end: deny, allow and ask verdicts
 * in the hookSpecificOutput shape, and the fixed order of each refusal (hook log line, verdict on
 * standard output, line on standard error). write_verdict records in process-wide state whether a
 * refusal or an allow or ask went out. refuse_after_failure reads that state, so a run that fails
 * midway neither answers twice nor leaves the call unanswered. The hook log is flushed before
 * anything reaches standard output.
 */
#include "hook/verdicts.hpp"
#include "rules/removal_only.hpp"

#include "base/path_text.hpp"
#include "base/text.hpp"
#include "guards/mentions.hpp"
#include "hook/gate.hpp"
#include "hook/hook_log.hpp"
#include "platform/process_info.hpp"
#include "platform/stdio.hpp"
#include "settings/settings_file.hpp"

namespace quor::hook {

namespace {

// The result is
// {"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":<permission>,<key>:<value>}},
// so every verdict built here names PreToolUse as its event.
Json decision(std::string_view permission, const char* key, Json value) {
    Json inner = Json::object();
    inner["hookEventName"] = "PreToolUse";
    inner["permissionDecision"] = std::string(permission);
    inner[key] = std::move(value);
    return Json{{"hookSpecificOutput", std::move(inner)}};
}

std::string refusing_to_run(std::string_view tool_name, std::string_view text) {
    return "[block-bad-cmd hook] refusing to run " + quoted_form(tool_name) + ": " + std::string(text);
}

// The deny verdict on standard output, then the refusing line on standard
// error; no hook-log line.
bool refuse_rewrite(const ToolCall& call, std::string_view text) {
    write_verdict(build_deny_output(text));
    platform::write_stderr(refusing_to_run(call.tool_name, text) + "\n");
    // Returning true lets emit_rewritten_command return this call's result directly as "refused".
    return true;
}

}  // namespace

Json build_deny_output(std::string_view reason) {
    return decision("deny", "permissionDecisionReason", std::string(reason));
}

Json build_allow_with_updated_input(Json updated_input) {
    return decision("allow", "updatedInput", std::move(updated_input));
}

Json build_ask_with_updated_input(Json updated_input) {
    return decision("ask", "updatedInput", std::move(updated_input));
}

namespace {

// A function-local static, shared by every caller in the process, that starts at Nothing until a
// verdict is written.
Answer& answer_state() {
    static Answer answer = Answer::Nothing;
    return answer;
}

constexpr std::string_view kFailureText =
    "Blocked: the hook failed while checking this command, so it was not checked. Retry it; if it fails again, "
    "split it into shorter commands, one tool call each.";

}  // namespace

// The deny verdict of kFailureText, as write_verdict writes it.
const std::string_view kFailureVerdictLine =
    "{\"hookSpecificOutput\":{\"hookEventName\":\"PreToolUse\",\"permissionDecision\":\"deny\","
    "\"permissionDecisionReason\":\"Blocked: the hook failed while checking this command, so it was not checked. "
    "Retry it; if it fails again, split it into shorter commands, one tool call each.\"}}\n";
const std::string_view kFailureErrorLine =
    "[quor] Blocked: the hook failed while checking this command, so it was not checked. Retry it; if it fails "
    "again, split it into shorter commands, one tool call each.\n";

void write_verdict(const Json& verdict) {
    // The text is serialized before the state changes, so a throw here leaves the state at what it
    // was and refuse_after_failure can still answer.
    const std::string text = dump_compact(verdict) + "\n";
    const auto inner = verdict.find("hookSpecificOutput");
    // Only a hookSpecificOutput object whose permissionDecision is "deny" counts as a refusal;
    // every other verdict, ask included, is recorded as Allowed.
    const bool deny = inner != verdict.end() && inner->is_object() && inner->value("permissionDecision", "") == "deny";
    answer_state() = deny ? Answer::Refused : Answer::Allowed;
    flush_hook_log();
    platform::write_stdout(text);
}

Answer answer_given() { return answer_state(); }

// Each step that allocates sits in its own try block, so no exception escapes this noexcept
// function and a failing log write does not stop the refusal.
std::uint32_t refuse_after_failure(std::string_view what) noexcept {
    try {
        append_hook_log("hook_failure: " + std::string(what));
    } catch (...) {
    }
    // An answer already written decides the status: 2 after a refusal, 0 after an allow or ask,
    // and no second verdict is written.
    switch (answer_given()) {
        case Answer::Refused: return 2;
        case Answer::Allowed: return 0;
        case Answer::Nothing: break;
    }
    // Where there is no memory to spare even for the texts, the fixed lines
    // need none.
    try {
        append_hook_log("BLOCKED: " + std::string(kFailureText));
    } catch (...) {
    }
    try {
        // When building or writing the verdict throws, the fixed line is written instead, with the
        // state set and the log flushed as write_verdict would have done.
        write_verdict(build_deny_output(kFailureText));
    } catch (...) {
        answer_state() = Answer::Refused;
        flush_hook_log();
        platform::write_stdout(kFailureVerdictLine);
    }
    try {
        platform::write_stderr("[quor] " + std::string(kFailureText) + "\n");
    } catch (...) {
        platform::write_stderr(kFailureErrorLine);
    }
    return 2;
}

// For example, "read the payload" with stop reason "}" gives "the hook could not read the payload
// (the read stopped at `}`)".
std::string could_not_text(std::string_view what, const std::optional<std::string>& stop_reason) {
    std::string text = "the hook could not " + std::string(what);
    if (stop_reason) text += " (the read stopped at `" + *stop_reason + "`)";
    return text;
}

std::string missing_command_message(const std::optional<std::string>& stop_reason) {
    return could_not_text("extract a command from the tool-call payload", stop_reason);
}

bool refuse_unverifiable_payload(std::string_view event, bool gate_on, std::string_view raw_payload,
                                 std::string_view reason) {
    // Other events get false and nothing is written. With the gate on, every payload is refused
    // through emit_gate_block; with it off, only a payload whose raw text mentions a removal is
    // refused.
    if (event != "PreToolUse") return false;
    if (gate_on) {
        emit_gate_block(std::string(reason) + ", so the command could not be verified. Retry it.");
        return true;
    }
    if (!guards::payload_mentions_removal(raw_payload)) return false;
    const std::string text = "Blocked unsafe removal: " + std::string(reason) +
                             ", so the hook could not check the removal it contains. Retry the command, or issue "
                             "the removal as its own tool call using literal paths.";
    append_hook_log("BLOCKED: " + text);
    write_verdict(build_deny_output(text));
    platform::write_stderr("[block-bad-cmd hook] refusing an unverifiable payload: " + text + "\n");
    return true;
}

bool refuse_unread_payload(std::string_view event, bool gate_on, std::string_view raw_payload,
                           std::string_view reason, std::string_view retry) {
    // The removal-specific refusal is tried first so that its text wins. When it declines on
    // PreToolUse, the payload is still refused with the general text.
    if (refuse_unverifiable_payload(event, gate_on, raw_payload, reason)) return true;
    if (event != "PreToolUse") return false;
    const std::string text = "Blocked: " + std::string(reason) +
                             ", so the hook could not check the command in it against its rules. " + std::string(retry);
    append_hook_log("BLOCKED: " + text);
    write_verdict(build_deny_output(text));
    platform::write_stderr("[block-bad-cmd hook] refusing an unverifiable payload: " + text + "\n");
    return true;
}

void emit_recursive_agent_block(std::string_view message) {
    append_hook_log("RECURSIVE-AGENT-BLOCKED: " + std::string(message));
    write_verdict(build_deny_output(message));
    platform::write_stderr("[quor] " + std::string(message) + "\n");
}

std::string format_rule_hit_text(const rules::RuleHit& hit) {
    // For example, rule_id "rm-rf", entry_index 3 and a source file shown as rules.json give
    // "\nBlocked `rm` (normalized: `rm`) by rule `rm-rf` from `rules.json#/bad_commands/3`.". The
    // leading line feed sets this apart from the block text before it.
    const std::string label = hit.rule_id ? "by rule `" + *hit.rule_id + "`" : "by an unnamed rule";
    std::string source;
    if (hit.source) {
        const std::string pointer = "#/bad_commands/" + std::to_string(hit.entry_index);
        source = hit.source->file ? " from `" + path_display(*hit.source->file) + pointer + "`"
                                  : " from `" + pointer + "`";
    }
    return "\nBlocked `" + hit.matched_token + "` (normalized: `" + hit.normalized_program + "`) " + label + source +
           ".";
}

void log_bad_cmd_denied(const rules::RuleHit& hit, const ToolCall& call) {
    // One JSON log line per denial. Absent optional values are written as null rather than left
    // out, so every record has the same keys; the pointer here has no leading "#".
    Json record = Json::object();
    record["command"] = call.command;
    record["cwd"] = path_display(call.cwd);
    record["event"] = "bad_cmd_denied";
    const auto exe = platform::current_executable();
    record["hook_executable"] = exe ? Json(path_display(*exe)) : Json(nullptr);
    record["match_mode"] = hit.is_regex ? "regex" : "glob";
    record["matched_token"] = hit.matched_token;
    record["normalized_program"] = hit.normalized_program;
    record["rule_id"] = hit.rule_id ? Json(*hit.rule_id) : Json(nullptr);
    record["rule_match"] = hit.rule_match;
    const bool has_file = hit.source && hit.source->file;
    const bool has_layer = hit.source && hit.source->layer;
    record["source_file"] = has_file ? Json(path_display(*hit.source->file)) : Json(nullptr);
    record["source_layer"] = has_layer ? Json(*hit.source->layer) : Json(nullptr);
    record["source_pointer"] =
        hit.source ? Json("/bad_commands/" + std::to_string(hit.entry_index)) : Json(nullptr);
    append_hook_log(dump_compact(record));
}

void emit_command_denial(const ToolCall& call, std::string_view block, const std::optional<rules::RuleHit>& rule_hit) {
    // The refusing rule's file, by its final path.
    std::optional<rules::RuleHit> hit = rule_hit;
    // The hit is copied so the caller's stays untouched, and its source is replaced before both
    // the text and the log record are built, so they agree.
    if (hit && hit->source) hit->source = settings::final_rule_source(std::move(*hit->source));
    std::string reason(block);
    if (hit) reason += format_rule_hit_text(*hit);
    const std::string line = refusing_to_run(call.tool_name, reason);
    // The order is: refusing line in the log, structured record, verdict on standard output, same
    // line on standard error.
    append_hook_log("BLOCKED: " + line);
    if (hit) log_bad_cmd_denied(*hit, call);
    write_verdict(build_deny_output(reason));
    platform::write_stderr(line + "\n");
}

void emit_project_hook_refusal(const ProjectHookRefusal& refusal, std::string_view event,
                               std::string_view tool_name) {
    for (const auto& line : refusal.log_lines) append_hook_log(line);
    const std::string line =
        "[quor hooks] " + std::string(event) + " hook refused " + quoted_form(tool_name) + ": " + refusal.reason;
    append_hook_log("BLOCKED: " + line);
    // A project hook's own output is written verbatim in place of a built verdict, so the state is
    // set to Refused by hand. On other events with no output, only the log and standard-error
    // lines go out.
    if (refusal.hook_output) {
        answer_state() = Answer::Refused;
        flush_hook_log();
        platform::write_stdout(*refusal.hook_output);
    } else if (event == "PreToolUse") {
        write_verdict(build_deny_output(refusal.reason));
    }
    platform::write_stderr(line + "\n");
}

bool emit_rewritten_command(const ToolCall& call, std::string_view rewritten, CommandRecords& command,
                            std::optional<bool> removal_only_found) {
    // The copy keeps every other member of the tool input; only a string "command" member can be
    // replaced.
    if (!call.tool_input || !call.tool_input->is_object()) return refuse_rewrite(call, kToolInputText);
    Json updated = *call.tool_input;
    auto member = updated.find("command");
    if (member == updated.end() || !member->is_string()) return refuse_rewrite(call, kCommandMemberText);
    *member = std::string(rewritten);
    // A removal-only command is allowed outright, and anything else is put to the user as ask with
    // a log note. Both paths return false: the call was answered, not refused.
    const bool removal_only = removal_only_found ? *removal_only_found : command.removal_only();
    if (removal_only) {
        write_verdict(build_allow_with_updated_input(std::move(updated)));
    } else {
        append_hook_log(kAskNote);
        write_verdict(build_ask_with_updated_input(std::move(updated)));
    }
    return false;
}

}  // namespace quor::hook
