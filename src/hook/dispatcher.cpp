#include "hook/dispatcher.hpp"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <new>
#include <system_error>

#include "base/env.hpp"
#include "base/json.hpp"
#include "base/path_text.hpp"
#include "base/text.hpp"
#include "guards/rm_guard.hpp"
#include "hook/agent_guard.hpp"
#include "hook/command_records.hpp"
#include "hook/gate.hpp"
#include "hook/hook_log.hpp"
#include "hook/intake.hpp"
#include "hook/project_hook_dispatch.hpp"
#include "hook/road_steps.hpp"
#include "hook/tool_call.hpp"
#include "hook/verdicts.hpp"
#include "platform/stdio.hpp"
#include "platform/user_profile.hpp"
#include "settings/services.hpp"

namespace quor::hook {

namespace {

bool command_gate_enabled(const std::string& event) {
    if (event != "PreToolUse") return false;
    const auto value = env_text("QUOR_CMD_GATE");
    if (!value) return false;
    const auto word = trim_ws(*value);
    return word == "1" || word == "on" || word == "enforce";
}

std::filesystem::path current_dir_or_dot() {
    std::error_code ec;
    auto dir = std::filesystem::current_path(ec);
    return ec ? std::filesystem::path(".") : dir;
}

bool uv_rust_allow_all() {
    const auto value = env_text("QUOR_UV_RUST_ALLOW_ALL");
    return value && *value == "1";
}

std::optional<std::filesystem::path> repo_root_for(const std::string& command, const std::filesystem::path& cwd,
                                                   const ToolCallRoadServices& services) {
    const std::string lower = ascii_lowercase(command);
    if (lower.find("clone") == std::string::npos && lower.find("worktree") == std::string::npos)
        return std::nullopt;
    return services.repository_root(cwd);
}

bool pr_wait_fail_fast(const std::optional<std::filesystem::path>& home) {
    if (!home) return true;
    // A run that waits for another process's lock writes the lines it holds
    // first: stopped while it waits, it still leaves its trace.
    const auto value = settings::read_pr_wait_fail_fast(*home, flush_hook_log);
    return value ? *value : true;
}

}  // namespace

ToolCallRoadServices ToolCallRoadServices::real() {
    ToolCallRoadServices services;
    services.repository_root = [](const std::filesystem::path& cwd) -> std::optional<std::filesystem::path> {
        auto root = settings::repo_root_from_git_common_dir(cwd);
        if (!root) return std::nullopt;
        return *root;
    };
    return services;
}

std::uint32_t run_tool_call(const std::string& event, bool explicit_event, bool gate_on, const StdinPayload& payload,
                            const ToolCallRoadServices& services) {
    // The payload.
    for (const auto& line : payload.diagnostics) append_hook_log(line);
    append_hook_log("raw_stdin_bytes=" + std::to_string(payload.text.size()));

    // Nothing to check under the gate.
    if (gate_on && is_blank(payload.text)) {
        emit_gate_block("the hook received an empty tool-call payload, so the command could not be verified. Retry it.");
        return 2;
    }

    // A payload past the bound was not read to its end: whatever the part
    // read holds, the command may be elsewhere.
    if (payload.reason == kStopMaxBytes) {
        if (refuse_unread_payload(event, gate_on, payload.text, kTooLargeText, kTooLargeRetry)) return 2;
    }

    // Decode. A payload the strict reading refuses is judged when its
    // lenient reading holds a tool call: what a front-end's encoder writes
    // for a lone surrogate must not let the command past the rules.
    const auto decoded =
        parse_json_leniently(is_blank(payload.text) ? std::string_view("{}") : std::string_view(payload.text));
    std::optional<ToolCall> extracted;
    if (decoded) extracted = extract_tool_call(decoded->value, current_dir_or_dot());
    if (!decoded || (decoded->strict_error && !extracted)) {
        append_hook_log("json_decode_error: " + (decoded ? *decoded->strict_error : decoded.error()));
        const auto reason = could_not_text("decode the tool-call payload", payload.reason);
        return refuse_unread_payload(event, gate_on, payload.text, reason) ? 2 : 0;
    }
    if (decoded->strict_error) append_hook_log("json_decode_lenient: " + *decoded->strict_error);

    // The tool call.
    if (!extracted) {
        append_hook_log("unsupported_payload_shape");
        const auto reason = could_not_text("recognize the tool-call payload shape", payload.reason);
        return refuse_unverifiable_payload(event, gate_on, payload.text, reason) ? 2 : 0;
    }
    const ToolCall& call = *extracted;

    // Log the call.
    append_hook_log("tool_name=" + quoted_form(call.tool_name) + " cwd=" + quoted_form(path_display(call.cwd)) +
                    " command=" + quoted_form(call.command));

    // Sub-agents may not delegate again.
    if (auto message = recursive_agent_block_message(call.tool_name, call.agent_id, recursive_agent_guard_enabled())) {
        emit_recursive_agent_block(*message);
        return 2;
    }

    // A shell call without a command.
    const bool shell_tool = is_shell_tool(call.tool_name);
    const bool blank_command = is_blank(call.command);
    if (blank_command && shell_tool) {
        if (refuse_unverifiable_payload(event, gate_on, payload.text, missing_command_message(payload.reason)))
            return 2;
    }

    // The command gate.
    if (gate_on && (shell_tool || !blank_command)) {
        if (auto refusal = check_command_gate(call.command, shell::shell_dialect_for_tool(call.tool_name))) {
            emit_gate_block(*refusal);
            return 2;
        }
    }

    // Settings, switches, repository root. Each settings file is
    // read once in the run: the project hooks' dispatch takes them from here.
    settings::SettingsFileCache settings_files;
    settings::SettingsSources sources = settings::SettingsSources::from_environment();
    sources.cache = &settings_files;
    auto loaded = settings::load_effective_settings(call.cwd, sources);
    const settings::RepoQuorConfig config = loaded ? std::move(*loaded) : settings::RepoQuorConfig{};
    const bool uv_allow_all = uv_rust_allow_all();
    const auto repo_root = repo_root_for(call.command, call.cwd, services);
    const auto home = home_dir();

    // Evaluate. The command is read once for every check of the run.
    const auto dialect = shell::shell_dialect_for_tool(call.tool_name);
    CommandRecords command(call.command, dialect, call.cwd, home);
    guards::GuardInputs inputs;
    inputs.command = call.command;
    inputs.record = &command.of_shell();
    inputs.before_rewrite = [&command] { command.settle(); };
    inputs.cwd = call.cwd;
    inputs.home = home.value_or(std::filesystem::path());
    inputs.home_variable = env_non_empty("HOME");
    inputs.posixly_correct = env_is_set("POSIXLY_CORRECT");
    if (platform::has_user_database()) inputs.user_home = platform::user_home_by_name;
    inputs.uv_rust_allow_all = uv_allow_all;
    inputs.bad_commands = &config.bad_commands;
    inputs.bad_pipelines = &config.bad_pipelines;
    inputs.dialect = dialect;
    inputs.repo_root = repo_root;
    // Read from the user's settings document when a rule needs it.
    inputs.pr_wait_fail_fast = OnDemandSwitch([home] { return pr_wait_fail_fast(home); });
    inputs.use_pelko = config.use_pelko;
    inputs.is_shell_tool = shell_tool;
    inputs.hook_log = [](std::string_view message) { append_hook_log(message); };
    rules::CommandVerdict verdict = guards::evaluate_command_with_rm_guard(inputs);

    // Notes and warnings, before any verdict output.
    for (const auto& note : verdict.notes) append_hook_log(note);
    for (const auto& warning : verdict.warnings) platform::write_stderr(warning + "\n");

    // The cd policy.
    if (!verdict.block) {
        if (auto refusal = apply_cd_policy(command, call.cwd, config, home))
            verdict.block = *refusal;
    }

    // Refusal by the rules, the path guards or the cd policy.
    if (verdict.block) {
        emit_command_denial(call, *verdict.block, verdict.rule_hit);
        return 2;
    }

    // Project hooks.
    if (project_hook_dispatch_enabled(explicit_event)) {
        const ProjectHookServices runtime{home, append_hook_log, {}, &settings_files};
        if (auto refusal = dispatch_project_hooks(event, call, command, payload.text, runtime)) {
            emit_project_hook_refusal(*refusal, event, call.tool_name);
            return 2;
        }
    }

    // A rewritten command.
    if (verdict.rewritten) {
        if (emit_rewritten_command(call, *verdict.rewritten, command, verdict.removal_only)) return 2;
    }

    // Report the checkouts the command creates, and let it run.
    report_git_path_captures(verdict.captures, repo_root);
    append_hook_log("allowed");
    return 0;
}

bool project_hook_dispatch_enabled(bool explicit_event) {
    return explicit_event || !env_is_set("QUOR_HOOK_DISPATCH");
}

std::uint32_t run_hook_event(const HookArgs& args) {
    // The run's lines go to the log in one write, at its end or before its
    // answer on standard output.
    const HookLogBatch batch;
    if (args.event == "CwdChanged") return run_cwd_changed(args.event);
    return run_tool_call(args.event, args.explicit_event, command_gate_enabled(args.event), read_stdin_with_timeouts(),
                         ToolCallRoadServices::real());
}

namespace {

// The run is on the CwdChanged road, which never refuses.
bool& on_cwd_changed_road() {
    static bool cwd_changed = false;
    return cwd_changed;
}

// A failure no handler saw (an exception out of a thread or past a function
// that may not throw) still ends the run as a refusal, with the fixed texts:
// the memory may be gone.
[[noreturn]] void end_at_terminate() noexcept {
    const bool refuse = !on_cwd_changed_road() && answer_given() != Answer::Allowed;
    flush_hook_log();
    if (refuse && answer_given() == Answer::Nothing) {
        platform::write_stdout(kFailureVerdictLine);
        platform::write_stderr(kFailureErrorLine);
    }
    std::_Exit(refuse ? 2 : 0);
}

std::uint32_t after_failure(std::string_view what) noexcept {
    if (!on_cwd_changed_road()) return refuse_after_failure(what);
    try {
        append_hook_log("hook_failure: " + std::string(what));
    } catch (...) {
    }
    return 0;
}

}  // namespace

std::uint32_t hook_main(const std::vector<std::string>& args) {
    std::set_terminate(end_at_terminate);
    // Every failure that escapes the checks ends the run answered: memory
    // running out while a hostile command is read must not end it in a
    // crash, which a front-end takes for an error of the hook and runs the
    // command.
    try {
        const HookArgs parsed = parse_hook_args(args);
        on_cwd_changed_road() = parsed.event == "CwdChanged";
        return run_hook_event(parsed);
    } catch (const std::bad_alloc&) {
        return after_failure("out of memory");
    } catch (const std::exception& e) {
        return after_failure(e.what());
    } catch (...) {
        return after_failure("unknown exception");
    }
}

}  // namespace quor::hook
