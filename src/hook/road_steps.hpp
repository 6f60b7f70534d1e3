#pragma once
// Steps of the tool-call road that belong to later phases of the hook.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rules/shell_dialect.hpp"
#include "rules/verdict.hpp"
#include "settings/services.hpp"

namespace quor::hook {

// The cd policy of one call: the refusal text when the command leaves the
// directories the policy allows (after the per-call override was asked).
std::optional<std::string> apply_cd_policy(std::string_view command, rules::ShellDialect dialect,
                                           const std::filesystem::path& cwd,
                                           const settings::RepoQuorConfig& config);

// Registers each captured checkout with the daemon; only logs the outcome.
void report_git_path_captures(const std::vector<rules::GitPathCapture>& captures,
                              const std::optional<std::filesystem::path>& repo_root);

// The road of the CwdChanged event; always 0.
std::uint32_t run_cwd_changed(const std::string& event);

}  // namespace quor::hook
