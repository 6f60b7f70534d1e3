#include "programs/started_commands.hpp"
#include "programs/wrappers.hpp"
#include "programs/table.hpp"

#include <algorithm>
#include <type_traits>
#include <array>
#include <deque>
#include <unordered_map>
#include <unordered_set>

#include "base/text.hpp"

namespace quor::programs {

using shell::Words;
using shell::normalize_program_name;

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The row of a program that runs an operand as a command line; none for
// any other key.
const Program* runner_of(std::string_view key) {
    const Program* row = program_named(key);
    return row && row->runner != Runner::None ? row : nullptr;
}

bool is_option(std::string_view word) { return word.size() > 1 && word[0] == '-'; }

// A "*" or "?", or a "[" with a "]" after it: a lone "[" (the test
// command) or "[[" matches itself.
bool has_glob(std::string_view key) {
    if (key.find_first_of("*?") != std::string_view::npos) return true;
    const std::size_t open = key.find('[');
    return open != std::string_view::npos && key.find(']', open + 1) != std::string_view::npos;
}

// Words too long to name a program are passed over unread.
constexpr std::size_t kLongestName = 256;

// What a word names as a program: a runner, a shell, or nothing known.
struct Named {
    const Program* runner = nullptr;
    bool shell = false;
};

// What follows the last "/" of a word an expansion makes, when it is
// written out (no expansion, glob, quote or brace stands in it): the name of
// the one program the word may name. Empty when the expansion may make the
// name too.
std::string_view written_name(std::string_view word) {
    const std::size_t slash = word.rfind('/');
    if (slash == std::string_view::npos) return {};
    const std::string_view name = word.substr(slash + 1);
    if (name.find_first_of("$`*?[]{}()\\'\"") != std::string_view::npos) return {};
    return name;
}

Named named_by(std::string_view word) {
    if (word.empty() || word.size() > kLongestName || word[0] == '-') return {};
    if (word.find_first_of("$`") != std::string_view::npos) {
        // "$D/tool.py" names tool.py wherever D points; $IFS splits the
        // word where it stands, so any piece may name one.
        const std::string_view name = written_name(word);
        if (name.empty() || word.find("IFS") != std::string_view::npos) return {nullptr, true};
        return named_by(name);
    }
    std::string made;
    const std::string_view key = shell::program_key(word, made);
    if (is_shell_program(key) || has_glob(key)) return {nullptr, true};
    // A runner is named by its file name itself (script.sh is no script).
    const std::size_t slash = word.find_last_of('/');
    if (word.find('.', slash == std::string_view::npos ? 0 : slash + 1) != std::string_view::npos) return {};
    return {runner_of(key), false};
}

template <typename W>
std::string join(const W& words, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
        if (i > from) out.push_back(' ');
        out += words[i];
    }
    return out;
}

// For each position, the first word from it on that is no shell option
// (`shell_operand`); kNone when there is none.
template <typename W>
std::vector<std::size_t> next_operands(const W& words) {
    std::vector<std::size_t> next(words.size() + 1, kNone);
    for (std::size_t i = words.size(); i-- > 0;) {
        const std::string_view w = words[i];
        if (w == "--" || w == "-") {
            next[i] = i + 1 < words.size() ? i + 1 : kNone;
        } else if (w.size() < 2 || (w[0] != '-' && w[0] != '+')) {
            next[i] = i;
        } else {
            next[i] = next[i + 1];
        }
    }
    return next;
}

// The runners read in one statement, and the operands of parallel each made
// into a command line of its own (past it, one line takes them all).
constexpr int kMaxRunners = 8;
constexpr std::size_t kMaxOperandScripts = 64;

// Unknown options read both ways: each such reading forks, up to this many
// times in all.
constexpr int kOptionForks = 4;

void add_start(std::vector<std::size_t>& starts, std::size_t at, std::size_t end) {
    if (at < end && std::find(starts.begin(), starts.end(), at) == starts.end()) starts.push_back(at);
}

// The places where the command after a program's options may start, the
// options read from `i` to `end`: one place, or more where an option the
// spec does not know may or may not take the next word as its value.
template <typename W>
void command_starts(const W& w, std::size_t i, std::size_t end, const Grammar& spec,
                    std::vector<std::size_t>& starts, int& forks) {
    while (i < end) {
        const std::string_view a = w[i];
        if (a == "--") return add_start(starts, i + 1, end);
        if (!is_option(a)) return add_start(starts, i, end);
        bool takes_next = false;
        bool unknown = false;
        if (a[1] == '-') {
            const std::size_t eq = a.find('=');
            const std::string_view name = std::string_view(a).substr(0, eq);
            if (eq == std::string::npos) {
                const auto found = spec.find_long(name);
                takes_next = found && found->takes == Takes::Value;
                unknown = !found;
            }
        } else {
            for (std::size_t k = 1; k < a.size(); ++k) {
                const char c = a[k];
                if (spec.value_letters.find(c) != std::string_view::npos) {
                    takes_next = k + 1 == a.size();
                    break;
                }
                if (spec.optional_letters.find(c) != std::string_view::npos) break;
                if (spec.flag_letters.find(c) != std::string_view::npos) continue;
                // The rest of the word may be its value, or the next word.
                unknown = k + 1 == a.size();
                break;
            }
        }
        if (unknown && forks > 0) {
            --forks;
            command_starts(w, i + 2, end, spec, starts, forks);
        }
        i += takes_next ? 2 : 1;
    }
}

template <typename W>
std::vector<std::size_t> starts_after(const W& w, std::size_t from, std::size_t end, const Grammar& spec) {
    std::vector<std::size_t> starts;
    int forks = kOptionForks;
    command_starts(w, from, end, spec, starts, forks);
    return starts;
}

// The value of a command option spelled -c, --command, --command=TEXT (and
// the long names given), or a cluster of short options holding `letter`
// (its value attached or the next word). kNone when none is at `i`;
// `value` is set then.
template <typename W>
std::size_t option_value(const W& w, std::size_t i, char letter, NameList longs, std::string_view& value) {
    // (The value is a view of the words, which outlive every script made
    // of them.)
    const std::string_view a = w[i];
    if (!is_option(a)) return kNone;
    if (a[1] == '-') {
        const std::size_t eq = a.find('=');
        // getopt_long takes any prefix of a long name; one that other names
        // share too makes the program refuse to run, so it may be read as
        // this one.
        const std::string_view name = std::string_view(a).substr(0, eq);
        if (name.size() < 3 || !any_name(longs, [&](std::string_view l) { return l.starts_with(name); }))
            return kNone;
        if (eq != std::string::npos) {
            value = std::string_view(a).substr(eq + 1);
            return i;
        }
        if (i + 1 >= w.size()) return kNone;
        value = w[i + 1];
        return i + 1;
    }
    const std::size_t at = a.find(letter, 1);
    if (at == std::string::npos) return kNone;
    if (at + 1 < a.size()) {
        value = std::string_view(a).substr(at + 1);
        return i;
    }
    if (i + 1 >= w.size()) return kNone;
    value = w[i + 1];
    return i + 1;
}

// The script a setting NAME=VALUE runs: VALUE, a leading "!" left out;
// with `from_environment`, whatever the variable VALUE names holds. Empty
// for a setting with no "=" (a boolean's "true").
std::string setting_script(std::string_view setting, bool from_environment) {
    const std::size_t eq = setting.find('=');
    if (eq == std::string_view::npos) return {};
    std::string_view value = setting.substr(eq + 1);
    if (!from_environment) {
        if (value.starts_with('!')) value.remove_prefix(1);
        return std::string(value);
    }
    // A name bash cannot expand stands for a value nothing proves.
    return "eval \"$" + (shell::is_shell_name(value) ? std::string(value) : std::string("1")) + "\"";
}

// The placeholder of xargs' -I, -i and --replace options among the words
// from `from` to `to`; empty when xargs appends what it reads.
template <typename W>
std::string xargs_placeholder(const W& w, std::size_t from, std::size_t to, const Program& row) {
    const Grammar& g = row.grammar;
    constexpr std::string_view kAlone = "{}";
    std::string placeholder;
    for (std::size_t i = from; i < to; ++i) {
        const std::string_view a = w[i];
        if (a.starts_with("--")) {
            const std::size_t eq = a.find('=');
            const auto found = g.find_long(std::string_view(a).substr(0, eq));
            if (found && lists(row.placeholder_options, found->name))
                placeholder = eq == std::string::npos ? std::string(kAlone) : a.substr(eq + 1);
        } else if (a.size() > 1 && a[0] == '-') {
            // A cluster: flags, then at most one option that takes the rest
            // of the word (or, for one that needs a value, the next word).
            for (std::size_t k = 1; k < a.size(); ++k) {
                const char option[] = {'-', a[k]};
                const bool value = g.value_letters.find(a[k]) != std::string_view::npos;
                if (lists(row.placeholder_options, std::string_view(option, 2))) {
                    if (k + 1 < a.size()) {
                        placeholder = a.substr(k + 1);
                    } else if (!value) {
                        placeholder = kAlone;
                    } else if (i + 1 < to) {
                        placeholder = w[++i];
                    }
                    break;
                }
                if (value) {
                    if (k + 1 == a.size()) ++i;
                    break;
                }
                if (g.optional_letters.find(a[k]) != std::string_view::npos) break;
            }
        }
    }
    return placeholder;
}

bool is_parallel_separator(std::string_view word) {
    return word == ":::" || word == "::::" || word == ":::+" || word == "::::+";
}

// The placeholders of parallel: "{}", "{.}", "{/}", "{//}", "{/.}", "{#}",
// "{%}" and "{N}" forms, and the one -I names.
bool parallel_placeholder_at(std::string_view text, std::size_t at, std::size_t& length) {
    if (text[at] != '{') return false;
    std::size_t k = at + 1;
    while (k < text.size() && k - at <= 8 && (text[k] == '.' || text[k] == '/' || text[k] == '#' || text[k] == '%' ||
                                              (text[k] >= '0' && text[k] <= '9')))
        ++k;
    if (k >= text.size() || text[k] != '}') return false;
    length = k + 1 - at;
    return true;
}

// The text with each placeholder written as `with`.
std::string filled_placeholders(std::string_view text, std::string_view placeholder, bool parallel,
                                std::string_view with) {
    std::string out;
    out.reserve(text.size());
    if (!parallel) {
        // Only the placeholder is replaced: from one to the next.
        if (placeholder.empty()) return std::string(text);
        std::size_t from = 0;
        for (std::size_t at; (at = text.find(placeholder, from)) != std::string_view::npos;) {
            out.append(text.substr(from, at - from));
            out += with;
            from = at + placeholder.size();
        }
        out.append(text.substr(from));
        return out;
    }
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = 0;
        if (!placeholder.empty() && text.substr(i).starts_with(placeholder)) {
            length = placeholder.size();
        } else if (!parallel || !parallel_placeholder_at(text, i, length)) {
            out.push_back(text[i++]);
            continue;
        }
        out += with;
        i += length;
    }
    return out;
}

// The text with each placeholder written as `$1`: the shell gets an operand
// the text cannot prove there.
std::string unproven_placeholders(std::string_view text, std::string_view placeholder, bool parallel) {
    return filled_placeholders(text, placeholder, parallel, "$1");
}

// What words name (`named_by`), kept for the words read last in a few
// slots chosen by a hash of the word: a statement of many words writes
// few of them, each many times.
class NamedCache {
   public:
    Named of(std::string_view word) {
        std::uint32_t h = 2166136261u;
        for (const char c : word.substr(0, 16)) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
        Slot& slot = slots_[(h ^ static_cast<std::uint32_t>(word.size())) % kSlots];
        if (!slot.used || !same(slot.word, word)) slot = Slot{word, named_by(word), true};
        return slot.named;
    }

   private:
    // (Most words are short: compared where they stand, with no call.)
    static bool same(std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (a[i] != b[i]) return false;
        return true;
    }

    static constexpr std::size_t kSlots = 64;
    struct Slot {
        std::string_view word;
        Named named;
        bool used = false;
    };
    std::array<Slot, kSlots> slots_{};
};

// W: the words, a list of strings or of places of strings (`PointedWords`).
template <typename W>
class Finder {
   public:
    // With `scripts` false only the commands are looked for: no script is
    // made, filled or joined.
    Finder(const W& words, bool scripts) : w_(words), scripts_wanted_(scripts) {}

    std::vector<StartedCommand> run() {
        std::size_t first_shell = kNone;
        int runners = 0;
        // A word written many times is looked up once (or again, when
        // another word took its slot).
        NamedCache seen;
        for (std::size_t i = 0; i < w_.size(); ++i) {
            const Named named = seen.of(w_[i]);
            if (named.shell && first_shell == kNone) first_shell = i;
            // Each runner reads the words after it: a bounded number of
            // them keeps a statement of many such names linear.
            if (!named.runner) continue;
            if (runners++ < kMaxRunners) {
                runner(*named.runner, i);
            } else if (runners == kMaxRunners + 1) {
                // Past the bound, the words from this runner on are judged
                // as a script of their own, one level deeper, where the
                // bound starts again.
                joined_script(i, w_.size());
            }
        }
        if (first_shell != kNone && scripts_wanted_) shell_bodies(first_shell);
        // A program word that an expansion or a glob makes may be eval (or
        // `. /dev/stdin`, or a shell reading its operands): the words after
        // it, joined, run as a script.
        if (!w_.empty() && scripts_wanted_ &&
            (w_[0].find_first_of("$`") != std::string::npos || has_glob(normalize_program_name(w_[0]))))
            joined_script(1, w_.size());
        std::stable_sort(out_.begin(), out_.end(),
                         [](const Found& a, const Found& b) { return a.started.first < b.started.first; });
        // A script joined from words that an earlier joined script holds
        // (ssh h ssh h2 CMD) is started again when that one is judged: it is
        // left out here, so nested scripts do not multiply.
        std::size_t joined_end = 0;
        std::erase_if(out_, [&](const Found& f) {
            const StartedCommand& c = f.started;
            if (c.kind != StartedCommand::Kind::Script || c.count < 2) return false;
            const std::size_t end = c.first + c.count;
            if (end <= joined_end) return true;
            joined_end = end;
            return false;
        });
        std::vector<StartedCommand> out;
        out.reserve(out_.size());
        for (Found& f : out_) {
            StartedCommand& started = out.emplace_back(std::move(f.started));
            if (started.kind != StartedCommand::Kind::Script) continue;
            started.script = std::string(f.text);
            // Each placeholder stands for an operand the script cannot
            // prove. (A placeholder of xargs or find written once more
            // changes nothing: the script holds none of it after the first.
            // One that "$1" may help spell is written again each time.)
            std::vector<std::string_view> written;
            for (const auto& span : spans_) {
                if (started.first < span.begin || started.first >= span.end) continue;
                if (!span.parallel && span.placeholder.empty()) continue;
                const bool settled = !span.parallel && span.placeholder.find_first_of("$1") == std::string::npos;
                if (settled) {
                    if (std::find(written.begin(), written.end(), span.placeholder) != written.end()) continue;
                    written.push_back(span.placeholder);
                }
                started.script = unproven_placeholders(started.script, span.placeholder, span.parallel);
            }
        }
        return out;
    }

   private:
    // The words a program fills its placeholder in.
    struct Span {
        std::size_t begin = 0;
        std::size_t end = 0;
        std::string placeholder;
        bool parallel = false;
    };

    // What was found: a script's text is kept as a view (of the words
    // joined, or of a text of its own) until the scripts left out are
    // known, then copied and filled in once.
    struct Found {
        StartedCommand started;
        std::string_view text;
    };

    // `program` names the program that runs the script, when a word names
    // it as written.
    void script(std::string text, std::size_t first, std::size_t count, std::string program = {}) {
        if (!scripts_wanted_) return;
        script_view(owned_.emplace_back(std::move(text)), first, count, std::move(program));
    }

    // A script that is a word, or a part of one, at `first`: viewed where
    // the word is kept.
    void word_script(std::string_view text, std::size_t first, const std::string& program) {
        if (scripts_wanted_) script_view(text, first, 1, program);
    }

    void script_view(std::string_view text, std::size_t first, std::size_t count, std::string program) {
        // A text already started is judged once. (The texts started last
        // are known without a look-up: a long statement may start a few
        // texts many times over.)
        for (std::size_t r = 0; r < recent_count_; ++r)
            if (recent_[r] == text) return;
        recent_[recent_next_] = text;
        recent_next_ = (recent_next_ + 1) % recent_.size();
        recent_count_ = std::min(recent_count_ + 1, recent_.size());
        if (!scripts_.insert(text).second) return;
        Found f;
        f.text = text;
        f.started.first = first;
        f.started.count = count;
        f.started.surely_runs = !program.empty();
        f.started.program = std::move(program);
        out_.push_back(std::move(f));
    }

    // The words from `from` to `to` joined with blanks: a view of all the
    // words joined once, so that many joins of the rest of a long statement
    // copy none of it.
    void joined_script(std::size_t from, std::size_t to, std::string program = {}) {
        if (from >= to || !scripts_wanted_) return;
        if (starts_.empty()) {
            starts_.reserve(w_.size() + 1);
            std::size_t size = w_.size();
            for (std::size_t i = 0; i < w_.size(); ++i) size += w_[i].size();
            all_.resize(size > 0 ? size - 1 : 0);
            char* to = all_.data();
            for (std::size_t i = 0; i < w_.size(); ++i) {
                if (i > 0) *to++ = ' ';
                starts_.push_back(static_cast<std::size_t>(to - all_.data()));
                const std::string_view w = w_[i];
                to = std::copy(w.begin(), w.end(), to);
            }
            starts_.push_back(all_.size() + 1);
        }
        const std::size_t begin = starts_[from];
        script_view(std::string_view(all_).substr(begin, starts_[to] - 1 - begin), from, to - from, std::move(program));
    }

    void command(std::size_t from, std::size_t to, std::string placeholder, bool parallel = false,
                 std::size_t appended = 0, bool reads_input = false) {
        if (from >= to) return;
        StartedCommand c;
        c.kind = StartedCommand::Kind::Command;
        c.appended = appended;
        c.first = from;
        c.count = to - from;
        c.placeholder = placeholder;
        c.parallel = parallel;
        c.reads_input = reads_input;
        c.program = program_;
        spans_.push_back(Span{from, to, std::move(placeholder), parallel});
        out_.push_back(Found{std::move(c), {}});
    }

    // Every -c option after the first word that may name a shell: the first
    // operand after it is a body (an option that takes a value, as
    // --rcfile FILE, makes its value a body too, never hiding the real one).
    void shell_bodies(std::size_t shell) {
        const std::vector<std::size_t> next = next_operands(w_);
        // The shell the program word names as written: its bodies surely
        // run (a shell's name after another program may be a word it only
        // reads, as in `grep -c sh -c FILE`).
        std::string named;
        if (shell == 0 && w_[0].find_first_of("$`") == std::string::npos && w_[0].size() <= kLongestName &&
            is_shell_program(normalize_program_name(w_[0])))
            named = normalize_program_name(w_[0]);
        for (std::size_t j = shell + 1; j < w_.size(); ++j) {
            if (!is_body_option(w_[j])) continue;
            const std::size_t body = next[j + 1];
            if (body != kNone) word_script(w_[body], body, named);
        }
    }

    void runner(const Program& row, std::size_t k) {
        const Runner r = row.runner;
        const Grammar& g = row.grammar;
        const std::size_t n = w_.size();
        program_ = normalize_program_name(w_[k]);
        // The scripts of a runner the program word names surely run.
        const std::string named = k == 0 ? program_ : std::string();
        switch (r) {
            case Runner::None: return;
            case Runner::Xargs: {
                for (const std::size_t start : starts_after(w_, k + 1, n, g))
                    command(start, n, xargs_placeholder(w_, k + 1, start, row), false, 0, true);
                return;
            }
            case Runner::Find: {
                for (std::size_t j = k + 1; j < n; ++j) {
                    const std::string_view a = w_[j];
                    if (!is_option_word(a) || !lists(row.command_words, a)) continue;
                    std::size_t end = j + 1;
                    const auto ends_command = [&](std::size_t e) {
                        const std::string_view w = w_[e];
                        return w.size() == 1 && (w[0] == ';' || (w[0] == '+' && w_[e - 1] == "{}"));
                    };
                    while (end < n && !ends_command(end)) ++end;
                    command(j + 1, end, "{}");
                    j = end;
                }
                return;
            }
            case Runner::Parallel: {
                std::size_t sep = k + 1;
                while (sep < n && !is_parallel_separator(w_[sep])) ++sep;
                Words operands;
                for (std::size_t j = sep; j < n; ++j)
                    if (!is_parallel_separator(w_[j])) operands.emplace_back(w_[j]);
                const auto starts = starts_after(w_, k + 1, sep, g);
                if (starts.empty()) {
                    // No command: each operand after ::: is a command line.
                    for (std::size_t j = sep; j < n; ++j)
                        if (!is_parallel_separator(w_[j])) script(std::string(w_[j]), j, 1);
                    return;
                }
                for (const std::size_t start : starts) {
                    if (!scripts_wanted_) {
                        command(start, sep, "{}", true, operands.empty() ? 0 : sep, operands.empty());
                        continue;
                    }
                    // The shell runs the command's words joined, each
                    // operand put in place of the placeholders or after
                    // them; what it reads stays unknown.
                    const std::string joined = join(w_, start, sep);
                    if (operands.empty()) script(joined, start, sep - start);
                    const auto fill = [&](const std::string& operand) {
                        std::string filled = filled_placeholders(joined, {}, true, operand);
                        if (filled == joined) filled += " " + operand;
                        script(std::move(filled), start, sep - start);
                    };
                    if (operands.size() <= kMaxOperandScripts) {
                        for (const auto& operand : operands) fill(operand);
                    } else {
                        // One line for all: the placeholders unproven, the
                        // operands after them.
                        script(unproven_placeholders(joined, {}, true) + " " + join(operands, 0, operands.size()),
                               start, sep - start);
                    }
                    command(start, sep, "{}", true, operands.empty() ? 0 : sep, operands.empty());
                }
                return;
            }
            case Runner::Flock: {
                // -c TEXT among the options before the lock file.
                for (std::size_t j = k + 1; j < n && std::string_view(w_[j]) != "--" && is_option(w_[j]); ++j) {
                    std::string_view body;
                    if (const std::size_t at = option_value(w_, j, row.script_letter, row.script_longs, body);
                        at != kNone) {
                        word_script(body, at, named);
                        return;
                    }
                    if (g.is_value_option(w_[j])) ++j;
                }
                for (const std::size_t file : starts_after(w_, k + 1, n, g)) {
                    std::string_view body;
                    if (file + 1 < n) {
                        if (const std::size_t at = option_value(w_, file + 1, row.script_letter, row.script_longs, body); at != kNone) {
                            word_script(body, at, named);
                            continue;
                        }
                    }
                    command(file + 1, n, {});
                }
                return;
            }
            case Runner::Script:
            case Runner::Su:
            case Runner::Runuser: {
                for (std::size_t j = k + 1; j < n && scripts_wanted_; ++j) {
                    // (Only an option word may be "--" or give a body.)
                    if (!is_option(w_[j])) continue;
                    if (std::string_view(w_[j]) == "--") break;
                    std::string_view body;
                    const std::size_t at = option_value(w_, j, row.script_letter, row.script_longs, body);
                    if (at != kNone) {
                        word_script(body, at, named);
                        j = at;
                    }
                }
                if (row.command_letter == 0) return;
                // runuser -u USER runs the command after it, with no shell.
                for (std::size_t j = k + 1; j < n; ++j) {
                    if (!is_option(w_[j])) continue;
                    std::string_view user;
                    const std::size_t at = option_value(w_, j, row.command_letter, row.command_longs, user);
                    if (at == kNone) continue;
                    for (const std::size_t start : starts_after(w_, at + 1, n, g)) command(start, n, {});
                    break;
                }
                return;
            }
            case Runner::Sg: {
                // sg [-] GROUP [-c] COMMAND: the shell runs COMMAND, after a
                // login's "-", the options of the row, and its operands.
                std::size_t j = k + 1;
                while (j < n && (w_[j] == "-" || g.is_flag_option(w_[j]))) ++j;
                j += row.operands;
                if (j >= n) return;
                std::string_view body;
                if (const std::size_t at = option_value(w_, j, row.script_letter, row.script_longs, body); at != kNone) {
                    word_script(body, at, named);
                } else if (!is_option(w_[j])) {
                    word_script(w_[j], j, named);
                }
                return;
            }
            case Runner::Watch: {
                // The shell runs the words joined (with -x, as a command).
                for (const std::size_t start : starts_after(w_, k + 1, n, g)) {
                    joined_script(start, n, named);
                    command(start, n, {});
                }
                return;
            }
            case Runner::Ssh: {
                // The remote shell runs the words after the host, joined.
                if (!scripts_wanted_) return;
                for (const std::size_t host : starts_after(w_, k + 1, n, g)) joined_script(host + 1, n, named);
                return;
            }
            case Runner::Settings: {
                // The settings among its options before its first operand,
                // as its grammar reads them.
                if (!scripts_wanted_) return;
                if constexpr (std::is_same_v<W, Words>) {
                for (const OptionRead& o : options_of(w_, k + 1, g).options) {
                    const std::string option = o.spelled();
                    const bool environment = lists(row.setting_env_options, option);
                    if (!o.value || (!environment && !lists(row.setting_options, option))) continue;
                    if (std::string text = setting_script(*o.value, environment); !text.empty())
                        script(std::move(text), o.word, 1, named);
                }
                }
                return;
            }
            case Runner::Env: {
                if (!scripts_wanted_) return;
                for (std::size_t j = k + 1; j < n; ++j) {
                    const std::string_view a = w_[j];
                    if (a == "--" || !is_option(a)) break;
                    std::string_view text;
                    if (const std::size_t at = option_value(w_, j, row.script_letter, row.script_longs, text); at != kNone) {
                        word_script(text, at, named);
                        break;
                    }
                    if (g.is_value_option(a)) ++j;
                }
                return;
            }
        }
    }

    const W& w_;
    const bool scripts_wanted_;
    // The texts of the scripts found, each viewed where it is kept: in
    // `owned_` (which never moves what it holds) or in `all_`.
    std::unordered_set<std::string_view> scripts_;
    std::array<std::string_view, 4> recent_{};
    std::size_t recent_next_ = 0;
    std::size_t recent_count_ = 0;
    std::deque<std::string> owned_;
    std::string all_;
    std::vector<std::size_t> starts_;
    std::string program_;
    std::vector<Found> out_;
    std::vector<Span> spans_;
};

}  // namespace

bool may_name_shell(std::string_view word) { return named_by(word).shell; }

std::size_t shell_operand(std::span<const std::string> words, std::size_t from) {
    for (std::size_t i = from; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "--" || w == "-") return i + 1;
        if (w.size() < 2 || (w[0] != '-' && w[0] != '+')) return i;
    }
    return words.size();
}

bool is_body_option(std::string_view word) {
    static const char letter = program_named("sh")->script_letter;
    if (!word.starts_with('-')) return false;
    const std::size_t dashes = std::min(word.find_first_not_of('-'), word.size());
    const char upper = static_cast<char>(letter - 'a' + 'A');
    return word.find_first_of(std::string{letter, upper}, dashes) != std::string_view::npos;
}

bool may_start_commands(const Words& words) {
    for (const std::string& word : words) {
        const Named named = named_by(word);
        if (named.shell || named.runner) return true;
    }
    return false;
}

std::vector<StartedCommand> started_commands(const Words& words) { return Finder<Words>(words, true).run(); }

std::vector<StartedCommand> commands_started(const Words& words) { return Finder<Words>(words, false).run(); }

std::vector<StartedCommand> commands_started(const PointedWords& words) {
    return Finder<PointedWords>(words, false).run();
}

Words command_argv(const Words& words, const StartedCommand& command) {
    const std::size_t end = std::min(command.first + command.count, words.size());
    Words argv(words.begin() + static_cast<std::ptrdiff_t>(std::min(command.first, end)),
               words.begin() + static_cast<std::ptrdiff_t>(end));
    if (command.appended > 0)
        for (std::size_t i = command.appended; i < words.size(); ++i)
            if (!is_parallel_separator(words[i])) argv.push_back(words[i]);
    return argv;
}

std::string fill_placeholders(std::string_view text, const StartedCommand& command, std::string_view with) {
    return filled_placeholders(text, command.placeholder, command.parallel, with);
}

bool holds_placeholder_in_part(std::string_view word, const StartedCommand& command) {
    if (command.placeholder.empty() && !command.parallel) return false;
    if (word == command.placeholder) return false;
    if (!command.placeholder.empty() && word.find(command.placeholder) != std::string_view::npos) return true;
    if (!command.parallel) return false;
    for (std::size_t at = word.find('{'); at != std::string_view::npos; at = word.find('{', at + 1)) {
        std::size_t length = 0;
        if (parallel_placeholder_at(word, at, length)) return true;
    }
    return false;
}

bool looks_like_redirection(std::string_view w) {
    std::size_t k = 0;
    while (k < w.size() && ((w[k] >= '0' && w[k] <= '9') || w[k] == '&')) ++k;
    return k < w.size() && (w[k] == '<' || w[k] == '>');
}

namespace {

template <typename W>
std::vector<std::size_t> kept_of(const W& words, const std::vector<std::string>* redirections) {
    std::vector<std::size_t> kept;
    kept.reserve(words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string_view w = words[i];
        if (i == 0 || !looks_like_redirection(w) ||
            (redirections && std::find(redirections->begin(), redirections->end(), w) == redirections->end())) {
            kept.push_back(i);
            continue;
        }
        std::size_t k = w.find_first_of("<>");
        while (k < w.size() && (w[k] == '<' || w[k] == '>' || w[k] == '&' || w[k] == '|' || w[k] == '-')) ++k;
        if (k == w.size()) ++i;  // the target is the next word
    }
    return kept;
}

}  // namespace

std::vector<std::size_t> kept_without_redirections(const Words& words, const std::vector<std::string>* redirections) {
    return kept_of(words, redirections);
}

std::vector<std::size_t> kept_without_redirections(const PointedWords& words) { return kept_of(words, nullptr); }

Words without_redirections(const Words& words, const std::vector<std::string>* redirections) {
    Words out;
    for (const std::size_t k : kept_without_redirections(words, redirections)) out.push_back(words[k]);
    return out;
}

}  // namespace quor::programs
