/*
 * Decides which declared project hooks a hook event runs, and runs them. dispatch_project_hooks
 * finds the project root and collects its hook roots from the effective settings. It takes the
 * paths the call touches (tool input paths, resolved cd destinations, else the working directory)
 * and lets select_hook_roots keep the roots those paths lie deepest in. Each kept root must pass
 * the codex trust gate (non-Parent roots) and the extern trust gate (Extern roots) before its
 * matching entries run. The first blocking hook ends the walk with a refusal; otherwise only skip
 * and failure lines are logged.
 */
#include "hook/project_hook_dispatch.hpp"

#include <system_error>

#include "base/env.hpp"
#include "base/path_text.hpp"
#include "base/text.hpp"
#include "rules/path_keys.hpp"
#include "shell/dialect.hpp"
#include "settings/hook_files.hpp"
#include "settings/hook_runner.hpp"
#include "settings/hook_trust.hpp"
#include "settings/layers.hpp"
#include "settings/settings_file.hpp"

namespace quor::hook {

namespace {

namespace fs = std::filesystem;
using settings::HookEntry;
using settings::HookRoot;
using settings::HookRootKind;

// Its mere presence, even when it names no directory, also turns off the codex trust gate below.
constexpr const char* kClaudeProjectDirVar = "CLAUDE_PROJECT_DIR";

// The directory CLAUDE_PROJECT_DIR names when it is an existing directory,
// else the git root of the working directory.
std::optional<fs::path> project_root_of(const ToolCall& call) {
    // A value naming no existing directory falls back to the git root of the call's working
    // directory.
    if (auto named = env_raw(kClaudeProjectDirVar)) {
        const fs::path dir(*named);
        std::error_code ec;
        if (fs::is_directory(dir, ec)) return dir;
    }
    return guards::find_git_root(call.cwd);
}

// The root key gets a trailing slash before the prefix test, so for root "a/b" the key "a/b/c" is
// within but "a/bc" is not.
bool key_within(const std::string& key, std::string root_key) {
    if (key == root_key) return true;
    if (root_key.empty() || root_key.back() != '/') root_key.push_back('/');
    return key.starts_with(root_key);
}

// The root's .quor hooks file wins; only a non-Parent root without one falls back to the
// frontend's hook settings.
std::optional<settings::DeclaredHooks> load_root_declarations(const HookRoot& root, const LineSink& warn) {
    auto declared = settings::load_quor_hooks_json(root.path, warn);
    if (declared || root.kind == HookRootKind::Parent) return declared;
    return settings::load_frontend_hook_settings(root.path, warn);
}

}  // namespace

std::vector<fs::path> collect_resolved_cd_targets(const std::vector<guards::CdTarget>& targets) {
    std::vector<fs::path> paths;
    for (const auto& target : targets)
        if (target.destination.kind == guards::CdDestination::Kind::Path) paths.push_back(target.destination.path);
    return paths;
}

std::vector<HookRoot> select_hook_roots(const std::vector<HookRoot>& roots, const std::vector<fs::path>& targets) {
    std::vector<HookRoot> selected;
    std::vector<std::optional<HookRoot>> deepest;
    deepest.reserve(targets.size());
    for (const auto& target : targets) deepest.push_back(settings::containing_root(roots, target));

    // Only the first target whose deepest root is Parent or Child matters: it adds the first
    // Parent root of the list and ends the loop.
    for (const auto& root : deepest) {
        if (!root || (root->kind != HookRootKind::Parent && root->kind != HookRootKind::Child)) continue;
        for (const auto& candidate : roots) {
            if (candidate.kind == HookRootKind::Parent) {
                selected.push_back(candidate);
                break;
            }
        }
        break;
    }

    // Then every non-Parent root that is some target's deepest is added once, in the order of
    // roots. Example: roots [P, C, E] with targets in C and E give [P, C, E]; a target only in E
    // gives [E].
    for (const auto& root : roots) {
        if (root.kind == HookRootKind::Parent) continue;
        bool hit = false;
        for (const auto& found : deepest)
            if (found && found->path == root.path) hit = true;
        if (!hit) continue;
        bool already = false;
        for (const auto& kept : selected)
            if (kept.path == root.path) already = true;
        if (!already) selected.push_back(root);
    }
    return selected;
}

bool extern_hooks_trusted(const HookRoot& root, const fs::path& project_root, std::string& name, const LineSink& warn) {
    const std::string key = rules::path_key(root.path);
    bool in_extern_folder = false;
    for (const auto& folder : rules::extern_checkout_dirs(project_root))
        if (key_within(key, rules::path_key(folder))) in_extern_folder = true;
    // The name is filled in before any return, so the caller can always report it.
    const auto final_name = settings::final_component_text(root.path);
    name = final_name.value_or("?");
    // Roots outside every extern folder of the project are not gated.
    if (!in_extern_folder) return true;
    if (!final_name) return false;

    const auto origin = settings::read_origin_remote_url(root.path);
    for (const auto& entry : settings::load_hook_trust_entries(project_root, warn)) {
        if (entry.name != *final_name) continue;
        // When the origin URL cannot be read, an entry with the same folder name is enough;
        // otherwise its origin must match exactly.
        if (!origin || entry.origin == *origin) return true;
    }
    return false;
}

std::optional<ProjectHookRefusal> dispatch_project_hooks(std::string_view event, const ToolCall& call,
                                                         CommandRecords& command, std::string_view raw_payload,
                                                         const ProjectHookServices& runtime) {
    const LineSink warn = runtime.warn ? runtime.warn : settings::stderr_line_sink();

    // The project and its hook roots.
    const auto project_root = project_root_of(call);
    // Without a project root no hooks run and nothing is logged.
    if (!project_root) return std::nullopt;
    const auto loaded = settings::load_effective_settings(
        *project_root, settings::SettingsSources{settings::user_profile_dir(), warn, runtime.settings_cache});
    // Settings that fail to load give no child roots; hook roots are still collected from the
    // project and the roots variable.
    const std::vector<std::string> children = loaded ? loaded->hook_root_children : std::vector<std::string>{};
    const auto roots_text = env_text(settings::kHookRootsVar.data());
    const auto roots = settings::collect_hook_roots(*project_root, children, roots_text, warn);

    // The usual project: its own folder is the only root. When it declares
    // no hooks there is nothing to select and nothing to run.
    std::optional<settings::DeclaredHooks> only_root_declared;
    // Loaded before the paths are worked out, so a project without hooks stops early; the loop
    // moves them out, and select_hook_roots lists that single root at most once.
    const bool only_root = roots.size() == 1 && roots.front().kind == HookRootKind::Parent;
    if (only_root) {
        only_root_declared = load_root_declarations(roots.front(), warn);
        if (!only_root_declared) return std::nullopt;
    }

    // The paths the call touches.
    const auto tool_paths = settings::tool_input_paths(call.tool_input, call.cwd);
    std::vector<fs::path> cd_paths;
    if (!call.command.empty()) cd_paths = collect_resolved_cd_targets(command.cd_targets());
    const auto targets = settings::target_paths_or_cwd(tool_paths, cd_paths, call.cwd);

    std::optional<std::string> tool_name;
    // A tool name of "?" counts as none when entries are matched.
    if (!call.tool_name.empty() && call.tool_name != "?") tool_name = call.tool_name;

    // The codex gate applies only when CLAUDE_PROJECT_DIR is unset and the runtime knows a home.
    const bool codex_gate = !env_is_set(kClaudeProjectDirVar) && runtime.home.has_value();
    std::vector<std::string> skip_lines;
    std::vector<std::string> run_lines;

    for (const auto& root : select_hook_roots(roots, targets)) {
        const auto declared = only_root ? std::move(only_root_declared) : load_root_declarations(root, warn);
        if (!declared) continue;

        if (root.kind != HookRootKind::Parent && codex_gate &&
            !settings::codex_project_trusted(*project_root, *runtime.home)) {
            const std::string kind(settings::hook_root_kind_text(root.kind));
            const std::string path = quoted_form(path_display(root.path));
            warn("[quor] not running the hooks of " + kind + " " + path +
                 ": this codex project is not trusted yet. Trust the project in ~/.codex/config.toml (or run `quor "
                 "--fix-hooks`)");
            skip_lines.push_back("tier_b_hooks_skipped kind=" + kind + " path=" + path +
                                 " reason=codex_project_untrusted");
            continue;
        }

        // The extern gate comes after the codex gate, so an untrusted codex project skips an
        // Extern root with the codex reason only.
        if (root.kind == HookRootKind::Extern) {
            std::string name;
            if (!extern_hooks_trusted(root, *project_root, name, warn)) {
                warn("[quor] extern checkout " + quoted_form(name) +
                     " declares hooks, but is not trusted; they are not running. Trust it with: quor extern trust " +
                     name);
                skip_lines.push_back("extern_hooks_skipped name=" + quoted_form(name) + " reason=untrusted");
                continue;
            }
        }

        // A root that declares nothing for this event, or no entry matching the tool, runs
        // nothing.
        const auto declared_entries = declared->hooks.find(std::string(event));
        if (declared_entries == declared->hooks.end()) continue;
        std::vector<HookEntry> entries;
        for (const auto& entry : declared_entries->second)
            if (entry.matches(tool_name)) entries.push_back(entry);
        if (entries.empty()) continue;

        // Run lines build up across roots, so a refusal carries the lines of every root run before
        // it.
        auto outcome = settings::run_project_hooks(entries, root.path, raw_payload, warn);
        for (auto& line : outcome.log_lines) run_lines.push_back(std::move(line));
        // The first refusal ends the walk: later roots are not run, and the lines go back to the
        // caller, skip lines first, instead of being logged here.
        if (outcome.block_reason) {
            ProjectHookRefusal refusal;
            refusal.reason = std::move(*outcome.block_reason);
            refusal.log_lines = std::move(skip_lines);
            for (auto& line : run_lines) refusal.log_lines.push_back(std::move(line));
            refusal.hook_output = std::move(outcome.hook_output);
            return refusal;
        }
    }

    // No refusal: the skip lines reach the hook log, and so do the lines of
    // hooks that timed out or could not run (a guard hook that hangs must not
    // let calls through without a trace); the other run lines are dropped.
    if (runtime.append_hook_log) {
        for (const auto& line : skip_lines) runtime.append_hook_log(line);
        for (const auto& line : run_lines)
            if (settings::is_hook_failure_line(line)) runtime.append_hook_log(line);
    }
    return std::nullopt;
}

}  // namespace quor::hook
