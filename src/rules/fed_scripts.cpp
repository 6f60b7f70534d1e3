#include "rules/fed_scripts.hpp"

#include <algorithm>
#include <optional>

#include "base/text.hpp"
#include "rules/posix_words.hpp"
#include "rules/shell_lexer.hpp"
#include "rules/shell_nested.hpp"
#include "rules/shell_text.hpp"
#include "rules/started_commands.hpp"

namespace quor::rules {

namespace {

constexpr unsigned kMaxSubstitutionLevels = 8;

bool names_standard_input(std::string_view operand) {
    return operand == "/dev/stdin" || operand == "/dev/fd/0" || operand == "/proc/self/fd/0";
}

bool is_python(std::string_view key) { return key == "python" || key == "python3"; }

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

// What printf writes with the format at `format` and the arguments after
// it: each conversion takes the next argument as it is (as %s does), and
// the format is used again while arguments are left, as printf does.
std::string printf_output(const Words& argv, std::size_t format) {
    const std::string& f = argv[format];
    std::string out;
    std::size_t next = format + 1;
    do {
        bool took = false;
        for (std::size_t k = 0; k < f.size(); ++k) {
            if (f[k] != '%') {
                out.push_back(f[k]);
                continue;
            }
            if (k + 1 < f.size() && f[k + 1] == '%') {
                out.push_back('%');
                ++k;
                continue;
            }
            // Flags, width and precision, then the conversion letter.
            while (k + 1 < f.size() && std::string_view("-+ #0123456789.*").find(f[k + 1]) != std::string_view::npos)
                ++k;
            if (k + 1 < f.size()) ++k;
            if (next < argv.size()) out += argv[next++];
            took = true;
        }
        if (!took) break;
    } while (next < argv.size());
    return out;
}

// The text echo or printf writes, when it can be read from the words.
std::optional<std::string> printed_text(const Words& argv) {
    if (argv.empty()) return std::nullopt;
    const std::string key = normalize_program_name(argv[0]);
    std::size_t i = 1;
    if (key == "echo") {
        while (i < argv.size() && (argv[i] == "-n" || argv[i] == "-e" || argv[i] == "-E" || argv[i] == "-ne" ||
                                   argv[i] == "-en"))
            ++i;
    } else if (key == "printf") {
        if (i < argv.size() && argv[i] == "--") ++i;
        if (i + 1 < argv.size()) return printf_output(argv, i);
    } else {
        return std::nullopt;
    }
    std::string out;
    for (; i < argv.size(); ++i) {
        if (!out.empty()) out.push_back(' ');
        out += argv[i];
    }
    return out;
}

}  // namespace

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
// input: no -c body and no script operand, or -s.
bool shell_reads_input(const Words& argv, std::size_t shell) {
    for (std::size_t i = shell + 1; i < argv.size(); ++i) {
        const std::string& w = argv[i];
        if (w == "-s") return true;
        if (w == "-" || w == "--") return i + 1 >= argv.size();
        if (!w.starts_with('-') && !w.starts_with('+')) return false;  // a script file
        const std::size_t dashes = std::min(w.find_first_not_of("-+"), w.size());
        if (w.find('c', dashes) != std::string::npos) return false;  // a -c body
    }
    return true;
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
    for (const auto& started : started_commands(words)) {
        if (started.kind != StartedCommand::Kind::Command || !started.reads_input) continue;
        const Words command = command_argv(words, started);
        const bool placeholders = !started.placeholder.empty() || started.parallel;
        if (may_name_shell(command.front())) {
            for (std::size_t i = 1; i < command.size(); ++i) {
                const std::string& w = command[i];
                const std::size_t dashes = std::min(w.find_first_not_of('-'), w.size());
                if (dashes == 0 || ascii_lowercase(std::string_view(w).substr(dashes)).find('c') == std::string::npos)
                    continue;
                const std::size_t body = first_operand(command, i + 1);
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

std::vector<FedScript> texts_printed_by(std::string_view command) {
    std::vector<FedScript> out;
    const ShellRecord record = read_shell_record(command);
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

std::vector<FedScript> scripts_fed_to_interpreters(std::string_view text) {
    if (text.find("<<") == std::string_view::npos && text.find('|') == std::string_view::npos) return {};
    return scripts_fed_to_interpreters(read_shell_record(text));
}

std::vector<FedScript> scripts_fed_to_interpreters(const ShellRecord& record) {
    std::vector<FedScript> scripts;
    const std::string_view text = record.text;
    if (text.find("<<") == std::string_view::npos && text.find('|') == std::string_view::npos) return scripts;
    const auto stage_text = [&](std::size_t statement) { return record.text_of(record.statements[statement]); };

    // The heredoc operators of each pipeline.
    std::vector<std::vector<std::size_t>> operators_of(record.pipelines.size());
    for (std::size_t k = 0; k < record.operators.size(); ++k)
        operators_of[record.statements[record.operators[k].statement].pipeline].push_back(k);

    for (std::uint32_t p = 0; p < record.pipelines.size(); ++p) {
        const auto stages = record.stages(p);
        // Pipelines nested deeper than the checks follow are left out, so the
        // stages read (each holding the levels inside it) stay linear in all.
        if (stages.empty() || record.scopes[record.statements[stages.front()].scope].substitutions >
                                  kMaxSubstitutionLevels)
            continue;
        // A pipeline feeds a script only with a heredoc, a here-string or a
        // stage that can be an interpreter; most are passed over unread.
        // Without a heredoc or here-string only a later stage can read one,
        // from the pipe.
        bool candidate = !operators_of[p].empty();
        for (std::size_t k = 0; k < stages.size() && !candidate; ++k) {
            const std::string_view stage = stage_text(stages[k]);
            candidate = stage.find("<<<") != std::string_view::npos || (k > 0 && may_read_a_script(stage));
        }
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
            for (const std::size_t index : operators_of[p]) {
                const HeredocOperator& op = record.operators[index];
                if (record.statements[op.statement].stage > k || !op.body) continue;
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
                    if (auto printed = printed_text(argvs[j])) {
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
