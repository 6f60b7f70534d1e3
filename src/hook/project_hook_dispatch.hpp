#pragma once
// The project hook dispatch: which declared project hooks a hook event
// triggers, through which trust gates they pass, and running them. It ties
// the settings (hook files, roots, trust), the `cd` targets of the guards and
// the process supervisor together, so it lives with the runtime that uses it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/line_sink.hpp"
#include "guards/cd_targets.hpp"
#include "hook/command_records.hpp"
#include "hook/tool_call.hpp"
#include "settings/hook_roots.hpp"
#include "settings/layers.hpp"

namespace quor::hook {

struct ProjectHookRefusal {
    std::string reason;
    std::vector<std::string> log_lines;
    std::optional<std::string> hook_output;
};

// What the hook runtime lends the project hook dispatch.
struct ProjectHookServices {
    // The runtime's home directory (USERPROFILE, else HOME), if any.
    std::optional<std::filesystem::path> home;
    // Appends one message to the hook log.
    LineSink append_hook_log;
    // Receives each standard-error line without its line end; when empty,
    // the lines go to standard error.
    LineSink warn;
    // The settings files the run has read already, if the caller keeps them.
    settings::SettingsFileCache* settings_cache = nullptr;
};

// Runs the project hooks declared for `event`; the refusal of the first hook
// that exits with status 2. `command` holds the records of the call's
// command (made with the call's working directory and the runtime's home).
std::optional<ProjectHookRefusal> dispatch_project_hooks(std::string_view event, const ToolCall& call,
                                                         CommandRecords& command, std::string_view raw_payload,
                                                         const ProjectHookServices& runtime);

// The destinations of the targets that resolve to a path, in order.
std::vector<std::filesystem::path> collect_resolved_cd_targets(const std::vector<guards::CdTarget>& targets);

// The roots whose hooks apply to the targets, in order: the first Parent
// root when some target lies deepest in a Parent or Child root, then every
// other root that is the deepest root of some target.
std::vector<settings::HookRoot> select_hook_roots(const std::vector<settings::HookRoot>& roots,
                                                  const std::vector<std::filesystem::path>& targets);

// Whether an Extern root passes the extern trust gate of the project: a
// root outside the project's extern folders passes; any other needs a trust
// entry of its folder name and, when its origin URL can be read, that
// origin. `name` receives the folder name ("?" when it has none).
bool extern_hooks_trusted(const settings::HookRoot& root, const std::filesystem::path& project_root,
                          std::string& name, const LineSink& warn);

}  // namespace quor::hook
