#include "programs/wrappers.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace quor::programs {

using namespace shell;

namespace {

bool word_is_any(std::string_view word, std::initializer_list<std::string_view> options) {
    for (const auto option : options)
        if (word == option) return true;
    return false;
}

bool is_exec_login_flags(std::string_view word) {
    if (word.size() < 2 || word[0] != '-') return false;
    for (const char c : word.substr(1))
        if (c != 'l' && c != 'c') return false;
    return true;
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

Pass strip_env(Words& words, std::size_t start) {
    for (std::size_t i = start + 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "--") return at(i + 1);
        if (is_env_assignment(w)) continue;
        if (word_is_any(w, {"-i", "-0", "-v", "--null", "--debug", "--ignore-environment"}) ||
            w.starts_with("--unset=") || w.starts_with("--chdir=")) {
            continue;
        }
        if (word_is_any(w, {"-u", "-C", "--unset", "--chdir"})) {
            if (i + 1 >= words.size()) return fail();
            ++i;
            continue;
        }
        if (w == "-S" || w == "--split-string") {
            if (i + 1 >= words.size()) return fail();
            const std::string split = std::move(words[i + 1]);
            return replaced_by(split, words, i + 2);
        }
        if (w.starts_with("--split-string=")) {
            const std::string split = w.substr(15);
            return replaced_by(split, words, i + 1);
        }
        if (w.starts_with("-")) return fail();
        return at(i);
    }
    return at(words.size());
}

Pass strip_command(const Words& words, std::size_t start) {
    for (std::size_t i = start + 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "--") return at(i + 1);
        if (w == "-p") continue;
        if (w.starts_with("-")) return fail();
        return at(i);
    }
    return at(words.size());
}

Pass strip_exec(const Words& words, std::size_t start) {
    for (std::size_t i = start + 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "--") return at(i + 1);
        if (w == "-a") {
            if (i + 1 >= words.size()) return fail();
            ++i;
            continue;
        }
        if (w.starts_with("-a") || w == "-" || is_exec_login_flags(w)) continue;
        if (w.starts_with("-")) return fail();
        return at(i);
    }
    return at(words.size());
}

// How the options of one wrapper program are read.
struct OptionTable {
    std::initializer_list<std::string_view> with_value;  // take the next word, or an attached value
    std::initializer_list<std::string_view> flags;       // stand alone
    std::initializer_list<std::string_view> no_command;  // the program runs no command then
    bool other_options_fail = true;  // an unknown option leaves the command unknown
    bool numeric_options = false;    // "-N" (digits) stands alone (nice)
    std::size_t operands = 0;        // words between the options and the command
};

bool listed(std::initializer_list<std::string_view> list, std::string_view word) {
    for (const auto entry : list)
        if (word == entry) return true;
    return false;
}

// The value option that the word starts with, when a value is attached to it
// ("-n5", "--signal=KILL").
bool attached_value(std::initializer_list<std::string_view> list, std::string_view word) {
    for (const auto entry : list) {
        if (entry.starts_with("--")) {
            if (word.size() > entry.size() && word.starts_with(entry) && word[entry.size()] == '=') return true;
        } else if (word.size() > entry.size() && word.starts_with(entry)) {
            return true;
        }
    }
    return false;
}

bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

Pass strip_with_table(const Words& words, std::size_t start, const OptionTable& table) {
    std::size_t i = start + 1;
    for (; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "--") {
            ++i;
            break;
        }
        if (w.size() < 2 || w[0] != '-') break;
        if (listed(table.no_command, w)) return fail();
        if (listed(table.with_value, w)) {
            if (i + 1 >= words.size()) return fail();
            ++i;
            continue;
        }
        if (listed(table.flags, w) || attached_value(table.with_value, w)) continue;
        if (table.numeric_options && all_digits(std::string_view(w).substr(1))) continue;
        if (table.other_options_fail) return fail();
    }
    i += table.operands;
    if (i > words.size()) return fail();
    return at(i);
}

const OptionTable kDoas{{"-u", "-C"}, {}, {}, false};
const OptionTable kNice{{"-n", "--adjustment"}, {}, {}, true, true};
const OptionTable kNohup{{}, {}, {}, true};
const OptionTable kTimeout{{"-s", "-k", "--signal", "--kill-after"},
                           {"-v", "--verbose", "--preserve-status", "--foreground"},
                           {},
                           true,
                           false,
                           1};
const OptionTable kStdbuf{{"-i", "-o", "-e", "--input", "--output", "--error"}, {}, {}, true};
const OptionTable kIonice{{"-c", "-n", "--class", "--classdata"}, {"-t", "--ignore"}, {"-p", "--pid", "-P", "--pgid", "-u", "--uid"}, true};
const OptionTable kChrt{{"-T", "-P", "-D", "--sched-runtime", "--sched-period", "--sched-deadline"},
                        {},
                        {"-p", "--pid"},
                        false,
                        false,
                        1};
const OptionTable kTaskset{{}, {}, {"-p", "--pid"}, false, false, 1};
const OptionTable kSetsid{{}, {"-c", "-f", "-w", "--ctty", "--fork", "--wait"}, {}, true};
const OptionTable kTime{{"-f", "-o", "--format", "--output"},
                        {"-p", "-a", "-v", "-q", "--portability", "--append", "--verbose", "--quiet"},
                        {},
                        true};
const OptionTable kFlock{{"-w", "-E", "--timeout", "--wait", "--conflict-exit-code"},
                         {"-s", "-x", "-e", "-u", "-n", "-o", "-F", "-v", "--shared", "--exclusive", "--unlock",
                          "--nonblock", "--nb", "--close", "--no-fork", "--verbose"},
                         {},
                         true};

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
Pass strip_flock(const Words& words, std::size_t start) {
    const Pass file = strip_with_table(words, start, kFlock);
    if (!file.ok || file.next >= words.size()) return fail();
    const std::size_t after = file.next + 1;
    if (after < words.size() && (words[after] == "-c" || words[after] == "--command")) {
        if (after + 1 >= words.size()) return fail();
        return Pass{true, 0, Words{"sh", "-c", words[after + 1]}};
    }
    if (after >= words.size()) return fail();
    return at(after);
}

bool is_shell_key(std::string_view key) {
    return key == "sh" || key == "ash" || key == "bash" || key == "dash" || key == "ksh" || key == "mksh" ||
           key == "zsh";
}

// One pass over the wrapper at words[start], whose key is `key`; none when
// the word is no wrapper of the table (`basic`: only env, command and exec).
std::optional<Pass> wrapper_pass(Words& words, std::size_t start, bool basic, std::string_view key) {
    if (!leads_wrappers(key)) return std::nullopt;
    if (key == "env") return strip_env(words, start);
    if (key == "command") return strip_command(words, start);
    if (key == "exec") return strip_exec(words, start);
    if (basic) return std::nullopt;
    if (key == "sudo") return strip_sudo(words, start);
    if (key == "doas") return strip_with_table(words, start, kDoas);
    if (key == "builtin") return strip_builtin(words, start);
    if (key == "nice") return strip_with_table(words, start, kNice);
    if (key == "nohup") return strip_with_table(words, start, kNohup);
    if (key == "timeout") return strip_with_table(words, start, kTimeout);
    if (key == "stdbuf") return strip_with_table(words, start, kStdbuf);
    if (key == "ionice") return strip_with_table(words, start, kIonice);
    if (key == "chrt") return strip_with_table(words, start, kChrt);
    if (key == "taskset") return strip_with_table(words, start, kTaskset);
    if (key == "setsid") return strip_with_table(words, start, kSetsid);
    if (key == "time") return strip_with_table(words, start, kTime);
    if (key == "flock") return strip_flock(words, start);
    if (key == "busybox" && start + 1 < words.size() && is_shell_key(normalize_program_name(words[start + 1])))
        return at(start + 1);
    return std::nullopt;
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

bool is_exec_wrapper(std::string_view key) {
    // Sorted, for a binary search.
    static constexpr std::string_view kKeys[] = {"builtin", "chrt",  "command", "doas",   "env",     "exec",
                                                 "flock",   "ionice", "nice",   "nohup",  "setsid",  "stdbuf",
                                                 "sudo",    "taskset", "time",  "timeout"};
    return std::binary_search(std::begin(kKeys), std::end(kKeys), key);
}

bool leads_wrappers(std::string_view key) { return is_exec_wrapper(key) || key == "busybox"; }

bool is_shell_program(std::string_view key) { return is_shell_key(key); }

std::optional<Words> skip_sudo_options(const Words& words) {
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "--") return Words(words.begin() + static_cast<std::ptrdiff_t>(i + 1), words.end());
        if (is_env_assignment(w)) continue;
        if (word_is_any(w, {"-u", "-g", "-h", "-p", "-C", "-T", "-R", "-D", "--user", "--host", "--role", "--type",
                            "--group", "--prompt", "--chroot", "--directory", "--close-from",
                            "--command-timeout"})) {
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
