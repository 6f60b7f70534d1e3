/*
 * Finds gh commands that wait on CI locally and loops that poll CI status with gh, and returns a
 * refusal text for either. `check_gh_watch_commands` checks each statement's argv, optionally
 * behind the gate's prefix word, and matches the first two positional words from
 * `gh_positional_args` plus flags anywhere in the command. For polling, `has_polling_loop` decides
 * whether a level opens a loop, and `check_pr_polling_loop` then looks for a gh status query among
 * its substitutions or its flat word list. Which options take a value, and which name JSON fields,
 * come from the program table's rows for gh and gh pr view.
 */
#include "rules/gh_rules.hpp"
#include "programs/table.hpp"

#include <vector>

#include "base/text.hpp"
#include "rules/gate_prefix.hpp"
#include "shell/posix_words.hpp"
#include "rules/shell_nested.hpp"

namespace quor::rules {

using shell::ShellDialect;
using shell::ShellRecord;
using shell::ShellStatement;
using shell::ShellWord;
using shell::WordRole;
using shell::Words;
using shell::normalize_program_name;
using shell::split_words;

namespace {

// An option before gh's subcommand that takes the next word as its value.
bool skips_value(std::string_view word) {
    // The row is looked up on every call; with no gh row no option takes a value, so every dash
    // word counts alone.
    const programs::Program* gh = programs::program_named("gh");
    return gh && gh->grammar.is_value_option(word);
}

bool mentions_rollup(std::string_view word) {
    // The whole word is lower-cased before the substring search, so
    // "--json=statusCheckRollup,title" matches, and so does a separate field-list word.
    return ascii_lowercase(word).find("statuscheckrollup") != std::string::npos;
}

// An option of gh pr view, as its row reads it, whose value names the
// fields it prints (--json FIELDS, --json=FIELDS).
bool is_json_flag(std::string_view word) {
    // Looked up once; the gh row is dereferenced unchecked, so the table must hold gh and its pr
    // view row.
    static const programs::Subcommand* const view =
        programs::subcommand_named(*programs::program_named("gh"), "pr view");
    if (!word.starts_with("--")) return false;
    // Cuts at "=" so "--json=a,b" is looked up as "--json"; the option found must be listed among
    // pr view's field options.
    const auto found = view->grammar.find_long(word.substr(0, word.find('=')));
    return found && programs::lists(view->field_options, found->name);
}

std::string watch_text() {
    return "GitHub CLI watch commands wait locally and do not cancel the remaining matrix on first required failure. "
           "Use `" +
           std::string(kGithubPrWatchCommand) + "` instead.";
}

std::string polling_text() {
    return "Hand-written PR polling loops can wait for the entire matrix after a required check is already red. Use "
           "`" +
           std::string(kGithubPrWatchCommand) + "` instead.";
}

// Whether the first two positional words after gh ask for CI status; the
// pr view form also needs the rollup field and a JSON flag somewhere.
bool asks_ci_status(std::string_view first, std::string_view second, bool rollup, bool json) {
    // The pr view form needs both the rollup field and a JSON flag; the other three forms need
    // only the two words.
    if (first == "pr" && second == "checks") return true;
    if (first == "run" && (second == "view" || second == "list")) return true;
    return first == "pr" && second == "view" && rollup && json;
}

// True when the statement with its whitespace removed begins with `head`;
// reads no further than the head.
bool starts_without_whitespace(std::string_view statement, std::string_view head) {
    // Whitespace is skipped, so "for (( ; ; ))" matches "for((;;))"; a multi-byte non-whitespace
    // character never equals one byte of `head` and ends the match as false.
    std::size_t matched = 0;
    for (std::size_t pos = 0; pos < statement.size() && matched < head.size();) {
        const auto step = utf8_step(statement, pos);
        if (!step.valid || !is_unicode_whitespace(step.value)) {
            if (statement.substr(pos, step.length) != head.substr(matched, 1)) return false;
            ++matched;
        }
        pos += step.length;
    }
    return matched == head.size();
}

bool is_loop_head(const ShellRecord& record, const ShellStatement& st) {
    const std::string_view statement = record.text_of(st);
    // Posix text uses the record's words, so "while" counts only where bash reserves it; the
    // endless for is matched on the statement text.
    if (record.dialect == ShellDialect::Posix) {
        const auto words = record.words_of(st);
        if (words.empty()) return false;
        const ShellWord& first = record.words[words.front()];
        const std::string_view w = record.text_of(first);
        return first.role == WordRole::Reserved &&
               (w == "until" || w == "while" || starts_without_whitespace(statement, "for((;;))"));
    }
    // Other dialects split the text anew; cutting at "(" lets "while(" read as "while". Any
    // dialect besides Posix and PowerShell yields no loop head here.
    const Words words = split_words(statement);
    if (words.empty()) return false;
    std::string w = normalize_program_name(words.front());
    if (const auto paren = w.find('('); paren != std::string::npos) w.resize(paren);
    if (record.dialect == ShellDialect::PowerShell)
        return w == "do" || w == "while" || starts_without_whitespace(statement, "for(;;)");
    return false;
}

}  // namespace

bool may_run_gh(std::string_view text) {
    // A cheap prefilter: an adjacent "g" and "h" in any ASCII case; text of under two characters
    // gives false.
    for (std::size_t i = 0; i + 1 < text.size(); ++i)
        if (ascii_lower(text[i]) == 'g' && ascii_lower(text[i + 1]) == 'h') return true;
    return false;
}

namespace {

// Whether a gh command starts at some word of the list and reads CI status
// with the words from there to the end. Each start is answered in constant
// time from tables built right to left, so the scan stays linear however
// many gh words the text holds.
bool some_gh_suffix_reads_ci_status(const Words& words) {
    const std::size_t n = words.size();
    // `next_positional[j]` is the first positional index at or after j, or n when none; index n is
    // the sentinel that the j+1 reads rely on.
    std::vector<std::size_t> next_positional(n + 1, n);
    std::vector<char> rollup_after(n + 1, 0);
    std::vector<char> json_after(n + 1, 0);
    for (std::size_t j = n; j-- > 0;) {
        const std::string& w = words[j];
        if (skips_value(w)) {
            // A value option jumps over its value too; `min` keeps a value option as the last word
            // from reading past the sentinel.
            next_positional[j] = next_positional[std::min(j + 2, n)];
        } else if (!w.empty() && w.front() == '-') {
            next_positional[j] = next_positional[j + 1];
        } else {
            next_positional[j] = j;
        }
        // Each flag means "some word from j to the end", so words before the subcommand and in
        // later statements count.
        rollup_after[j] = rollup_after[j + 1] || mentions_rollup(w);
        json_after[j] = json_after[j + 1] || is_json_flag(w);
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (normalize_program_name(words[i]) != "gh") continue;
        // Example: for ["gh","-R","o/r","pr","view","--json","statusCheckRollup"], i=0 gives
        // first=3 and second=4, and both flags hold from 0, so pr view is caught.
        const std::size_t first = next_positional[i + 1];
        if (first >= n) continue;
        const std::size_t second = next_positional[first + 1];
        if (second >= n) continue;
        if (asks_ci_status(words[first], words[second], rollup_after[i] != 0, json_after[i] != 0)) return true;
    }
    return false;
}

}  // namespace

Words gh_positional_args(const Words& words_after_gh) {
    Words out;
    for (std::size_t i = 0; i < words_after_gh.size(); ++i) {
        const std::string& w = words_after_gh[i];
        if (skips_value(w)) {
            // Skips a value option's value; as the last word it just ends the loop.
            ++i;
        } else if (w.empty() || w.front() != '-') {
            out.push_back(w);
        }
    }
    return out;
}

bool words_mention_status_check_rollup(const Words& words) {
    for (const auto& w : words)
        if (mentions_rollup(w)) return true;
    return false;
}

std::optional<std::string> find_json_flag(const Words& words) {
    for (const auto& w : words)
        if (is_json_flag(w)) return w;
    return std::nullopt;
}

bool is_gh_ci_status_command(const Words& words) {
    if (words.empty() || normalize_program_name(words.front()) != "gh") return false;
    // `words` still holds "gh"; the flags are searched in every word but count only for pr view.
    const Words positional = gh_positional_args(Words(words.begin() + 1, words.end()));
    if (positional.size() < 2) return false;
    const bool pr_view = positional[0] == "pr" && positional[1] == "view";
    return asks_ci_status(positional[0], positional[1], pr_view && words_mention_status_check_rollup(words),
                          pr_view && find_json_flag(words).has_value());
}

std::optional<std::string> check_gh_watch_commands(std::span<const Statement> statements, std::string_view text) {
    if (!may_run_gh(text)) return std::nullopt;
    const std::string prefix = command_gate_prefix();
    for (const Statement& statement : statements) {
        Words argv = statement.argv;
        if (argv.empty()) continue;
        // The prefix word is dropped only when a word follows it, so `argv.front()` below stays
        // valid.
        if (argv.size() >= 2 && normalize_program_name(argv.front()) == prefix) argv.erase(argv.begin());
        if (normalize_program_name(argv.front()) != "gh") continue;
        const Words positional = gh_positional_args(Words(argv.begin() + 1, argv.end()));
        if (positional.size() < 2) continue;
        // Searches every word of the command, positional ones included, for "--flag" or
        // "--flag=value".
        const auto has_flag = [&](std::string_view flag) {
            const std::string joined = std::string(flag) + "=";
            for (const auto& w : argv)
                if (w == flag || w.starts_with(joined)) return true;
            return false;
        };
        const std::string& a = positional[0];
        const std::string& b = positional[1];
        // The first matching statement decides; all three forms share one refusal text.
        if ((a == "pr" && b == "checks" && has_flag("--watch")) || (a == "pr" && b == "merge" && has_flag("--auto")) ||
            (a == "run" && b == "watch"))
            return watch_text();
    }
    return std::nullopt;
}

bool has_polling_loop(const ShellRecord& record, std::span<const std::uint32_t> scopes) {
    // Stops at the first loop head in any scope.
    for (const std::uint32_t scope : scopes)
        for (const std::uint32_t index : record.statements_in(scope))
            if (is_loop_head(record, record.statements[index])) return true;
    return false;
}

std::optional<std::string> check_pr_polling_loop(const std::vector<Words>& substituted, const Words& words) {
    // A substitution counts only when its first word is gh; the flat word list may hold gh at any
    // word.
    for (const Words& argv : substituted)
        if (is_gh_ci_status_command(argv)) return polling_text();
    if (some_gh_suffix_reads_ci_status(words)) return polling_text();
    return std::nullopt;
}

}  // namespace quor::rules
