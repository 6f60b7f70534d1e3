/*
 * Steps of the hook run. apply_cd_policy decides whether a command's cd targets are refused under
 * the project's block_cd setting, honouring a rule override. report_git_path_captures records each
 * git path capture with the daemon. run_cwd_changed handles the CwdChanged event: it reads and
 * leniently decodes the payload, warns on standard error when the new directory drifts from the
 * hook roots, and runs the event's project hooks without enforcing them.
 */
#include "hook/road_steps.hpp"

#include <chrono>
#include <system_error>

#include "base/env.hpp"
#include "base/json.hpp"
#include "base/path_text.hpp"
#include "base/text.hpp"
#include "daemon/daemon_info.hpp"
#include "daemon/registration.hpp"
#include "guards/cd_targets.hpp"
#include "hook/hook_log.hpp"
#include "hook/intake.hpp"
#include "hook/project_hook_dispatch.hpp"
#include "hook/tool_call.hpp"
#include "platform/files.hpp"
#include "platform/stdio.hpp"
#include "rules/rule_override.hpp"
#include "settings/hook_files.hpp"
#include "settings/hook_roots.hpp"
#include "settings/layers.hpp"

namespace quor::hook {

namespace {

namespace fs = std::filesystem;

// The project hook classification, with the files read by the platform layer
// and `.quor/hooks.json` by the settings subsystem (a malformed file is
// reported on standard error).
guards::ProjectHookClassification classify(const fs::path& project, const std::optional<fs::path>& home) {
    // The callback counts a root as declaring hooks only when loading its .quor/hooks.json yields
    // a value.
    return guards::classify_project_hooks(project, home, platform::read_file, [](const fs::path& root) {
        return settings::load_quor_hooks_json(root).has_value();
    });
}

// The paths of the hook roots of a project root, deepest first.
std::vector<fs::path> registered_roots(const fs::path& root, const settings::RepoQuorConfig& config) {
    // Only the paths are kept, in the order collect_hook_roots returns them.
    std::vector<fs::path> paths;
    const auto env = env_text(settings::kHookRootsVar.data());
    for (auto& hook_root : settings::collect_hook_roots(root, config.hook_root_children, env))
        paths.push_back(std::move(hook_root.path));
    return paths;
}

fs::path current_dir_or_dot() {
    std::error_code ec;
    auto dir = fs::current_path(ec);
    return ec ? fs::path(".") : dir;
}

// The directory whose settings and hooks govern the drift check:
// CLAUDE_PROJECT_DIR when it names an existing directory (taken as it is),
// else the git root of the current directory.
std::optional<fs::path> cwd_changed_project_root() {
    // Unlike the dispatch's project root, the fallback starts from the process's current
    // directory; when that cannot be read there is no root and the drift check is skipped.
    if (auto named = env_raw("CLAUDE_PROJECT_DIR")) {
        const fs::path dir(*named);
        std::error_code ec;
        if (fs::is_directory(dir, ec)) return dir;
    }
    std::error_code ec;
    const auto current = fs::current_path(ec);
    if (ec) return std::nullopt;
    return guards::find_git_root(current);
}

// The session's new directory: "new_cwd", else "cwd", when that member is a
// string that is not blank; otherwise the process's current directory. An
// unusable "new_cwd" does not fall back to "cwd".
fs::path new_session_dir(const Json& payload) {
    if (payload.is_object()) {
        auto member = payload.find("new_cwd");
        if (member == payload.end()) member = payload.find("cwd");
        if (member != payload.end() && member->is_string() && !is_blank(member->get_ref<const std::string&>()))
            return path_from_bytes(member->get<std::string>());
    }
    return current_dir_or_dot();
}

}  // namespace

std::optional<std::string> apply_cd_policy(CommandRecords& command, const fs::path& cwd,
                                           const settings::RepoQuorConfig& config,
                                           const std::optional<fs::path>& home) {
    // The cheap tests come first: a command with no cd, or block_cd Off, never looks for a git
    // root.
    if (!guards::mentions_cd_command(command.command(), command.dialect())) return std::nullopt;
    if (config.block_cd == settings::BlockCdSetting::Off) return std::nullopt;

    const auto git_root = guards::find_git_root(cwd);
    std::optional<guards::ProjectHookClassification> classification;
    // The hook classification is worked out only for Auto with a git root; other settings resolve
    // the mode without it.
    if (config.block_cd == settings::BlockCdSetting::Auto && git_root) classification = classify(*git_root, home);
    const auto mode = guards::resolve_cd_policy_mode(config.block_cd, git_root.has_value(), classification);
    // Even a mode that is not Off does nothing outside a git repository.
    if (mode == guards::CdPolicyMode::Off || !git_root) return std::nullopt;

    const auto roots = registered_roots(*git_root, config);
    // The note naming a cwd-sensitive hook exists only when the classification was made.
    const auto note = classification ? guards::describe_first_cwd_sensitive_hook(classification->cwd_sensitive)
                                     : std::nullopt;
    auto refusal = guards::check_cd_policy(command.cd_targets(), mode, roots, note);
    if (!refusal) return std::nullopt;

    const std::string policy(guards::cd_policy_mode_name(mode));
    const LineSink log = [](std::string_view message) { append_hook_log(message); };
    // A matching override turns the refusal into an allow, with its reason logged; otherwise the
    // denial is logged and the refusal returned.
    if (auto reason = rules::check_bad_cmd_override(guards::kBlockCdRuleId, log)) {
        append_hook_log("block_cd_override_accepted policy=" + policy + " reason=" + *reason);
        return std::nullopt;
    }
    append_hook_log("block_cd_denied policy=" + policy);
    return refusal;
}

void report_git_path_captures(const std::vector<rules::GitPathCapture>& captures,
                              const std::optional<fs::path>& repo_root) {
    for (const auto& capture : captures) {
        // The daemon state directory is looked up per capture; when there is none the capture is
        // dropped without a log line.
        auto state_dir = daemon::daemon_state_dir();
        if (!state_dir) continue;
        daemon::GcInsert entry;
        // Any kind other than "git-worktree-add" is recorded as a sibling clone.
        entry.kind = capture.kind == "git-worktree-add" ? "worktree" : "sibling-clone";
        entry.path = path_display(capture.target);
        if (repo_root) entry.repo_root = path_display(*repo_root);
        const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
        // A clock before the epoch is stored as 0 rather than wrapping in the unsigned field.
        entry.created_unix = since_epoch.count() < 0
                                 ? 0
                                 : static_cast<std::uint64_t>(
                                       std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
        const std::string quoted_path = quoted_form(entry.path);
        // A failed send is logged with its error and never reaches the caller.
        if (auto sent = daemon::send_gc_insert(*state_dir, entry); sent)
            append_hook_log("git_path_capture_tracked kind=" + capture.kind + " path=" + quoted_path);
        else
            append_hook_log("git_path_capture_daemon_insert_failed kind=" + capture.kind + " path=" + quoted_path +
                            " error=" + sent.error().display());
    }
}

// Always returns 0; a hook's refusal is only reported, since the directory has already changed.
std::uint32_t run_cwd_changed(const std::string& event) {
    // The payload and the project root.
    const StdinPayload payload = read_stdin_with_timeouts();
    // Read diagnostics, such as a timeout or size stop, are logged before anything else.
    for (const auto& line : payload.diagnostics) append_hook_log(line);
    // The project root comes from the process's directory, independent of the payload's new cwd.
    const auto project_root = cwd_changed_project_root();

    // Decode.
    const auto lenient =
        parse_json_leniently(is_blank(payload.text) ? std::string_view("{}") : std::string_view(payload.text));
    // Undecodable input is logged and allowed, skipping both the drift check and the hooks.
    if (!lenient) {
        append_hook_log("cwd_changed_json_decode_error: " + lenient.error());
        append_hook_log("allowed");
        return 0;
    }
    // Input that only the lenient parser accepts is used, with the strict error logged.
    if (lenient->strict_error) append_hook_log("cwd_changed_json_decode_lenient: " + *lenient->strict_error);
    const Json* decoded = &lenient->value;

    // The new directory.
    const fs::path new_cwd = new_session_dir(*decoded);
    append_hook_log("cwd_changed_event cwd=" + quoted_form(path_display(new_cwd)));

    const auto home = home_dir();
    // Each settings file is read once in the run.
    settings::SettingsFileCache settings_files;

    // The drift check.
    if (project_root) {
        settings::SettingsSources sources = settings::SettingsSources::from_environment();
        sources.cache = &settings_files;
        const auto loaded = settings::load_effective_settings(*project_root, sources);
        // Settings that fail to load give the default config, so the drift check still runs.
        const settings::RepoQuorConfig config = loaded ? *loaded : settings::RepoQuorConfig{};
        const auto roots = registered_roots(*project_root, config);
        // Unlike apply_cd_policy, the classification is always made here, whatever block_cd says.
        const auto classification = classify(*project_root, home);
        const bool git_root_found = guards::find_git_root(*project_root).has_value();
        const auto mode = guards::resolve_cd_policy_mode(config.block_cd, git_root_found, classification);
        append_hook_log("cwd_changed_drift_check policy=" + std::string(guards::cd_policy_mode_name(mode)));
        // A warning goes to standard error only; the event is never refused.
        if (auto warning = guards::cwd_changed_warning(new_cwd, mode, roots)) {
            platform::write_stderr(*warning + "\n");
            append_hook_log("cwd_changed_drift_warning_emitted");
        }
    }

    // The project hooks of the event: run and reported, never enforced.
    if (const auto call = extract_tool_call(*decoded, new_cwd)) {
        const ProjectHookServices runtime{home, append_hook_log, {}, &settings_files};
        CommandRecords command(call->command, shell::shell_dialect_for_tool(call->tool_name), call->cwd, home);
        // A refusal's log lines are written here, since the dispatch hands them back instead of
        // logging them.
        if (auto refusal = dispatch_project_hooks(event, *call, command, payload.text, runtime)) {
            for (const auto& line : refusal->log_lines) append_hook_log(line);
            append_hook_log("cwd_changed_denial_not_enforceable: " + refusal->reason);
            platform::write_stderr("[quor] a declared CwdChanged hook refused this move (" + refusal->reason +
                                   ") — but the cwd has already changed and CwdChanged refusals cannot be enforced, "
                                   "so nothing was blocked.\n");
        }
    }

    // Nothing is ever refused here.
    append_hook_log("allowed");
    return 0;
}

}  // namespace quor::hook
