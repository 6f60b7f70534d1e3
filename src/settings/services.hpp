#pragma once
// What the hook runtime asks of the settings and project-hook subsystem.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/tool_call.hpp"
#include "rules/rule_records.hpp"

namespace quor::settings {

enum class BlockCdSetting { Auto = 0, On = 1, Off = 2 };

struct RepoQuorConfig {
    std::vector<std::string> hook_root_children;
    std::vector<rules::BadCommandRule> bad_commands;
    std::vector<rules::BadPipelineRule> bad_pipelines;
    std::optional<std::string> toolchain_version;
    bool use_pelko = true;
    bool install = true;
    BlockCdSetting block_cd = BlockCdSetting::Auto;
};

struct ProjectHookRefusal {
    std::string reason;
    std::vector<std::string> log_lines;
    std::optional<std::string> hook_output;
};

// Settings merged over the user, repository and repository-local layers
// that apply to `dir`; none when no layer yields anything.
std::optional<RepoQuorConfig> load_effective_settings(const std::filesystem::path& dir);

// `git.pr_wait_fail_fast` of the user's settings document.
std::expected<bool, std::string> read_pr_wait_fail_fast(const std::filesystem::path& home);

// The repository root from `git rev-parse --git-common-dir` run in `dir`.
std::expected<std::filesystem::path, std::string> repo_root_from_git_common_dir(const std::filesystem::path& dir);

// Runs the project hooks declared for `event`; the refusal of the first hook
// that exits with status 2.
std::optional<ProjectHookRefusal> dispatch_project_hooks(std::string_view event, const ToolCall& call,
                                                         std::string_view raw_payload);

}  // namespace quor::settings
