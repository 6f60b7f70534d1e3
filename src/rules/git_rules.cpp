/*
 * Checks git and find commands and records the checkouts git creates. For `git worktree add` and
 * `git clone`, the target path is resolved against the context's working folder and pushed to the
 * verdict's captures. A clone whose target lies outside the repository's external-checkout folders
 * is refused unless an override is accepted, in which case a note is recorded instead. `find`
 * whose first root-like start path names a filesystem root is refused under the same override
 * scheme. `positional_args` splits words by a subcommand's option grammar from the program table.
 */
#include "rules/git_rules.hpp"
#include "programs/table.hpp"
#include "programs/wrappers.hpp"

#include <algorithm>

#include "base/path_text.hpp"
#include "base/text.hpp"
#include "rules/path_keys.hpp"
#include "rules/rule_override.hpp"

namespace quor::rules {

using namespace programs;

using shell::Words;
using shell::normalize_program_name;
using shell::to_forward_slashes;


namespace {

// The assignment a refusal tells the user to set: the variable, then the rule id and a reason
// placeholder joined by ":".
std::string override_text(std::string_view rule_id) {
    return std::string(kBadCmdOverrideVar) + "=\"" + std::string(rule_id) +
           ":<your reason for needing the raw command>\"";
}

std::string override_note(std::string_view rule_id, std::string_view reason, std::string_view path) {
    // Records an accepted override, with the reason and path quoted by `quoted_form`.
    return "BAD_CMD_OVERRIDE accepted rule=" + std::string(rule_id) + " reason=" + quoted_form(reason) +
           " path=" + quoted_form(path);
}

// True when the pieces of `text` between "/" leave nothing once empty
// pieces and "." are dropped and each ".." removes the piece before it.
bool components_empty(std::string_view text) {
    // The loop runs while start <= size, so a trailing empty piece is read too. Examples: "a/.."
    // and "../.." give true, "a/b/.." gives false, and an empty text is one empty piece, so true.
    std::size_t kept = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view piece = text.substr(start, end - start);
        if (piece == "..") {
            if (kept > 0) --kept;
        } else if (!piece.empty() && piece != ".") {
            ++kept;
        }
        start = end + 1;
    }
    return kept == 0;
}


// The start path as find's rule reads it: surrounding quote characters
// removed, backslashes turned into slashes.
std::string clean_start_path(std::string_view word) {
    while (!word.empty() && (word.front() == '"' || word.front() == '\'')) word.remove_prefix(1);
    while (!word.empty() && (word.back() == '"' || word.back() == '\'')) word.remove_suffix(1);
    // Quotes are stripped from each end independently, so unbalanced ones go too: "'/'" and "\"/"
    // both become "/".
    return to_forward_slashes(word);
}

}  // namespace

// A value option as the last word makes ++i end the loop; every word after "--" is copied as it
// stands.
Words positional_args(const Words& words, const Grammar& options) {
    Words out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w.empty()) {
            out.push_back(w);
        } else if (w == "--") {
            out.insert(out.end(), words.begin() + static_cast<std::ptrdiff_t>(i + 1), words.end());
            break;
        } else if (w.starts_with('-')) {
            if (options.is_value_option(w)) ++i;
        } else {
            out.push_back(w);
        }
    }
    return out;
}

std::optional<std::string> git_worktree_add_path(const Words& words_after_add) {
    // The grammar row is dereferenced unchecked; the first positional word after add is the new
    // worktree's path.
    auto positional = positional_args(words_after_add, *subcommand_grammar("git", "worktree add"));
    if (positional.empty()) return std::nullopt;
    return std::move(positional.front());
}

std::string clone_target_name(std::string_view url) {
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    const std::size_t cut = url.find_last_of("/:");
    if (cut != std::string_view::npos) url.remove_prefix(cut + 1);
    if (url.ends_with(".git")) url.remove_suffix(4);
    return std::string(url);
}

std::optional<std::string> check_git_checkout_target(const Statement& statement, const RuleContext& context,
                                                     CommandVerdict& verdict) {
    const Words& argv = statement.argv;
    if (argv.empty()) return std::nullopt;
    std::optional<Words> after_sudo;
    // Through sudo only git is followed; the words then start at git, so the index checks below
    // hold for both forms.
    if (statement.key == "sudo") {
        after_sudo = skip_sudo_options(argv);
        if (!after_sudo || after_sudo->empty() || normalize_program_name(after_sudo->front()) != "git")
            return std::nullopt;
    } else if (statement.key != "git") {
        return std::nullopt;
    }
    const Words& words = after_sudo ? *after_sudo : argv;
    // Relative targets resolve against "." when the context has no working folder.
    const std::filesystem::path base = context.cwd ? *context.cwd : std::filesystem::path(".");
    if (words.size() < 2) return std::nullopt;

    if (words[1] == "worktree") {
        // Worktree subcommands other than add are ignored; an added worktree is only captured,
        // never refused.
        if (words.size() < 3 || words[2] != "add") return std::nullopt;
        const Words after_add(words.begin() + 3, words.end());
        if (auto path = git_worktree_add_path(after_add))
            verdict.captures.push_back(GitPathCapture{resolve_path(base, *path), base, "git-worktree-add"});
        return std::nullopt;
    }
    if (words[1] != "clone") return std::nullopt;

    const Words positional = positional_args(Words(words.begin() + 2, words.end()), *subcommand_grammar("git", "clone"));
    if (positional.empty()) return std::nullopt;
    // With one positional word the folder name comes from the URL; with two or more, the second is
    // used as written.
    const std::string name = positional.size() == 1 ? clone_target_name(positional[0]) : positional[1];
    const std::filesystem::path target = resolve_path(base, name);

    // Without a repository root nothing is refused, but the capture below is still recorded.
    if (context.repo_root) {
        const auto dirs = extern_checkout_dirs(*context.repo_root);
        if (!path_under_any_root(target, dirs)) {
            // An accepted override leaves a note and falls through to the capture.
            if (auto reason = check_bad_cmd_override(kGitCloneRuleId, context.hook_log)) {
                verdict.notes.push_back(override_note(kGitCloneRuleId, *reason, path_display(target)));
            } else {
                return "git clone outside this repo's extern directory is discouraged: cross-repo checkouts belong "
                       "beside the repo, at " +
                       (dirs.empty() ? std::string() : display_path(dirs.front())) +
                       "/<name>, so quor can reclaim them and so linters and build scripts pointed at the repo never "
                       "walk into them. Set " +
                       override_text(kGitCloneRuleId) + " to clone elsewhere anyway.";
            }
        }
    }
    verdict.captures.push_back(GitPathCapture{target, base, "git-clone"});
    return std::nullopt;
}

bool is_filesystem_root(std::string_view s) {
    if (s.empty()) return false;
    // Example: "C:" gives components_empty("") and so true, and "C:/x/.." is true as well.
    if (s.size() >= 2 && is_ascii_letter(s[0]) && s[1] == ':') return components_empty(s.substr(2));
    if (s.front() != '/') return false;
    std::string_view r = s;
    while (!r.empty() && r.front() == '/') r.remove_prefix(1);
    if (r.empty()) return true;
    // Example: "/c/" is taken as an MSYS drive root, but "/c" falls through to
    // components_empty("c") and is false.
    if (r.size() >= 2 && is_ascii_letter(r[0]) && r.find_first_not_of('/', 1) == std::string_view::npos) return true;
    return components_empty(s.substr(1));
}

std::optional<std::string> check_find_filesystem_root(const Statement& statement, CommandVerdict& verdict,
                                                      const LineSink& hook_log) {
    const Words& argv = statement.argv;
    if (argv.empty() || statement.key != "find") return std::nullopt;

    // Leading options, as find's row gives them.
    const Grammar& options = program_named("find")->grammar;
    // Leading options are skipped per find's row; a word of at most one character, such as "/" or
    // ".", ends the scan, so it is read as a start path.
    std::size_t i = 1;
    while (i < argv.size()) {
        const std::string& w = argv[i];
        if (options.is_flag_option(w)) {
            ++i;
        } else if (options.is_value_option(w)) {
            i += 2;
        } else if (w.empty() || utf8_step(w, 0).length >= w.size()) {
            break;  // shorter than two characters
        } else if (w[0] == '-' && options.optional_letters.find(w[1]) != std::string::npos) {
            ++i;
        } else {
            break;
        }
    }

    // Start paths: the first that names a root is the one acted on.
    const std::string* root_word = nullptr;
    for (; i < argv.size(); ++i) {
        const std::string& w = argv[i];
        // Start paths end where an expression begins: a dash word, "!", "(", ")" or ",".
        if ((!w.empty() && w.front() == '-') || w == "!" || w == "(" || w == ")" || w == ",") break;
        // Non-root start paths before the root one are passed over; only the first root is named
        // in the refusal.
        if (is_filesystem_root(clean_start_path(w))) {
            root_word = &w;
            break;
        }
    }
    if (!root_word) return std::nullopt;

    // An accepted override replaces the refusal with a note naming the root word.
    if (auto reason = check_bad_cmd_override(kFindRootRuleId, hook_log)) {
        verdict.notes.push_back(override_note(kFindRootRuleId, *reason, *root_word));
        return std::nullopt;
    }
    return "`find " + *root_word +
           "` walks the entire filesystem: it does not terminate, and on Windows/MSYS it leaks handles until no "
           "process on the host can start (quor#589). Scope the search to a real directory, or use the Glob/Grep "
           "tools. Note `-maxdepth` does not make this safe. To do it anyway, set " +
           override_text(kFindRootRuleId) + " for this tool call and re-run the exact same command unchanged.";
}

}  // namespace quor::rules
