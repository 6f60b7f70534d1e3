#pragma once
// Built-in GitHub CI rules: GitHub CLI commands that wait on checks or runs
// locally, and hand-written shell loops that poll CI status with gh, are
// refused in favour of the product's own fail-fast watcher.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/dialect.hpp"
#include "shell/record.hpp"
#include "shell/text.hpp"
#include "rules/statement.hpp"

namespace quor::rules {

inline constexpr std::string_view kGithubPrWatchCommand = "quor tool run github/pr_merge_watch.py <PR>";

// The positional words after gh: "-R", "--repo" and "--hostname" are
// skipped with their value, other options alone, an empty word is
// positional. There is no end-of-options marker.
shell::Words gh_positional_args(const shell::Words& words_after_gh);

// True when some word, ASCII-lower-cased, contains "statuscheckrollup".
bool words_mention_status_check_rollup(const shell::Words& words);

// The first word that is "--json" or begins with "--json=".
std::optional<std::string> find_json_flag(const shell::Words& words);

// False when no gh program can run in the text: a program key "gh" needs the
// letters next to each other somewhere in it, in any letter case.
bool may_run_gh(std::string_view text);

// True for a gh command that reads CI status: pr checks, run view, run list,
// or pr view with --json asking for statusCheckRollup.
bool is_gh_ci_status_command(const shell::Words& words);

// The refusal of gh pr checks --watch, gh pr merge --auto and gh run watch
// (also behind the command gate's wrapper word) among the statements of a
// level, or nothing. `text` is the level's text.
std::optional<std::string> check_gh_watch_commands(std::span<const Statement> statements, std::string_view text);

// True when a statement of the scopes of a record opens a loop (while,
// until, an endless for): its first word at its own level (in Posix text a
// reserved word where bash reserves it), or its text for `for ((;;))`.
bool has_polling_loop(const shell::ShellRecord& record, std::span<const std::uint32_t> scopes);

// The refusal of a level that holds a polling loop and queries CI status
// with gh anywhere, or nothing: as the first command of one of its
// substitutions (`substituted`), or from some word on of all the words its
// statements and substitutions hold, in text order (`words`).
std::optional<std::string> check_pr_polling_loop(const std::vector<shell::Words>& substituted, const shell::Words& words);

}  // namespace quor::rules
