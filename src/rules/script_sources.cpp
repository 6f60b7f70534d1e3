#include "rules/script_sources.hpp"
#include "programs/table.hpp"
#include "rules/statement.hpp"
#include "programs/wrappers.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "rules/fed_scripts.hpp"
#include "rules/gate_statements.hpp"
#include "shell/posix_words.hpp"
#include "shell/text.hpp"
#include "programs/started_commands.hpp"

namespace quor::rules {

using namespace programs;

using shell::Connector;
using shell::HeredocBody;
using shell::HeredocOperator;
using shell::PartKind;
using shell::PosixWord;
using shell::Scope;
using shell::ShellRecord;
using shell::ShellStatement;
using shell::ShellWord;
using shell::WordPart;
using shell::WordRole;
using shell::Words;
using shell::is_name_char;
using shell::is_name_start_char;
using shell::is_shell_name;
using shell::kNoIndex;
using shell::normalize_program_name;
using shell::posix_command_words;
using shell::posix_words;

namespace {

// Pipelines nested deeper than the checks follow are not read.
constexpr unsigned kMaxSubstitutionLevels = 8;

// The text from the opening parenthesis at `open` to the one that closes
// it, both left out (to the end of the text when none closes it).
std::string_view parenthesised(std::string_view w, std::size_t open) {
    int depth = 0;
    for (std::size_t k = open; k < w.size(); ++k) {
        if (w[k] == '(') ++depth;
        if (w[k] == ')' && --depth == 0) return w.substr(open + 1, k - open - 1);
    }
    return w.substr(open + 1);
}

bool is_special_parameter(char c) {
    return (c >= '0' && c <= '9') || std::string_view("@*#?-$!").find(c) != std::string_view::npos;
}

// The first word of a command as written (for the download test).
std::string first_program(std::string_view command) {
    const Words argv = posix_argv(trim_ws(command));
    return argv.empty() ? std::string() : normalize_program_name(argv.front());
}

bool is_download(std::string_view command) {
    return program_does(first_program(command), kDownloads);
}

// A command for a message: its first line, trimmed.
std::string shown_command(std::string_view command) {
    command = trim_ws(command);
    if (const std::size_t nl = command.find('\n'); nl != std::string_view::npos)
        return std::string(trim_ws(command.substr(0, nl))) + " ...";
    return std::string(command);
}

// True when the value of an assignment word holds nothing bash expands: no
// expansion among its pieces from the "=" on (a $'...' string is text, a
// $"..." one is translated), no tilde bash may replace, no quote left open.
bool is_literal_value(const ShellRecord& r, const ShellWord& w) {
    const std::uint32_t value_at = r.value_at(w);
    for (const WordPart& part : r.parts_of(w)) {
        if (part.end <= value_at) continue;
        const std::string_view t = r.text_of(part);
        switch (part.kind) {
            case PartKind::Literal: {
                if (part.quoted) break;
                const std::string_view value = r.view(std::max(part.begin, value_at), part.end);
                if ((part.begin <= value_at && value.starts_with('~')) || value.find(":~") != std::string_view::npos)
                    return false;
                break;
            }
            case PartKind::Escaped: break;
            case PartKind::Single:
            case PartKind::AnsiC:
                if (t.size() < (part.kind == PartKind::Single ? 2u : 3u) || !t.ends_with('\'')) return false;
                break;
            case PartKind::Double:
                if (t.starts_with('$') || t.size() < 2 || !t.ends_with('"')) return false;
                break;
            default: return false;
        }
    }
    return true;
}

// The assignments of a statement made of assignments only: for each word,
// the name it assigns and whether its value is a literal; none when a word
// is anything else (a program, a redirection, an append or an element).
std::optional<std::vector<std::pair<std::string_view, bool>>> pure_assignments(const ShellRecord& r,
                                                                                const ShellStatement& st) {
    std::vector<std::pair<std::string_view, bool>> out;
    if (st.opens != kNoIndex) return std::nullopt;
    for (const std::uint32_t w : r.words_of(st)) {
        const ShellWord& word = r.words[w];
        if (word.role != WordRole::Assignment) return std::nullopt;
        const auto assignment = r.assignment_of(word);
        if (assignment->index || assignment->append) return std::nullopt;
        out.emplace_back(assignment->name, is_literal_value(r, word));
    }
    if (out.empty()) return std::nullopt;
    return out;
}

// Each proof reads the whole text for the name: the texts read for the
// proofs of one command are bounded (past the bound no value is proven),
// so that a command of many such uses stays linear.
constexpr std::size_t kProofTextsRead = 64;
thread_local std::size_t proof_texts_read = 0;

// True when every place the name stands in the text is the assignment at
// `assigned` or a reference $NAME or ${NAME}.
bool only_referenced(std::string_view text, std::string_view name, std::size_t assigned) {
    if (++proof_texts_read > kProofTextsRead) return false;
    for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
        const std::size_t end = at + name.size();
        if ((at > 0 && is_name_char(text[at - 1])) || (end < text.size() && is_name_char(text[end]))) continue;
        if (at == assigned) continue;
        if (at > 0 && text[at - 1] == '$') continue;
        if (at > 1 && text[at - 1] == '{' && text[at - 2] == '$' && end < text.size() && text[end] == '}') continue;
        return false;
    }
    return true;
}

// True when xargs or parallel, the program of `argv`, run a shell named as
// written whose -c body is what they read: the input itself, or a
// placeholder standing as the whole body.
bool makes_bodies_of_input(const Words& argv) {
    if (!program_does(normalize_program_name(argv.front()), kAddsInput)) return false;
    const Words words = without_redirections(argv);
    for (const auto& started : commands_started(words)) {
        if (!started.reads_input) continue;
        const Words command = command_argv(words, started);
        if (command.empty() || command.front().find_first_of("$`") != std::string::npos ||
            !is_shell_program(normalize_program_name(command.front())))
            continue;
        for (std::size_t i = 1; i < command.size(); ++i) {
            if (!is_body_option(command[i])) continue;
            const std::size_t body = shell_operand(command, i + 1);
            if (body >= command.size()) return true;
            const std::string& b = command[body];
            if (b == started.placeholder || (started.parallel && b == "{}")) return true;
            break;
        }
    }
    return false;
}

std::string download_refusal(std::string_view who, std::string_view command) {
    return "`" + std::string(who) + "` is blocked: the script it runs is downloaded by `" + shown_command(command) +
           "`, and the hook cannot read it from the command. Download the script to a file first, read it, then "
           "run that file.";
}

}  // namespace

ScriptSource word_source(std::string_view w) {
    std::size_t i = 0;
    bool quoted = false;
    while (i < w.size()) {
        if (w[i] == '"') {
            quoted = !quoted;
            ++i;
        } else if (quoted && (w[i] == ' ' || w[i] == '\t' || w[i] == '\n')) {
            ++i;
        } else {
            break;
        }
    }
    if (i >= w.size()) return {};
    const char c = w[i];
    const char n = i + 1 < w.size() ? w[i + 1] : '\0';
    if (c == '`') {
        const std::size_t close = w.find('`', i + 1);
        return {ScriptSource::Kind::Output, std::string(w.substr(i + 1, close == std::string_view::npos
                                                                               ? std::string_view::npos
                                                                               : close - i - 1))};
    }
    if (!quoted && (c == '<' || c == '>') && n == '(')
        return {ScriptSource::Kind::Process, std::string(parenthesised(w, i + 1))};
    if (c != '$') return {};
    if (n == '(') {
        if (i + 2 < w.size() && w[i + 2] == '(') return {};  // arithmetic: digits
        return {ScriptSource::Kind::Output, std::string(parenthesised(w, i + 1))};
    }
    // A parameter is the text only when the word is made of it: one that
    // a literal follows ("$DIR/run.sh") is judged as written, its value an
    // operand.
    std::size_t end = i + 1;
    if (n == '{') {
        const std::size_t close = w.find('}', i + 2);
        end = close == std::string_view::npos ? w.size() : close + 1;
    } else if (is_name_start_char(n)) {
        while (end < w.size() && is_name_char(w[end])) ++end;
    } else if (n != '\0' && is_special_parameter(n)) {
        end = i + 2;
    } else {
        return {};
    }
    if (w.find_first_not_of('"', end) != std::string_view::npos) return {};
    return {ScriptSource::Kind::Variable, std::string(w.substr(i + 1, end - i - 1))};
}

std::optional<std::string_view> plain_variable(const ScriptSource& source) {
    if (source.kind != ScriptSource::Kind::Variable) return std::nullopt;
    std::string_view name = source.inner;
    if (name.starts_with('{') && name.ends_with('}')) name = name.substr(1, name.size() - 2);
    if (!is_shell_name(name)) return std::nullopt;
    return name;
}

void start_script_proofs() { proof_texts_read = 0; }

std::optional<std::string> proven_literal(const ShellRecord& r, std::uint32_t use, std::string_view name) {
    if (use >= r.statements.size() || !is_shell_name(name)) return std::nullopt;
    const ShellStatement& used = r.statements[use];
    const auto in_scope = r.statements_in(used.scope);
    // The statements of a scope stand in text order.
    const auto at = std::partition_point(in_scope.begin(), in_scope.end(),
                                         [&](std::uint32_t i) { return r.statements[i].begin < used.begin; });
    if (at == in_scope.end() || *at != use) return std::nullopt;
    // Back from the use over assignments of other names, each of which
    // surely runs, to the one of this name.
    for (auto it = at; it != in_scope.begin();) {
        const ShellStatement& st = r.statements[*--it];
        const auto assignments = pure_assignments(r, st);
        if (!assignments) return std::nullopt;
        const bool surely = (st.connector == Connector::Start || st.connector == Connector::Sequence) &&
                            (st.followed_by == Connector::Start || st.followed_by == Connector::Sequence ||
                             st.followed_by == Connector::And);
        if (!surely) return std::nullopt;
        const auto words = r.words_of(st);
        for (std::size_t k = words.size(); k-- > 0;) {
            if (assignments->at(k).first != name) continue;
            if (!assignments->at(k).second) return std::nullopt;
            const ShellWord& word = r.words[words[k]];
            if (!only_referenced(r.text, name, word.begin)) return std::nullopt;
            const std::string_view text = r.value_of(word);
            return std::string(text.substr(text.find('=') + 1));
        }
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> known_output(const ShellRecord& record) {
    if (record.fault || record.statements.size() != 1) return std::nullopt;
    const ShellStatement& st = record.statements.front();
    const std::vector<PosixWord> words = posix_words(record, st);
    for (const PosixWord& w : words)
        if (w.kind == PosixWord::Kind::Word && !w.single_quoted && w.text.find_first_of("$`") != std::string::npos)
            return std::nullopt;
    const Words argv = posix_argv(record.text_of(st), words);
    if (argv.empty()) return std::nullopt;
    bool exact = true;
    if (auto printed = printed_text(argv, &exact)) {
        if (!exact) return std::nullopt;
        return std::vector<std::string>{std::move(*printed)};
    }
    // cat of its own heredoc or here-string, no file.
    if (normalize_program_name(argv.front()) != "cat" || without_redirections(argv).size() != 1) return std::nullopt;
    std::vector<std::string> out;
    for (auto& printed : texts_printed_by(record)) {
        if (printed.outer_expanded && printed.text.find_first_of("$`") != std::string::npos) return std::nullopt;
        out.push_back(std::move(printed.text));
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::array<std::string_view, 2> own_stage_text(const ShellRecord& record, const ShellStatement& stage) {
    if (stage.opens == kNoIndex) return {record.text_of(stage), std::string_view()};
    const Scope& inside = record.scopes[stage.opens];
    const std::size_t cut = std::clamp<std::size_t>(inside.begin, stage.begin, stage.end);
    const std::size_t rest = std::clamp<std::size_t>(inside.end, cut, stage.end);
    return {record.view(stage.begin, cut), record.view(rest, stage.end)};
}

std::optional<UnreadStream> unread_fed_script(const ShellRecord& record) {
    const std::string_view text = record.text;
    if (text.find('|') == std::string_view::npos && text.find('<') == std::string_view::npos) return std::nullopt;
    for (const auto [p, stages] : record.pipelines()) {
        if (stages.empty() ||
            record.scopes[record.statements[stages.front()].scope].substitutions > kMaxSubstitutionLevels)
            continue;
        for (std::size_t k = 0; k < stages.size(); ++k) {
            const ShellStatement& st = record.statements[stages[k]];
            const std::string_view stage = record.text_of(st);
            // A shell's name, or source, must stand in it (a cheap look).
            const auto names_one = [](std::string_view own) {
                return own.find("sh") != std::string_view::npos || own.find("source") != std::string_view::npos ||
                       own.find('.') != std::string_view::npos || own.find('$') != std::string_view::npos;
            };
            const auto own = own_stage_text(record, st);
            if (!names_one(own[0]) && !names_one(own[1])) continue;
            const std::vector<PosixWord> words = posix_words(record, st);
            Words argv = posix_argv(stage, words);
            if (argv.empty()) argv = posix_command_words(stage, words);
            if (argv.empty() || argv.front().find_first_of("$`") != std::string::npos) continue;
            // The program reads it: a shell, or source, that reads its
            // standard input (a shell's name among another program's words
            // may be a word it only reads, as in `grep sh`), or xargs or
            // parallel making what they read a shell's -c body.
            const std::string reader = normalize_program_name(argv.front());
            const bool reads = (is_shell_program(reader) || argv.front() == "source" || argv.front() == ".")
                                   ? reads_script_from_stdin(argv)
                                   : makes_bodies_of_input(argv);
            if (!reads) continue;
            // Its own input: a redirection from a file or a process
            // substitution, a heredoc, a here-string.
            bool own_input = false;
            for (std::size_t w = 0; w < words.size(); ++w) {
                if (words[w].kind != PosixWord::Kind::Word) continue;
                // An input operator as written (a quoted "<" is text).
                const std::string_view t = stage.substr(words[w].begin, words[w].end - words[w].begin);
                std::size_t op = 0;
                while (op < t.size() && t[op] >= '0' && t[op] <= '9') ++op;
                if (op >= t.size() || t[op] != '<' || (op + 1 < t.size() && t[op + 1] == '(')) continue;
                const bool here_string = t.compare(op, 3, "<<<") == 0;
                if (!here_string && t.compare(op, 2, "<<") == 0) {
                    own_input = true;  // a heredoc, judged as a fed script
                    continue;
                }
                if (t.compare(op, 2, "<&") == 0 || t.compare(op, 2, "<>") == 0) {
                    own_input = true;
                    continue;
                }
                const std::size_t skip = here_string ? 3 : 1;
                const PosixWord* target = nullptr;
                std::string_view written;
                if (t.size() > op + skip) {
                    target = &words[w];
                    written = t.substr(op + skip);
                } else if (w + 1 < words.size()) {
                    target = &words[w + 1];
                    written = stage.substr(target->begin, target->end - target->begin);
                }
                if (!target) continue;
                own_input = true;
                const ScriptSource source = word_source(written);
                // A file is read as written; a here-string's text or a
                // process substitution's output is the script.
                if (source.kind == ScriptSource::Kind::Process || (here_string && source.kind != ScriptSource::Kind::Written))
                    return UnreadStream{reader, source};
            }
            // A line of a heredoc body it reads (its own, or one a stage
            // before it passes on) that the outer shell begins with a
            // program's output.
            for (const HeredocOperator& op : record.operators) {
                if (op.pipeline != p || op.stage > k || !op.body) continue;
                const HeredocBody& body = record.bodies[*op.body];
                if (body.quoted_delimiter) continue;
                std::string_view lines = text.substr(body.begin, body.content_end - body.begin);
                while (!lines.empty()) {
                    const std::size_t nl = lines.find('\n');
                    const std::string_view line = trim_ws(lines.substr(0, nl));
                    lines = nl == std::string_view::npos ? std::string_view() : lines.substr(nl + 1);
                    const ScriptSource source = word_source(line);
                    if (source.kind == ScriptSource::Kind::Output || source.kind == ScriptSource::Kind::Process)
                        return UnreadStream{reader, source};
                }
            }
            if (own_input || k == 0) continue;
            // What the stage before it writes.
            const ShellStatement& before = record.statements[stages[k - 1]];
            const std::string_view before_text = record.text_of(before);
            const std::vector<PosixWord> before_words = posix_words(record, before);
            const Words printer = posix_argv(before_text, before_words);
            bool exact = true;
            if (before.opens == kNoIndex && printer.empty()) continue;  // assignments only: nothing
            if (before.opens == kNoIndex && printed_text(printer, &exact) && exact) {
                // What echo or printf prints is the script: a word of it
                // made by a substitution, or of a variable the command does
                // not set to one literal text, is text the hook cannot read.
                for (std::size_t w = 1; w < before_words.size(); ++w) {
                    if (before_words[w].kind != PosixWord::Kind::Word) continue;
                    const ScriptSource source = word_source(
                        before_text.substr(before_words[w].begin, before_words[w].end - before_words[w].begin));
                    if (source.kind == ScriptSource::Kind::Written) continue;
                    if (const auto name = plain_variable(source); name && proven_literal(record, stages[k - 1], *name))
                        continue;
                    return UnreadStream{reader, source};
                }
                continue;
            }
            if (before.opens == kNoIndex && normalize_program_name(printer.front()) == "cat") {
                // cat of files (a script file, read as a script operand is),
                // or of its own heredoc or here-string.
                const Words operands = without_redirections(printer);
                bool files = operands.size() > 1;
                for (std::size_t i = 1; i < operands.size(); ++i)
                    if (operands[i] == "-" || operands[i].starts_with("<(")) files = false;
                bool fed = false;
                for (const auto& w : before_words) {
                    if (w.kind != PosixWord::Kind::Word) continue;
                    // A heredoc or here-string operator as written.
                    const std::string_view t = before_text.substr(w.begin, w.end - w.begin);
                    const std::size_t op = std::min(t.find_first_not_of("0123456789"), t.size());
                    if (t.substr(op).starts_with("<<")) fed = true;
                }
                if (files || fed) continue;
            }
            // Every stage before it, as written.
            std::string command;
            for (std::size_t j = 0; j < k; ++j)
                command += (j ? " | " : "") + std::string(record.text_of(record.statements[stages[j]]));
            return UnreadStream{reader, {ScriptSource::Kind::Output, command}};
        }
    }
    return std::nullopt;
}

std::string unread_script_refusal(std::string_view who, const ScriptSource& source) {
    const std::string runs = "`" + std::string(who) + "` is blocked: the script it runs is ";
    switch (source.kind) {
        case ScriptSource::Kind::Written: break;
        case ScriptSource::Kind::Output:
        case ScriptSource::Kind::Process: {
            if (is_download(source.inner)) return download_refusal(who, source.inner);
            const std::string command = shown_command(source.inner);
            return runs + "what `" + command +
                   "` prints, and the hook cannot read it from the command. Run `" + command +
                   "` on its own first, read what it prints, then run the commands you mean to run as they are "
                   "written.";
        }
        case ScriptSource::Kind::Variable:
            return runs + "the value of `$" + source.inner +
                   "`, which the command does not set to one literal text, so the hook cannot read it. Write the "
                   "script itself in the command instead.";
    }
    return runs + "text the hook cannot read.";
}

namespace {

std::string history_list_refusal(std::string_view spelled) {
    return "`" + std::string(spelled) +
           "` is blocked: with the history list on, the shell can run earlier text again or expand `!` words from "
           "it, which the hook never reads. Leave history off and write out each command instead.";
}

// True when the options of words[from...], as the row of `key` reads
// them, turn set's option `name` on: -o NAME in any cluster (+o turns it
// off; the last one standing wins).
bool turns_on(const Words& argv, std::string_view key, std::string_view name) {
    bool on = false;
    for (const OptionRead& o : options_of(argv, 1, program_named(key)->grammar).options)
        if (o.letter == 'o' && o.value == name) on = o.sign == '-';
    return on;
}

}  // namespace

std::optional<std::string> history_refusal(const std::vector<std::string>& words, std::string_view key) {
    // Only these programs are read: no other statement's words are copied.
    if (key != "fc" && key != "history" && key != "set" && key != "shopt" && !is_shell_program(key))
        return std::nullopt;
    // The program word stays whatever it is.
    const Words argv = without_redirections(words);
    if (argv.empty()) return std::nullopt;
    if (key == "fc")
        return std::string("`fc` is blocked: it runs commands again from the shell's history, text the hook never "
                           "read. Write out the command you mean to run instead.");
    if (key == "history") {
        // Its options up to its first operand, as its row reads them (one
        // it does not know read as a flag); the values among them too.
        const Program& row = *program_named(key);
        const auto operand = first_operand(argv, 1, row.grammar, {}, true);
        const std::size_t end = operand ? operand->word : argv.size();
        for (std::size_t i = 1; i < end; ++i) {
            const std::string& w = argv[i];
            if (w.size() < 2 || w[0] != '-' || w[1] == '-') continue;
            for (std::size_t k = 1; k < w.size(); ++k) {
                const char letter[] = {'-', w[k]};
                if (!lists(row.running_options, std::string_view(letter, 2))) continue;
                return "`history -" + std::string(1, w[k]) +
                       "` is blocked: it puts text into the shell's history, which `fc` or a `!` word can then run "
                       "without the hook reading it. Write out the command you mean to run instead.";
            }
        }
        return std::nullopt;
    }
    if (key == "set" && turns_on(argv, key, "history")) return history_list_refusal("set -o history");
    if (key == "shopt") {
        // shopt -s -o history; -s beside -u sets nothing.
        const OptionsRead read = options_of(argv, 1, program_named(key)->grammar);
        if (read.has('o') && read.has('s') && !read.has('u') &&
            std::find(argv.begin() + static_cast<std::ptrdiff_t>(read.operand), argv.end(), "history") != argv.end())
            return history_list_refusal("shopt -o -s history");
        return std::nullopt;
    }
    if (is_shell_program(key)) {
        if (turns_on(argv, "sh", "history")) return history_list_refusal(std::string(key) + " -o history");
        // An interactive shell keeps a history list and expands `!` words
        // in the lines it reads from its input.
        const bool interactive = options_of(argv, 1, program_named("sh")->grammar).has('i', '-');
        if (interactive && reads_script_from_stdin(argv))
            return "`" + std::string(key) +
                   " -i` is blocked: an interactive shell keeps a history list and expands `!` words in the lines it "
                   "reads, which the hook never reads that way. Run the script without -i instead.";
    }
    return std::nullopt;
}

}  // namespace quor::rules
