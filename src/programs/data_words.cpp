#include "programs/data_words.hpp"

#include <string_view>

#include "programs/file_operands.hpp"
#include "programs/wrappers.hpp"
#include "shell/text.hpp"

namespace quor::programs {

namespace {

// A program (with the subcommand that must follow it, where one is named)
// that never runs a program its words name, and the options that make it
// run one after all: long names (any prefix of three or more characters
// where the program abbreviates, with "=VALUE" or without) and short
// letters anywhere in a cluster.
struct DataProgram {
    std::string_view program;
    std::string_view subcommand;
    std::string_view running_letters;
    std::string_view running_longs[2];
    bool abbreviates = false;
};

// rg --pre runs its value on every file searched; git grep -O opens the
// files found in the program it names; npm runs scripts through the shell
// --script-shell names and fetches through the --git it names; make --eval
// (-E) reads a text of rules whose recipes run.
constexpr DataProgram kProgramsThatNeverRunTheirWords[] = {
    {"echo", {}, {}, {}, false},
    {"printf", {}, {}, {}, false},
    {"grep", {}, {}, {}, false},
    {"egrep", {}, {}, {}, false},
    {"fgrep", {}, {}, {}, false},
    {"rg", {}, {}, {"--pre"}, false},
    {"git", "grep", "O", {"--open-files-in-pager"}, true},
    {"git", "log", {}, {}, false},
    {"pip", "install", {}, {}, false},
    {"pip3", "install", {}, {}, false},
    {"npm", "install", {}, {"--script-shell", "--git"}, true},
    {"npm", "i", {}, {"--script-shell", "--git"}, true},
    {"npm", "ci", {}, {"--script-shell", "--git"}, true},
    {"npm", "add", {}, {"--script-shell", "--git"}, true},
    {"make", {}, "E", {"--eval"}, true},
};

// A program word bash looks up by name as written: no expansion, glob,
// quote or path part makes it.
bool plain_name(std::string_view word) {
    return !word.empty() && word.find_first_of("$`*?[]{}\\'\"/=") == std::string_view::npos;
}

bool is_expansion_or_glob(char c) { return c == '$' || c == '`' || c == '*' || c == '?' || c == '['; }

// True when the word is, or may be once expanded, an option that makes the
// program run a program: one written so, one an expansion completes
// ("-$X", "--pr$X"), a word $IFS splits, or a word an expansion or a glob
// begins, which may be any option ("--pre", "--pre=rm") unless what follows
// its last "/" is written out and names no program that removes, replaces
// or runs scripts ("$SRC/lib" runs at most a program named lib, as `$CMD`
// may).
bool may_run_by_option(const DataProgram& row, std::string_view word) {
    if (word.empty()) return false;
    // $IFS splits the word where it stands: any piece may be an option.
    if (word.find("IFS") != std::string_view::npos && word.find('$') != std::string_view::npos) return true;
    if (word[0] == '-') {
        if (word.size() < 2) return false;
        if (word.find_first_of("$`") != std::string_view::npos) return true;
        if (word[1] != '-') return word.find_first_of(row.running_letters, 1) != std::string_view::npos;
        const std::string_view name = word.substr(0, word.find('='));
        for (const std::string_view running : row.running_longs) {
            if (running.empty()) continue;
            if (name == running) return true;
            if (row.abbreviates && name.size() >= 3 && running.starts_with(name)) return true;
        }
        return false;
    }
    if (!is_expansion_or_glob(word[0])) return false;
    const std::size_t slash = word.rfind('/');
    if (slash == std::string_view::npos) return true;
    const std::string_view last = word.substr(slash + 1);
    if (last.empty() || last.find_first_of("$`*?[]{}()\\'\"=") != std::string_view::npos) return true;
    const std::string key = shell::normalize_program_name(last);
    return is_file_program(key) || is_shell_program(key);
}

}  // namespace

bool never_runs_named_programs(std::span<const std::string> words) {
    if (words.empty() || !plain_name(words[0])) return false;
    const std::string key = shell::normalize_program_name(words[0]);
    for (const DataProgram& row : kProgramsThatNeverRunTheirWords) {
        if (row.program != key) continue;
        if (!row.subcommand.empty() && (words.size() < 2 || words[1] != row.subcommand)) continue;
        if (row.running_letters.empty() && row.running_longs[0].empty()) return true;
        for (std::size_t i = 1; i < words.size(); ++i)
            if (may_run_by_option(row, words[i])) return false;
        return true;
    }
    return false;
}

}  // namespace quor::programs
