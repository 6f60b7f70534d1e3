#include "programs/wrappers.hpp"
#include "programs/table.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace quor::programs {

using shell::Words;
using shell::is_env_assignment;
using shell::normalize_program_name;
using shell::dialect_command_words;
using shell::split_words;

namespace {

// "-l", "-c", "-lc", ...: exec's letters that take no value.
bool is_exec_login_flags(std::string_view word, const Grammar& g) {
    if (word.size() < 2 || word[0] != '-') return false;
    for (const char c : word.substr(1))
        if (g.flag_letters.find(c) == std::string_view::npos) return false;
    return true;
}

// The word is the option of the row that gives a shell's command line,
// written whole ("-c", "--command").
bool is_script_option(std::string_view word, const Program& row) {
    if (row.script_letter == 0) return false;
    if (word.size() == 2 && word[0] == '-' && word[1] == row.script_letter) return true;
    if (!word.starts_with("--")) return false;
    if (lists(row.script_longs, word)) return true;
    const auto found = row.grammar.find_long(word);
    return found && lists(row.script_longs, found->name);
}

// The outcome of looking through one wrapper at words[start]: the index at
// which the wrapped command starts, or a new word list (env -S), or none.
struct Pass {
    bool ok = false;
    std::size_t next = 0;
    std::optional<Words> replaced;
};

Pass at(std::size_t next) { return Pass{true, next, std::nullopt}; }
Pass fail() { return Pass{}; }

// The words of a split string followed by the words after it.
Pass replaced_by(std::string_view split, Words& words, std::size_t rest) {
    Words out = split_words(split);
    for (std::size_t i = rest; i < words.size(); ++i) out.push_back(std::move(words[i]));
    return Pass{true, 0, std::move(out)};
}

Pass strip_env(Words& words, std::size_t start, const Program& row) {
    const Grammar& g = row.grammar;
    for (std::size_t i = start + 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "--") return at(i + 1);
        if (is_env_assignment(w)) continue;
        if (is_script_option(w, row)) {
            if (i + 1 >= words.size()) return fail();
            const std::string split = std::move(words[i + 1]);
            return replaced_by(split, words, i + 2);
        }
        if (const std::size_t eq = w.find('='); w.starts_with("--") && eq != std::string::npos &&
                                                is_script_option(std::string_view(w).substr(0, eq), row)) {
            const std::string split = w.substr(eq + 1);
            return replaced_by(split, words, i + 1);
        }
        if (g.is_flag_option(w) || (w.starts_with("--") && g.is_value_attached(w))) continue;
        if (g.is_value_option(w)) {
            if (i + 1 >= words.size()) return fail();
            ++i;
            continue;
        }
        if (w.starts_with("-")) return fail();
        return at(i);
    }
    return at(words.size());
}

Pass strip_command(const Words& words, std::size_t start, const Grammar& g) {
    for (std::size_t i = start + 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "--") return at(i + 1);
        if (g.is_flag_option(w)) continue;
        if (w.starts_with("-")) return fail();
        return at(i);
    }
    return at(words.size());
}

Pass strip_exec(const Words& words, std::size_t start, const Grammar& g) {
    for (std::size_t i = start + 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "--") return at(i + 1);
        if (g.is_value_option(w)) {
            if (i + 1 >= words.size()) return fail();
            ++i;
            continue;
        }
        if (g.is_value_attached(w) || w == "-" || is_exec_login_flags(w, g)) continue;
        if (w.starts_with("-")) return fail();
        return at(i);
    }
    return at(words.size());
}

bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// The wrapper's options, one to a word (a long name may be abbreviated,
// letters are not clustered), then the words the row says stand before
// the command.
Pass strip_with_table(const Words& words, std::size_t start, const Program& row) {
    const Grammar& g = row.grammar;
    std::size_t i = start + 1;
    for (; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "--") {
            ++i;
            break;
        }
        if (w.size() < 2 || w[0] != '-') break;
        if (lists(row.runs_nothing, w)) return fail();
        // The option whose value a shell runs (flock -c TEXT).
        if (is_script_option(w, row)) {
            if (i + 1 >= words.size()) return fail();
            return Pass{true, 0, Words{"sh", "-c", words[i + 1]}};
        }
        if (const std::size_t eq = w.find('='); w.starts_with("--") && eq != std::string::npos &&
                                                is_script_option(std::string_view(w).substr(0, eq), row))
            return Pass{true, 0, Words{"sh", "-c", w.substr(eq + 1)}};
        if (g.is_value_option(w)) {
            if (i + 1 >= words.size()) return fail();
            ++i;
            continue;
        }
        if (g.is_flag_option(w) || g.is_value_attached(w)) continue;
        if (g.digits && all_digits(std::string_view(w).substr(1))) continue;
        if (row.strict) return fail();
    }
    i += row.operands;
    if (i > words.size()) return fail();
    return at(i);
}

Pass strip_sudo(const Words& words, std::size_t start) {
    const Words tail_source(words.begin() + static_cast<std::ptrdiff_t>(start), words.end());
    const auto tail = skip_sudo_options(tail_source);
    if (!tail) return fail();
    return at(words.size() - tail->size());
}

Pass strip_builtin(const Words& words, std::size_t start) {
    std::size_t i = start + 1;
    if (i < words.size() && words[i] == "--") ++i;
    return at(i);
}

// flock FILE|FD then a command, or -c TEXT run by the shell.
Pass strip_flock(const Words& words, std::size_t start, const Program& row) {
    const Pass file = strip_with_table(words, start, row);
    if (file.replaced) return file;
    if (!file.ok || file.next >= words.size()) return fail();
    const std::size_t after = file.next + 1;
    if (after < words.size() && is_script_option(words[after], row)) {
        if (after + 1 >= words.size()) return fail();
        return Pass{true, 0, Words{"sh", "-c", words[after + 1]}};
    }
    if (after >= words.size()) return fail();
    return at(after);
}

bool is_shell_key(std::string_view key) {
    const Program* row = program_named(key);
    return row && row->nested == Nested::Shell;
}

// One pass over the wrapper at words[start], whose key is `key`; none when
// the word is no wrapper of the table (`basic`: only env, command and exec).
std::optional<Pass> wrapper_pass(Words& words, std::size_t start, bool basic, std::string_view key) {
    const Program* row = program_named(key);
    if (!row) return std::nullopt;
    switch (row->wrapper) {
        case Wrapper::None: return std::nullopt;
        case Wrapper::Env: return strip_env(words, start, *row);
        case Wrapper::Command: return strip_command(words, start, row->grammar);
        case Wrapper::Exec: return strip_exec(words, start, row->grammar);
        default: break;
    }
    if (basic) return std::nullopt;
    switch (row->wrapper) {
        case Wrapper::Sudo: return strip_sudo(words, start);
        case Wrapper::Builtin: return strip_builtin(words, start);
        case Wrapper::Options: return strip_with_table(words, start, *row);
        case Wrapper::Flock: return strip_flock(words, start, *row);
        case Wrapper::Busybox:
            if (start + 1 < words.size() && is_shell_key(normalize_program_name(words[start + 1])))
                return at(start + 1);
            return std::nullopt;
        default: return std::nullopt;
    }
}

// Looks through the wrappers that start at words[start], working on the list
// itself so that a long command is not copied once per wrapper. False when
// the result is none; otherwise `words` holds the result.
// `first` is the key of words[start] when known; `key` ends as the key of
// the first word of the result.
bool strip_wrappers_in_place(Words& words, std::size_t start, bool basic = false,
                             std::optional<KnownKey> first = std::nullopt, std::string* key = nullptr) {
    // Seven nested wrappers are looked through; stripping an eighth gives
    // none, so a long chain cannot hide the program.
    constexpr int kMaxStrips = 8;
    std::string own;
    std::string& current = key ? *key : own;
    for (int strips = 0;;) {
        if (start >= words.size()) return false;
        if (first) {
            current = first->key;
            first.reset();
        } else {
            current = normalize_program_name(words[start]);
        }
        const std::optional<Pass> pass = wrapper_pass(words, start, basic, current);
        if (!pass) {
            words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(start));
            return true;
        }
        if (!pass->ok || ++strips == kMaxStrips) return false;
        if (pass->replaced) {
            words = std::move(*pass->replaced);
            start = 0;
        } else {
            start = pass->next;
        }
    }
}

}  // namespace

Words split_argv(std::string_view statement) {
    Words words = dialect_command_words(statement);
    if (!strip_wrappers_in_place(words, 0)) return Words{};
    return words;
}

std::optional<Words> strip_exec_wrappers(const Words& words) {
    Words result = words;
    if (!strip_wrappers_in_place(result, 0)) return std::nullopt;
    return result;
}

bool strip_exec_wrappers_in_place(Words& words) { return strip_wrappers_in_place(words, 0); }

bool strip_exec_wrappers_in_place(Words& words, std::optional<KnownKey> first, std::string& key, bool basic) {
    return strip_wrappers_in_place(words, 0, basic, first, &key);
}

std::optional<Words> strip_basic_exec_wrappers(const Words& words) {
    Words result = words;
    if (!strip_wrappers_in_place(result, 0, true)) return std::nullopt;
    return result;
}

std::optional<std::size_t> wrapped_program(const Words& words, std::size_t at) {
    if (at < words.size() && !leads_wrappers(normalize_program_name(words[at]))) return at;
    Words own = words;
    for (int strips = 0; at < own.size();) {
        const std::optional<Pass> pass = wrapper_pass(own, at, false, normalize_program_name(own[at]));
        if (!pass) return at;
        // The program is then written inside a word (env -S, flock -c).
        if (!pass->ok || pass->replaced || ++strips == 8) return std::nullopt;
        at = pass->next;
    }
    return std::nullopt;
}

std::optional<std::size_t> wrapper_command(const Words& words, std::size_t at) {
    if (at >= words.size()) return std::nullopt;
    Words own = words;
    const std::optional<Pass> pass = wrapper_pass(own, at, false, normalize_program_name(own[at]));
    if (!pass || !pass->ok || pass->replaced) return std::nullopt;
    return pass->next;
}

std::optional<std::size_t> command_past_unknown_options(const Words& words, std::size_t at) {
    if (at >= words.size()) return std::nullopt;
    const Program* row = program_named(normalize_program_name(words[at]));
    if (!row || !row->command_past_unknown) return std::nullopt;
    std::size_t i = at + 1;
    while (i < words.size() && words[i].starts_with('-')) ++i;
    if (i >= words.size()) return std::nullopt;
    return i;
}

bool is_exec_wrapper(std::string_view key) {
    const Program* row = program_named(key);
    return row && row->wrapper != Wrapper::None && row->wrapper != Wrapper::Busybox;
}

bool leads_wrappers(std::string_view key) {
    const Program* row = program_named(key);
    return row && row->wrapper != Wrapper::None;
}

bool is_shell_program(std::string_view key) { return is_shell_key(key); }

std::optional<Words> skip_sudo_options(const Words& words) {
    const Grammar& g = program_named("sudo")->grammar;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "--") return Words(words.begin() + static_cast<std::ptrdiff_t>(i + 1), words.end());
        if (is_env_assignment(w)) continue;
        if (g.is_value_option(w)) {
            if (i + 1 >= words.size()) return std::nullopt;
            ++i;
            continue;
        }
        if (w == "-") return Words(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
        if (w.starts_with("-")) continue;
        return Words(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
    }
    return Words{};
}

}  // namespace quor::programs
