#include "rules/fed_scripts.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <optional>
#include <span>

#include "base/text.hpp"
#include "shell/posix_words.hpp"
#include "rules/script_sources.hpp"
#include "shell/cursor.hpp"
#include "shell/lexer.hpp"
#include "rules/shell_nested.hpp"
#include "shell/text.hpp"
#include "programs/started_commands.hpp"
#include "programs/table.hpp"

namespace quor::rules {

using namespace programs;

using shell::HeredocBody;
using shell::HeredocOperator;
using shell::PosixWord;
using shell::ShellRecord;
using shell::ShellStatement;
using shell::Words;
using shell::hex_digit;
using shell::normalize_program_name;
using shell::posix_command_words;
using shell::posix_words;

namespace {

constexpr unsigned kMaxSubstitutionLevels = 8;

bool names_standard_input(std::string_view operand) {
    return operand == "/dev/stdin" || operand == "/dev/fd/0" || operand == "/proc/self/fd/0";
}

// True for the names python is run under, as its row gives them.
bool is_python(std::string_view key) {
    const programs::Program* row = programs::program_named(key);
    return row != nullptr && row == programs::program_named("python");
}

// False when the stage cannot run a shell, python or source reading a
// script: none of their names stands in it (a cheap look before reading
// its words). Globs and escapes are read later, so they count as a name.
bool may_read_a_script(std::string_view stage) {
    if (stage.find("sh") != std::string_view::npos || stage.find("source") != std::string_view::npos ||
        stage.find("xargs") != std::string_view::npos || stage.find("parallel") != std::string_view::npos ||
        stage.find_first_of("*?[\\'\"$`{") != std::string_view::npos)
        return true;
    for (std::size_t i = stage.find('.'); i != std::string_view::npos; i = stage.find('.', i + 1)) {
        const bool starts = i == 0 || stage[i - 1] == ' ' || stage[i - 1] == '\t' || stage[i - 1] == '\n';
        const bool ends = i + 1 == stage.size() || stage[i + 1] == ' ' || stage[i + 1] == '\t';
        if (starts && ends) return true;
    }
    return false;
}

// Appends the character of a \x, \u or \U escape whose digits start at `p`
// (at most `max` of them); the position after them, or `p` when no digit
// follows (the escape then stays as written).
std::size_t append_hex_escape(std::string_view s, std::size_t p, char kind, std::string& out) {
    const std::size_t max = kind == 'x' ? 2 : kind == 'u' ? 4 : 8;
    std::uint32_t value = 0;
    std::size_t q = p;
    for (; q - p < max && q < s.size() && hex_digit(s[q]) >= 0; ++q)
        value = value * 16 + static_cast<std::uint32_t>(hex_digit(s[q]));
    if (q == p) return p;
    if (kind == 'x') {
        out.push_back(static_cast<char>(value));
    } else {
        append_utf8(out, static_cast<char32_t>(value));
    }
    return q;
}

// Appends the character of an octal escape whose digits start at `p` (at
// most three); the position after them.
std::size_t append_octal_escape(std::string_view s, std::size_t p, std::string& out) {
    std::uint32_t value = 0;
    std::size_t q = p;
    for (; q - p < 3 && q < s.size() && s[q] >= '0' && s[q] <= '7'; ++q)
        value = value * 8 + static_cast<std::uint32_t>(s[q] - '0');
    out.push_back(static_cast<char>(value & 0xFF));
    return q;
}

// The escapes every reader below knows: \a \b \e \E \f \n \r \t \v \\ and
// \x, \u, \U with their digits. Appends the character and returns the
// position after the escape at `i`; `i` when the escape is none of them.
std::size_t append_common_escape(std::string_view s, std::size_t i, std::string& out) {
    const char e = s[i + 1];
    switch (e) {
        case 'a': out.push_back('\a'); return i + 2;
        case 'b': out.push_back('\b'); return i + 2;
        case 'e': case 'E': out.push_back('\x1b'); return i + 2;
        case 'f': out.push_back('\f'); return i + 2;
        case 'n': out.push_back('\n'); return i + 2;
        case 'r': out.push_back('\r'); return i + 2;
        case 't': out.push_back('\t'); return i + 2;
        case 'v': out.push_back('\v'); return i + 2;
        case '\\': out.push_back('\\'); return i + 2;
        case 'x': case 'u': case 'U': {
            const std::size_t after = append_hex_escape(s, i + 2, e, out);
            return after == i + 2 ? i : after;
        }
        default: return i;
    }
}

// What echo -e writes of `text` (printf's %b when `octal_without_zero`:
// \NNN is octal there too, as \0NNN is in both): the escapes decoded, an
// unknown one kept as written. False when \c ended all output.
bool append_echo_escapes(std::string_view s, bool octal_without_zero, std::string& out) {
    for (std::size_t i = 0; i < s.size();) {
        if (s[i] != '\\' || i + 1 >= s.size()) {
            out.push_back(s[i++]);
            continue;
        }
        const char e = s[i + 1];
        if (e == 'c') return false;
        if (e == '0') {
            i = append_octal_escape(s, i + 2, out);
            continue;
        }
        if (octal_without_zero && e >= '1' && e <= '7') {
            i = append_octal_escape(s, i + 1, out);
            continue;
        }
        if (const std::size_t after = append_common_escape(s, i, out); after != i) {
            i = after;
            continue;
        }
        out.push_back('\\');
        ++i;
    }
    return true;
}

// Appends what printf writes of the format character or escape at `k`;
// the position after it.
std::size_t append_format_char(std::string_view f, std::size_t k, std::string& out) {
    if (f[k] != '\\' || k + 1 >= f.size()) {
        out.push_back(f[k]);
        return k + 1;
    }
    const char e = f[k + 1];
    if (e == '"' || e == '\'' || e == '?') {
        out.push_back(e);
        return k + 2;
    }
    if (e >= '0' && e <= '7') return append_octal_escape(f, k + 1, out);
    if (const std::size_t after = append_common_escape(f, k, out); after != k) return after;
    out.push_back('\\');
    return k + 1;
}

// What printf writes with the format at `format` and the arguments after
// it, as bash's printf writes it: the format's escapes decoded; %s, %b and
// %c with their precision (a width only pads with blanks, and is left
// out); the format used again while arguments are left. A conversion of
// another kind (a number, %q) writes the argument as it is and makes the
// text inexact.
std::string printf_output(const Words& argv, std::size_t format, bool& exact) {
    const std::string& f = argv[format];
    std::string out;
    std::size_t next = format + 1;
    const auto take = [&]() -> std::string { return next < argv.size() ? argv[next++] : std::string(); };
    do {
        bool took = false;
        for (std::size_t k = 0; k < f.size();) {
            if (f[k] != '%') {
                k = append_format_char(f, k, out);
                continue;
            }
            if (k + 1 < f.size() && f[k + 1] == '%') {
                out.push_back('%');
                k += 2;
                continue;
            }
            // Flags and width, the precision, then the conversion letter.
            ++k;
            while (k < f.size() && std::string_view("-+ #0").find(f[k]) != std::string_view::npos) ++k;
            if (k < f.size() && f[k] == '*') {
                take();
                ++k;
            }
            while (k < f.size() && f[k] >= '0' && f[k] <= '9') ++k;
            std::optional<std::size_t> precision;
            if (k < f.size() && f[k] == '.') {
                ++k;
                std::size_t p = 0;
                if (k < f.size() && f[k] == '*') {
                    const std::string w = take();
                    p = static_cast<std::size_t>(std::max(0L, std::strtol(w.c_str(), nullptr, 10)));
                    ++k;
                }
                for (; k < f.size() && f[k] >= '0' && f[k] <= '9'; ++k) p = p * 10 + static_cast<std::size_t>(f[k] - '0');
                precision = p;
            }
            took = true;
            const char conversion = k < f.size() ? f[k++] : '\0';
            std::string value = take();
            if (conversion == 'b') {
                std::string decoded;
                const bool goes_on = append_echo_escapes(value, true, decoded);
                out += precision ? decoded.substr(0, *precision) : decoded;
                if (!goes_on) return out;
            } else if (conversion == 's') {
                out += precision ? value.substr(0, *precision) : value;
            } else if (conversion == 'c') {
                if (!value.empty()) out.append(value, 0, utf8_step(value, 0).length);
            } else {
                out += value;
                exact = false;
            }
        }
        if (!took) break;
    } while (next < argv.size());
    return out;
}

// The words of echo or printf as the shell hands them over: a word made of
// one variable that the command sets to one literal text before it (and
// not in single quotes) is that text.
Words with_proven_values(const ShellRecord& record, std::uint32_t statement, const Words& argv,
                         const std::vector<PosixWord>& words) {
    Words out = argv;
    for (auto& a : out) {
        if (a.size() < 2 || a[0] != '$') continue;
        const ScriptSource source = word_source(a);
        const auto name = plain_variable(source);
        if (source.kind != ScriptSource::Kind::Variable || !name) continue;
        const bool expands = std::any_of(words.begin(), words.end(), [&](const PosixWord& w) {
            return w.kind == PosixWord::Kind::Word && !w.single_quoted && w.text == a;
        });
        if (!expands) continue;
        if (auto value = proven_literal(record, statement, *name)) a = std::move(*value);
    }
    return out;
}

}  // namespace

std::optional<std::string> printed_text(const Words& argv, bool* exact) {
    bool read_exactly = true;
    if (exact) *exact = true;
    if (argv.empty()) return std::nullopt;
    const std::string key = normalize_program_name(argv[0]);
    const programs::Program* row = programs::program_named(key);
    if (!row) return std::nullopt;
    // Its options, as its row reads them.
    const auto operand = programs::first_operand(argv, 1, row->grammar);
    std::size_t i = operand ? operand->word : argv.size();
    bool escapes = false;
    if (key == "echo") {
        escapes = programs::setting_holds(row->escapes, argv, 1, i, row->grammar);
    } else if (key == "printf") {
        // An option (-v VAR) makes it print nothing, or a word an
        // expansion makes may be one.
        if (i > 1 && argv[1] != "--") return std::nullopt;
        if (i >= argv.size()) return std::string();
        std::string out = printf_output(argv, i, read_exactly);
        if (exact) *exact = read_exactly;
        return out;
    } else {
        return std::nullopt;
    }
    std::string out;
    for (const std::size_t first = i; i < argv.size(); ++i) {
        if (i > first) out.push_back(' ');
        if (!escapes) {
            out += argv[i];
        } else if (!append_echo_escapes(argv[i], false, out)) {
            break;
        }
    }
    return out;
}

std::string unescape_heredoc_body(std::string_view body) {
    std::string out;
    out.reserve(body.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c == '\\' && i + 1 < body.size()) {
            const char next = body[i + 1];
            if (next == '$' || next == '`' || next == '\\') {
                out.push_back(next);
                ++i;
                continue;
            }
            if (next == '\n') {
                ++i;
                continue;
            }
        }
        out.push_back(c);
    }
    return out;
}

namespace {

// True when the shell named by argv[shell] reads its script from standard
// input: no -c body and no script operand (or one that names standard
// input), or -s.
bool shell_reads_input(const Words& argv, std::size_t shell) {
    // The word may be an expansion: any shell's reading is the shells' row's
    // (--norc and --rcfile FILE are no -c).
    const programs::Program& row = *programs::program_named("sh");
    const programs::OptionsRead read = programs::options_of(argv, shell + 1, row.grammar);
    for (const programs::OptionRead& o : read.options) {
        if (o.is('-', row.input_letter)) return true;
        if (o.letter == row.script_letter) return false;  // a -c body
    }
    // A script file; /dev/stdin and its other names are the input.
    return read.operand >= argv.size() || names_standard_input(argv[read.operand]);
}

// The scripts that xargs or parallel, started among the words, make of
// `input` read from their standard input: a shell's -c body that is the
// input or holds it in place of the placeholder, or a command given the
// input as operands (one line in place of each placeholder, or all lines
// after the command).
std::vector<std::string> composed_scripts(const Words& words, std::string_view input) {
    std::vector<std::string> out;
    if (!may_start_commands(words)) return out;
    // Lines end at a line feed, or at a "\n" that printf or echo -e turn
    // into one.
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t at = 0; at < input.size(); ++at) {
        const bool escaped = input[at] == '\\' && at + 1 < input.size() && input[at + 1] == 'n';
        if (input[at] != '\n' && !escaped) {
            line.push_back(input[at]);
            continue;
        }
        if (escaped) ++at;
        if (!line.empty()) lines.push_back(std::move(line));
        line.clear();
    }
    if (!line.empty()) lines.push_back(std::move(line));
    std::string operands;
    for (const auto& line : lines) operands += (operands.empty() ? "" : " ") + line;
    // Each line makes a command line of its own; past a bound, one line
    // takes them all, so the scripts stay linear in the input.
    constexpr std::size_t kMaxLines = 64;
    const bool many = lines.size() > kMaxLines;
    if (many) lines.clear();
    for (const auto& started : commands_started(words)) {
        if (!started.reads_input) continue;
        const Words command = command_argv(words, started);
        const bool placeholders = !started.placeholder.empty() || started.parallel;
        if (may_name_shell(command.front())) {
            for (std::size_t i = 1; i < command.size(); ++i) {
                if (!is_body_option(command[i])) continue;
                const std::size_t body = shell_operand(command, i + 1);
                if (body >= command.size() || (many && placeholders)) {
                    // The input is the body, or is put in it.
                    out.emplace_back(input);
                    if (body < command.size()) out.push_back(fill_placeholders(command[body], started, "$1"));
                } else if (placeholders) {
                    for (const auto& line : lines) {
                        std::string filled = fill_placeholders(command[body], started, line);
                        if (filled != command[body]) out.push_back(std::move(filled));
                    }
                }
                break;
            }
            continue;
        }
        std::string joined;
        for (const auto& w : command) joined += (joined.empty() ? "" : " ") + w;
        if (!placeholders || many) {
            out.push_back((placeholders ? fill_placeholders(joined, started, "$1") : joined) + " " + operands);
            continue;
        }
        // xargs -I runs the command once a line; parallel appends the line
        // to a command without placeholders.
        for (const auto& line : lines) {
            std::string filled = fill_placeholders(joined, started, line);
            if (filled != joined) {
                out.push_back(std::move(filled));
            } else if (started.parallel) {
                out.push_back(joined + " " + line);
            }
        }
    }
    return out;
}

}  // namespace

std::vector<FedScript> texts_printed_by(const ShellRecord& record) {
    std::vector<FedScript> out;
    for (const std::uint32_t index : record.statements_in(0)) {
        const ShellStatement& st = record.statements[index];
        const auto words = posix_words(record, st);
        const Words argv = posix_argv(record.text_of(st), words);
        if (argv.empty()) continue;
        if (auto printed = printed_text(argv)) {
            out.push_back({std::move(*printed), true, false});
            continue;
        }
        if (normalize_program_name(argv[0]) != "cat") continue;
        for (const auto& op : record.operators) {
            if (op.statement != index || !op.body) continue;
            const HeredocBody& b = record.bodies[*op.body];
            const std::string_view body = std::string_view(record.text).substr(b.begin, b.content_end - b.begin);
            out.push_back({b.quoted_delimiter ? std::string(body) : unescape_heredoc_body(body),
                           !b.quoted_delimiter, false});
        }
        for (std::size_t w = 0; w < words.size(); ++w) {
            if (words[w].kind != PosixWord::Kind::Word || !words[w].text.starts_with("<<<")) continue;
            const bool attached = words[w].text.size() > 3;
            const PosixWord* word = attached ? &words[w] : (w + 1 < words.size() ? &words[w + 1] : nullptr);
            if (word) out.push_back({attached ? word->text.substr(3) : word->text, !word->single_quoted, false});
        }
    }
    return out;
}

bool reads_script_from_stdin(const Words& words) {
    const Words argv = without_redirections(words);
    if (argv.empty()) return false;
    if (argv[0] == "source" || argv[0] == ".") return argv.size() > 1 && names_standard_input(argv[1]);
    // A shell named anywhere among the words, after any program, may be the
    // one that reads the input.
    for (std::size_t k = 0; k < argv.size(); ++k)
        if (may_name_shell(argv[k]) && shell_reads_input(argv, k)) return true;
    return false;
}

std::vector<FedScript> scripts_fed_to_interpreters(const ShellRecord& record) {
    std::vector<FedScript> scripts;
    const std::string_view text = record.text;
    if (text.find("<<") == std::string_view::npos && text.find('|') == std::string_view::npos) return scripts;

    // The heredoc operators of each pipeline.
    // The heredoc operators, grouped by pipeline (in text order within
    // each), and those of one pipeline.
    std::vector<std::size_t> by_pipeline(record.operators.size());
    std::iota(by_pipeline.begin(), by_pipeline.end(), std::size_t{0});
    std::stable_sort(by_pipeline.begin(), by_pipeline.end(), [&](std::size_t a, std::size_t b) {
        return record.operators[a].pipeline < record.operators[b].pipeline;
    });
    const auto operators_of = [&](std::uint32_t p) {
        const auto first = std::partition_point(by_pipeline.begin(), by_pipeline.end(),
                                                [&](std::size_t k) { return record.operators[k].pipeline < p; });
        const auto last = std::partition_point(first, by_pipeline.end(),
                                               [&](std::size_t k) { return record.operators[k].pipeline == p; });
        return std::span<const std::size_t>(first, last);
    };

    for (const auto [p, stages] : record.pipelines()) {
        // Pipelines nested deeper than the checks follow are left out, so the
        // stages read (each holding the levels inside it) stay linear in all.
        if (stages.empty() || record.scopes[record.statements[stages.front()].scope].substitutions >
                                  kMaxSubstitutionLevels)
            continue;
        // A pipeline feeds a script only with a heredoc, a here-string or a
        // stage that can be an interpreter; most are passed over unread.
        // Without a heredoc or here-string only a later stage can read one,
        // from the pipe.
        bool candidate = !operators_of(p).empty();
        for (std::size_t k = 0; k < stages.size() && !candidate; ++k)
            for (const std::string_view piece : own_stage_text(record, record.statements[stages[k]]))
                candidate = candidate || piece.find("<<<") != std::string_view::npos ||
                            (k > 0 && may_read_a_script(piece));
        if (!candidate) continue;
        // Each stage's words are read once, for its argv and for its
        // here-strings and quoting.
        std::vector<std::vector<PosixWord>> stage_words;
        std::vector<Words> argvs;
        stage_words.reserve(stages.size());
        argvs.reserve(stages.size());
        for (const auto k : stages) {
            stage_words.push_back(posix_words(record, record.statements[k]));
            argvs.push_back(posix_argv(record.text_of(record.statements[k]), stage_words.back()));
        }

        for (std::size_t k = 0; k < stages.size(); ++k) {
            // Wrappers the look-through cannot read may still run a shell.
            const Words argv = !argvs[k].empty() ? argvs[k]
                                                 : posix_command_words(record.text_of(record.statements[stages[k]]),
                                                                       stage_words[k]);
            if (argv.empty()) continue;
            const bool shell = reads_script_from_stdin(argv);
            const bool python = !shell && is_python(normalize_program_name(argv[0]));
            // xargs or parallel make scripts of what they read.
            const Words command = shell || python ? Words{} : without_redirections(argv);
            const bool composes = !command.empty() && may_start_commands(command);
            if (!shell && !python && !composes) continue;
            // What the stage reads: heredocs of this stage or of an earlier
            // one; for a shell, xargs or parallel its here-strings and what
            // echo or printf prints into the pipe too.
            std::vector<FedScript> read;
            for (const std::size_t index : operators_of(p)) {
                const HeredocOperator& op = record.operators[index];
                if (op.stage > k || !op.body) continue;
                const HeredocBody& b = record.bodies[*op.body];
                const std::string_view body = text.substr(b.begin, b.content_end - b.begin);
                if (b.quoted_delimiter) {
                    read.push_back({std::string(body), false, python});
                } else {
                    read.push_back({unescape_heredoc_body(body), true, python});
                }
            }
            if (!python) {
                const auto& words = stage_words[k];
                for (std::size_t w = 0; w < words.size(); ++w) {
                    if (words[w].kind != PosixWord::Kind::Word || !words[w].text.starts_with("<<<")) continue;
                    const bool attached = words[w].text.size() > 3;
                    const PosixWord* word = attached ? &words[w] : (w + 1 < words.size() ? &words[w + 1] : nullptr);
                    if (!word) continue;
                    const std::string script = attached ? word->text.substr(3) : word->text;
                    read.push_back({script, !word->single_quoted, false});
                }
                for (std::size_t j = 0; j < k; ++j) {
                    if (auto printed = printed_text(with_proven_values(record, stages[j], argvs[j], stage_words[j]))) {
                        // Expanded unless every word that could expand is in
                        // single quotes.
                        bool expanded = false;
                        for (const auto& w : stage_words[j])
                            if (w.kind == PosixWord::Kind::Word && !w.single_quoted &&
                                w.text.find_first_of("$`") != std::string::npos)
                                expanded = true;
                        read.push_back({std::move(*printed), expanded, false});
                    }
                }
            }
            const unsigned depth = record.scopes[record.statements[stages[k]].scope].substitutions;
            for (auto& script : read) {
                script.substitutions = depth;
                if (!composes) {
                    scripts.push_back(std::move(script));
                    continue;
                }
                // The composed text is not the text as written: none of its
                // variables can be proven.
                for (auto& composed : composed_scripts(command, script.text))
                    scripts.push_back({std::move(composed), true, false, depth});
            }
        }
    }
    return scripts;
}

}  // namespace quor::rules
