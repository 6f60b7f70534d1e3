#include "programs/data_words.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "programs/file_operands.hpp"
#include "programs/table.hpp"
#include "programs/wrappers.hpp"
#include "shell/text.hpp"

namespace quor::programs {

namespace {

// A program word bash looks up by name as written: no expansion, glob,
// quote or path part makes it.
bool plain_name(std::string_view word) {
    return !word.empty() && word.find_first_of("$`*?[]{}\\'\"/=") == std::string_view::npos;
}

bool is_expansion_or_glob(char c) { return c == '$' || c == '`' || c == '*' || c == '?' || c == '['; }

// True when the word is, or may be once expanded, an option that makes the
// program run a program: one of `running` written so (a long one as a
// prefix of three or more characters where the program abbreviates, with
// "=VALUE" or without; a letter anywhere in a cluster), one an expansion
// completes ("-$X", "--pr$X"), a word $IFS splits, or a word an expansion
// or a glob begins, which may be any option ("--pre", "--pre=rm") unless
// what follows its last "/" is written out and names no program that
// removes, replaces or runs scripts ("$SRC/lib" runs at most a program
// named lib, as `$CMD` may).
bool may_run_by_option(NameList running, bool abbreviates, std::string_view word) {
    if (word.empty()) return false;
    // $IFS splits the word where it stands: any piece may be an option.
    if (word.find("IFS") != std::string_view::npos && word.find('$') != std::string_view::npos) return true;
    if (word[0] == '-') {
        if (word.size() < 2) return false;
        if (word.find_first_of("$`") != std::string_view::npos) return true;
        if (word[1] != '-')
            return any_name(running, [&](std::string_view option) {
                return option.size() == 2 && option[1] != '-' && word.find(option[1], 1) != std::string_view::npos;
            });
        const std::string_view name = word.substr(0, word.find('='));
        return any_name(running, [&](std::string_view option) {
            if (!option.starts_with("--")) return false;
            return name == option || (abbreviates && name.size() >= 3 && option.starts_with(name));
        });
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

bool may_run_no_named_program(std::string_view key) {
    const Program* row = program_named(key);
    return row && (row->module_letter != 0 || (row->does & kRunsNoNamedProgram) || !row->subcommands.empty());
}

bool never_runs_named_programs(std::span<const std::string> words) {
    if (words.empty() || !plain_name(words[0])) return false;
    const Program* row = program_named(shell::normalize_program_name(words[0]));
    if (!row) return false;
    // "-m MODULE" (or "-mMODULE") first: the module's program is run, with
    // the words after the module as its own.
    if (row->module_letter != 0 && words.size() > 1 && words[1].size() >= 2 && words[1][0] == '-' &&
        words[1][1] == row->module_letter) {
        if (words[1].size() > 2) {
            std::vector<std::string> module{words[1].substr(2)};
            module.insert(module.end(), words.begin() + 2, words.end());
            return never_runs_named_programs(module);
        }
        return never_runs_named_programs(words.subspan(2));
    }
    const auto may_run = [](NameList running, const Grammar& grammar, std::span<const std::string> own) {
        if (running.empty()) return false;
        for (const std::string& word : own)
            if (may_run_by_option(running, grammar.abbreviate, word)) return true;
        return false;
    };
    if (row->does & kRunsNoNamedProgram) return !may_run(row->running_options, row->grammar, words.subspan(1));
    // A subcommand whose words are data, after the program's own options
    // (git -C DIR log), none of which may make it run a program (git -c
    // core.pager=PROGRAM).
    const auto at = first_operand(words, 1, row->grammar);
    if (!at || at->offset != 0) return false;
    const Subcommand* sub = subcommand_named(*row, words[at->word]);
    if (!sub || !(sub->does & kRunsNoNamedProgram)) return false;
    return !may_run(row->running_options, row->grammar, words.subspan(1, at->word - 1)) &&
           !may_run(sub->running_options, sub->grammar, words.subspan(at->word + 1));
}

}  // namespace quor::programs
