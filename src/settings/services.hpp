#pragma once
// What the hook runtime asks of the settings and project-hook subsystem.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/line_sink.hpp"
#include "base/tool_call.hpp"
#include "rules/rule_records.hpp"
#include "settings/hook_files.hpp"
#include "settings/hook_roots.hpp"
#include "settings/layers.hpp"
#include "settings/settings_file.hpp"
#include "settings/user_document.hpp"

namespace quor::settings {

struct ProjectHookRefusal {
    std::string reason;
    std::vector<std::string> log_lines;
    std::optional<std::string> hook_output;
};

// `load_effective_settings` and `RepoQuorConfig` are in layers.hpp,
// `read_pr_wait_fail_fast` in user_document.hpp.

// The repository root from `git rev-parse --git-common-dir` run in `dir`.
std::expected<std::filesystem::path, std::string> repo_root_from_git_common_dir(const std::filesystem::path& dir);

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
    SettingsFileCache* settings_cache = nullptr;
};

// Runs the project hooks declared for `event`; the refusal of the first hook
// that exits with status 2.
std::optional<ProjectHookRefusal> dispatch_project_hooks(std::string_view event, const ToolCall& call,
                                                         std::string_view raw_payload,
                                                         const ProjectHookServices& runtime);

}  // namespace quor::settings
