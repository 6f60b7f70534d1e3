#pragma once
// What the hook runtime asks of the settings subsystem. (The project hook
// dispatch, which runs the declared hooks, is the runtime's own:
// hook/project_hook_dispatch.hpp.)

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/line_sink.hpp"
#include "rules/rule_records.hpp"
#include "settings/hook_files.hpp"
#include "settings/hook_roots.hpp"
#include "settings/layers.hpp"
#include "settings/settings_file.hpp"
#include "settings/user_document.hpp"

namespace quor::settings {

// `load_effective_settings` and `RepoQuorConfig` are in layers.hpp,
// `read_pr_wait_fail_fast` in user_document.hpp.

// The repository root from `git rev-parse --git-common-dir` run in `dir`.
std::expected<std::filesystem::path, std::string> repo_root_from_git_common_dir(const std::filesystem::path& dir);

}  // namespace quor::settings
