#include "settings/services.hpp"

namespace quor::settings {

// The settings layers, the user settings document and the project hooks are
// not wired in yet; each answers with its default. The git query lives in
// git_query.cpp.

std::optional<RepoQuorConfig> load_effective_settings(const std::filesystem::path&) { return std::nullopt; }

std::expected<bool, std::string> read_pr_wait_fail_fast(const std::filesystem::path&) { return true; }

std::optional<ProjectHookRefusal> dispatch_project_hooks(std::string_view, const ToolCall&, std::string_view) {
    return std::nullopt;
}

}  // namespace quor::settings
