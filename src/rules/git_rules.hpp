#pragma once
// Built-in git and find rules: the checkouts `git worktree add` and
// `git clone` create (recorded as captures, with clones outside the
// repository's external-checkout folders refused), and `find` started at a
// filesystem root (refused). Both refusals can be lifted for one call with
// QUOR_BAD_CMD_OVERRIDE.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/line_sink.hpp"
#include "programs/table.hpp"
#include "rules/evaluator.hpp"
#include "shell/text.hpp"
#include "rules/statement.hpp"
#include "rules/verdict.hpp"

namespace quor::rules {

inline constexpr std::string_view kGitCloneRuleId = "git-clone-outside-extern-repos";
inline constexpr std::string_view kFindRootRuleId = "find-filesystem-root";

// The positional words: "--" makes every later word positional; an option
// that takes a value, written whole ("-b", "--branch"), takes the next word
// too, any other option is one word; an empty word is positional. The
// options are those of a subcommand of the program table ("git clone").
shell::Words positional_args(const shell::Words& words, const programs::Grammar& options);

// The path of `git worktree add`, from the words after "add".
std::optional<std::string> git_worktree_add_path(const shell::Words& words_after_add);

// The directory name `git clone <url>` picks: trailing slashes removed, the
// part after the last "/" or ":", a trailing ".git" removed.
std::string clone_target_name(std::string_view url);

// Records the checkout a git worktree add or git clone creates; refuses a
// clone outside the repository's external-checkout folders.
std::optional<std::string> check_git_checkout_target(const Statement& statement, const RuleContext& context,
                                                     CommandVerdict& verdict);

// True for a cleaned start path that names a filesystem root ("/", "/.",
// "C:", "C:/", the MSYS drive root "/c/", ...).
bool is_filesystem_root(std::string_view cleaned);

// Refuses a find whose first root start path is a filesystem root.
std::optional<std::string> check_find_filesystem_root(const Statement& statement, CommandVerdict& verdict,
                                                      const LineSink& hook_log);

}  // namespace quor::rules
