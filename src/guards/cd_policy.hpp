#pragma once
// The cd policy: how far an agent may move the session's working directory
// with a shell `cd`. The front-end keeps one working directory for every
// later tool call, so a `cd` that leaves the registered repositories breaks
// repo-relative tooling (and hooks that find their scripts relative to it).
// A `cd` inside a subshell never counts: it cannot move the session.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "guards/cd_targets.hpp"
#include "guards/hook_classification.hpp"
#include "rules/block_cd.hpp"
#include "shell/dialect.hpp"

namespace quor::guards {

// The rule id the per-call override names to let one refused `cd` through.
inline constexpr std::string_view kBlockCdRuleId = "block-cd";

// The policy of one call.
enum class CdPolicyMode : std::uint8_t {
    Off = 0,      // no check
    Relaxed = 1,  // anywhere inside a registered root; unresolvable targets pass
    Strict = 2,   // exactly a registered root; unresolvable targets are refused
};

// "Off", "Relaxed" or "Strict", as the hook log shows the mode.
std::string_view cd_policy_mode_name(CdPolicyMode mode);

// A quick pre-filter: the ASCII-lower-cased command holds one of the
// dialect's cd words between boundaries (anything but an ASCII letter, digit,
// '_', '-' or '.'). Quotes, comments and command position are not looked at.
bool mentions_cd_command(std::string_view command, shell::ShellDialect dialect);

// The mode from the setting, whether a git root was found and, for Auto,
// the classification of the project's hooks: Off without a git root or
// without any declared hook, Strict for On or a cwd-sensitive hook, else
// Relaxed.
CdPolicyMode resolve_cd_policy_mode(rules::BlockCdSetting setting, bool git_root_found,
                                    const std::optional<ProjectHookClassification>& classification);

// The refusal text for the first top-level `cd` of a command (its targets,
// `extract_cd_targets`) that leaves what the mode allows; none when every
// `cd` passes, the mode is Off or there are no roots.
std::optional<std::string> check_cd_policy(const std::vector<CdTarget>& targets, CdPolicyMode mode,
                                           const std::vector<std::filesystem::path>& roots,
                                           const std::optional<std::string>& hook_note);

// The Strict refusal text for a `cd` shown as `label`, refused for `reason`.
std::string format_strict_cd_block_message(std::string_view label, const std::vector<std::filesystem::path>& roots,
                                           const std::optional<std::string>& hook_note, std::string_view reason);

// The warning for a session whose working directory has already moved to
// `new_cwd`; none when the mode allows it, the mode is Off or there are no
// roots.
std::optional<std::string> cwd_changed_warning(const std::filesystem::path& new_cwd, CdPolicyMode mode,
                                               const std::vector<std::filesystem::path>& roots);

// "`<command>` in <file>" for the first cwd-sensitive hook (its white space
// runs folded to single spaces, cut to 60 characters and an ellipsis when
// longer); none for an empty list.
std::optional<std::string> describe_first_cwd_sensitive_hook(const std::vector<ProjectHookCommand>& cwd_sensitive);

// The path's key equals some root's key.
bool is_registered_root(const std::filesystem::path& path, const std::vector<std::filesystem::path>& roots);

// The path's key equals the root's key or lies below it.
bool path_within(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace quor::guards
