/*
 * Decides the cd policy and enforces it. resolve_cd_policy_mode maps the setting, whether a git
 * root was found and the hook classification to a mode. check_cd_policy applies that mode to the
 * targets of a command's top-level cd statements and returns the first refusal.
 * cwd_changed_warning applies the same mode to a directory that has already moved. In both,
 * containment is decided by comparing rules::path_key strings: Strict needs a key equal to a
 * root's, and Relaxed accepts a key at or below one.
 */
#include "guards/cd_policy.hpp"

#include <array>
#include <span>

#include "base/text.hpp"
#include "guards/cd_targets.hpp"
#include "rules/path_keys.hpp"
#include "shell/text.hpp"

namespace quor::guards {

namespace {

namespace fs = std::filesystem;
using shell::ShellDialect;

constexpr std::array<std::string_view, 1> kPosixCdWords{"cd"};
constexpr std::array<std::string_view, 4> kPowerShellCdWords{"cd", "chdir", "sl", "set-location"};
constexpr std::array<std::string_view, 2> kCmdCdWords{"cd", "chdir"};

std::span<const std::string_view> cd_words(ShellDialect dialect) {
    switch (dialect) {
        case ShellDialect::Posix: return kPosixCdWords;
        case ShellDialect::PowerShell: return kPowerShellCdWords;
        case ShellDialect::Cmd: return kCmdCdWords;
    }
    // Reached only for a dialect value outside the three enumerators, which falls back to the
    // Posix word list.
    return kPosixCdWords;
}

// The word characters are those a command name may contain, so "cd" inside "abcd", "cd.sh" or
// "cd-tool" does not count, while "(cd" or "cd;" does. Upper case never reaches this check because
// the text is lower-cased first.
bool is_boundary(char c) {
    const bool word_char = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                           c == '-' || c == '.';
    return !word_char;
}

// Comma-separated display forms of every root. check_cd_policy and cwd_changed_warning return
// before reaching this when roots is empty.
std::string joined_roots(const std::vector<fs::path>& roots) {
    std::string out;
    for (std::size_t i = 0; i < roots.size(); ++i) {
        if (i > 0) out += ", ";
        out += rules::display_path(roots[i]);
    }
    return out;
}

std::string relaxed_cd_block_message(std::string_view label, const std::vector<fs::path>& roots) {
    return "Blocked `cd " + std::string(label) +
           "`: it moves the session cwd outside the registered repos (" + joined_roots(roots) +
           ") for every later tool call, where repo-relative tooling stops resolving and the session loses its "
           "orientation. Use `(cd DIR && CMD)`, `git -C DIR ...`, or an absolute path instead; a subshell `cd` is "
           "always allowed because it cannot leak. To change the policy set `bash.block_cd` in .quor/settings.json, "
           "or bypass this one call with QUOR_BAD_CMD_OVERRIDE=" +
           std::string(kBlockCdRuleId) + ":<reason>.";
}

bool within_any(const fs::path& path, const std::vector<fs::path>& roots) {
    for (const auto& root : roots)
        if (path_within(path, root)) return true;
    return false;
}

}  // namespace

std::string_view cd_policy_mode_name(CdPolicyMode mode) {
    switch (mode) {
        case CdPolicyMode::Off: return "Off";
        case CdPolicyMode::Relaxed: return "Relaxed";
        case CdPolicyMode::Strict: return "Strict";
    }
    return "Off";
}

bool mentions_cd_command(std::string_view command, ShellDialect dialect) {
    const std::string lower = ascii_lowercase(command);
    for (const auto word : cd_words(dialect)) {
        // Every occurrence is tried, not just the first, so a match that fails the boundary test
        // (as in "abcd") does not hide a later standalone "cd".
        for (std::size_t at = lower.find(word); at != std::string::npos; at = lower.find(word, at + 1)) {
            const std::size_t end = at + word.size();
            const bool before = at == 0 || is_boundary(lower[at - 1]);
            const bool after = end == lower.size() || is_boundary(lower[end]);
            if (before && after) return true;
        }
    }
    return false;
}

CdPolicyMode resolve_cd_policy_mode(rules::BlockCdSetting setting, bool git_root_found,
                                    const std::optional<ProjectHookClassification>& classification) {
    // Off overrides everything. Without a git root even On gives Off.
    if (setting == rules::BlockCdSetting::Off || !git_root_found) return CdPolicyMode::Off;
    if (setting == rules::BlockCdSetting::On) return CdPolicyMode::Strict;
    // Under Auto, having no classification, or a project with neither front-end hook commands nor
    // a quor hooks file, turns the check off.
    if (!classification || (!classification->has_frontend_hook_commands && !classification->has_quor_hooks_json))
        return CdPolicyMode::Off;
    // One cwd-sensitive hook is enough to require exact roots; otherwise any path inside a root
    // passes.
    return classification->cwd_sensitive.empty() ? CdPolicyMode::Relaxed : CdPolicyMode::Strict;
}

std::optional<std::string> check_cd_policy(const std::vector<CdTarget>& targets, CdPolicyMode mode,
                                           const std::vector<fs::path>& roots,
                                           const std::optional<std::string>& hook_note) {
    if (mode == CdPolicyMode::Off || roots.empty()) return std::nullopt;
    for (const auto& target : targets) {
        // A bare cd has no target word and is shown as <home>.
        const std::string label = target.target_text.value_or("<home>");
        switch (target.destination.kind) {
            // Targets are checked in command order and the first refusal ends the scan, so a later
            // cd back to a root does not excuse an earlier one out of it.
            case CdDestination::Kind::NoMove: break;
            case CdDestination::Kind::Unresolvable:
                if (mode == CdPolicyMode::Strict)
                    return format_strict_cd_block_message(label, roots, hook_note,
                                                          "its target cannot be resolved without running the shell");
                // In Relaxed an unresolvable target passes, because it cannot be shown to leave
                // the roots.
                break;
            case CdDestination::Kind::Path:
                // Example: with roots {/repo}, cd /repo/src passes in Relaxed because it is within
                // /repo, but is refused in Strict because its key differs from /repo's.
                if (mode == CdPolicyMode::Relaxed) {
                    if (!within_any(target.destination.path, roots)) return relaxed_cd_block_message(label, roots);
                } else if (!is_registered_root(target.destination.path, roots)) {
                    return format_strict_cd_block_message(label, roots, hook_note, "it is not a registered repo root");
                }
                break;
        }
    }
    return std::nullopt;
}

std::string format_strict_cd_block_message(std::string_view label, const std::vector<fs::path>& roots,
                                           const std::optional<std::string>& hook_note, std::string_view reason) {
    std::string note;
    // The hook note, normally from describe_first_cwd_sensitive_hook, adds one sentence that names
    // the hook.
    if (hook_note)
        note = " This repo has a cwd-sensitive hook (" + *hook_note +
               "), which resolves its script path against whatever cwd it inherits, so any drift breaks it.";
    return "Blocked `cd " + std::string(label) + "`: it mutates the session cwd for every later tool call, and " +
           std::string(reason) + "." + note +
           " Run the command without moving the session instead — `(cd DIR && CMD)`, `git -C DIR ...`, "
           "`cargo --manifest-path DIR/Cargo.toml ...`, or an absolute path; a subshell `cd` is always allowed "
           "because it cannot leak. `cd` back to a registered root (" +
           joined_roots(roots) +
           ") stays allowed as the way to recover. To change the policy set `bash.block_cd` in .quor/settings.json, "
           "or bypass this one call with QUOR_BAD_CMD_OVERRIDE=" +
           std::string(kBlockCdRuleId) + ":<reason>.";
}

std::optional<std::string> cwd_changed_warning(const fs::path& new_cwd, CdPolicyMode mode,
                                               const std::vector<fs::path>& roots) {
    // Applies the same tests as check_cd_policy to a directory that has already moved. The result
    // is a warning text, never a refusal.
    if (mode == CdPolicyMode::Off || roots.empty()) return std::nullopt;
    std::string_view reason;
    if (mode == CdPolicyMode::Strict) {
        if (is_registered_root(new_cwd, roots)) return std::nullopt;
        reason = "which the `bash.block_cd` policy pins to a registered root";
    } else {
        if (within_any(new_cwd, roots)) return std::nullopt;
        reason = "outside the registered repos the `bash.block_cd` policy pins the session to";
    }
    return "[quor] CwdChanged: the session cwd moved to " + rules::display_path(new_cwd) + ", " + std::string(reason) +
           " (" + joined_roots(roots) +
           "). A chdir from an alias or a script can bypass the PreToolUse scanner, which is why this event exists. "
           "Nothing was blocked and quor's hooks stay correctly rooted (containment is resolved per path), but `cd` "
           "back into a registered repo to restore the invariant. This is a hygiene warning; to silence it set "
           "`bash.block_cd` to false or migrate every hook to .quor/hooks.json.";
}

std::optional<std::string> describe_first_cwd_sensitive_hook(const std::vector<ProjectHookCommand>& cwd_sensitive) {
    if (cwd_sensitive.empty()) return std::nullopt;
    const ProjectHookCommand& first = cwd_sensitive.front();

    // White space runs folded to one space, the ends trimmed.
    std::string folded;
    bool pending_space = false;
    const std::string_view text = first.command;
    // Steps one UTF-8 sequence at a time, so multibyte white space is recognised and other
    // sequences are copied whole. A space is written only before the next kept character, and only
    // if something is already kept, which trims both ends. Example: "  npm  run\tlint " becomes
    // "npm run lint".
    for (std::size_t i = 0; i < text.size();) {
        const auto step = utf8_step(text, i);
        if (is_unicode_whitespace(step.value)) {
            pending_space = true;
        } else {
            if (pending_space && !folded.empty()) folded.push_back(' ');
            pending_space = false;
            folded.append(text.substr(i, step.length));
        }
        i += step.length;
    }

    const std::string cut = shell::take_chars(folded, 60);
    // A cut shorter than the folded text means characters were dropped, which an ellipsis inside
    // the backquotes marks.
    const std::string label = cut.size() < folded.size() ? "`" + cut + "…`" : "`" + folded + "`";
    return label + " in " + rules::display_path(first.settings_file);
}

bool is_registered_root(const fs::path& path, const std::vector<fs::path>& roots) {
    // The candidate's key is computed once and compared with each root's key, so two spellings of
    // a path match when their keys do.
    const std::string key = rules::path_key(path);
    for (const auto& root : roots)
        if (rules::path_key(root) == key) return true;
    return false;
}

bool path_within(const fs::path& path, const fs::path& root) {
    const std::string key = rules::path_key(path);
    std::string root_key = rules::path_key(root);
    if (key == root_key) return true;
    // The slash added before the prefix test keeps /repo2 from counting as inside /repo: the root
    // key becomes "/repo/", which "/repo2/x" does not start with. A key that already ends in '/'
    // is left as it is, and an empty one becomes "/".
    if (root_key.empty() || root_key.back() != '/') root_key.push_back('/');
    return key.starts_with(root_key);
}

}  // namespace quor::guards
