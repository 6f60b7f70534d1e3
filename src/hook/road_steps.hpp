#pragma once
// Steps of the hook's roads that call into several subsystems: the cd
// policy of a tool call, the registration of captured checkouts and the
// CwdChanged road.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "guards/cd_policy.hpp"
#include "hook/command_records.hpp"
#include "shell/dialect.hpp"
#include "rules/verdict.hpp"
#include "settings/services.hpp"

namespace quor::hook {

// The cd policy of one call (step 15 of the tool-call road): the refusal text
// when the command leaves the directories the policy allows and the per-call
// override "block-cd" does not lift it. Logs "block_cd_denied policy=<mode>"
// or "block_cd_override_accepted policy=<mode> reason=<reason>".
std::optional<std::string> apply_cd_policy(CommandRecords& command, const std::filesystem::path& cwd,
                                           const settings::RepoQuorConfig& config,
                                           const std::optional<std::filesystem::path>& home);

// Registers each captured checkout with the daemon; only logs the outcome.
void report_git_path_captures(const std::vector<rules::GitPathCapture>& captures,
                              const std::optional<std::filesystem::path>& repo_root);

// The road of the CwdChanged event: warns when the session's new working
// directory leaves what the cd policy allows and runs the project hooks of
// the event without enforcing them. Always 0.
std::uint32_t run_cwd_changed(const std::string& event);

}  // namespace quor::hook
