#include "guards/removal_commands.hpp"
#include "programs/wrappers.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "guards/mentions.hpp"
#include "guards/removal_operands.hpp"
#include "guards/removal_prover.hpp"
#include "rules/fed_scripts.hpp"
#include "rules/rule_pattern.hpp"
#include "shell/text.hpp"
#include "programs/data_words.hpp"
#include "programs/started_commands.hpp"
#include "programs/table.hpp"

namespace quor::guards {

namespace {

const char* const kWrappedRemoval = "a nested or wrapped removal command cannot be proven safely";
const char* const kPlaceholderInOperand =
    "a removal operand holds a placeholder that xargs, find or parallel fills in with what it reads";

bool is_removal_key(const std::string& key) { return key == "rm" || key == "rmdir"; }

std::string_view key_of(const ProofWord& word) { return word.key(); }

RemovalClass removal_at(const std::vector<ProofWord>& words, std::size_t at) {
    return removal_of(words, ProgramRun{at, words.size(), std::nullopt});
}

std::vector<std::string> texts_from(const std::vector<ProofWord>& words, std::size_t from) {
    std::vector<std::string> out;
    for (std::size_t i = from; i < words.size(); ++i) out.emplace_back(words[i].text());
    return out;
}

RemovalClass refuse_when_mentioned(const std::vector<std::string>& texts) {
    if (words_contain_removal_with_vars(texts)) return RemovalClass::refused(format_generic_block_message(kWrappedRemoval));
    return RemovalClass::not_removal();
}

// The first non-empty piece of the text cut at each "${IFS}".
std::string_view first_ifs_piece(std::string_view text) {
    std::size_t pos = 0;
    while (true) {
        const std::size_t hit = text.find("${IFS}", pos);
        const std::string_view piece = text.substr(pos, hit == std::string_view::npos ? std::string_view::npos : hit - pos);
        if (!piece.empty() || hit == std::string_view::npos) return piece;
        pos = hit + 6;
    }
}

// `source` or "." of standard input or of a process substitution.
bool is_source_of_stream(const std::vector<ProofWord>& words, std::size_t c) {
    if (words[c].text() != "source" && words[c].text() != ".") return false;
    if (c + 1 >= words.size()) return false;
    const std::string_view operand = words[c + 1].text();
    return operand == "/dev/stdin" || operand == "/dev/fd/0" || operand == "/proc/self/fd/0" ||
           operand.starts_with("<(");
}

// False when no word from `c` on can name xargs, find or parallel (a cheap
// look before their words are read).
bool may_run_operand_commands(const std::vector<ProofWord>& words, std::size_t c) {
    for (std::size_t i = c; i < words.size(); ++i) {
        const std::string_view w = words[i].text();
        if (w.find("xargs") != std::string::npos || w.find("find") != std::string::npos ||
            w.find("parallel") != std::string::npos)
            return true;
    }
    return false;
}

}  // namespace

std::optional<std::size_t> command_word_index(const std::vector<ProofWord>& words) {
    for (std::size_t i = 0; i < words.size(); ++i)
        if (words[i].role == shell::WordRole::Command) return i;
    return std::nullopt;
}

namespace {

// True when the statement runs a shell that reads its commands from
// standard input.
bool reads_script_from_stdin(const StatementWords& read) {
    if (!read.command) return false;
    std::vector<std::string> argv = texts_from(read.words, *read.command);
    return programs::strip_exec_wrappers_in_place(argv) && rules::reads_script_from_stdin(argv);
}

bool stage_from_words(const StatementWords& read, const ProvenValues& values) {
    if (read.words.empty()) return false;
    const std::vector<ProofWord>& words = read.words;
    // (The words' own keys: no list of copies.)
    const auto keys = [&](std::size_t k) { return key_of(words[k]); };
    // Every condition below makes the statement a removal stage on its own,
    // so each is asked where it is cheapest: most in one pass over the
    // words (a long statement's words fill more memory than the caches
    // hold), which notes what the others read: the row each word names, the
    // words that may be options of a row's lists, where find stands, and the
    // rows that remove what an option or their script says.
    std::vector<const programs::Program*> rows(words.size());
    std::vector<std::size_t> options;
    std::vector<std::size_t> finds;
    std::vector<const programs::Program*> removing_otherwise;
    bool names_file_program = false;
    std::size_t named = 0;
    for (std::size_t k = 0; k < words.size(); ++k) {
        const ProofWord& w = words[k];
        const programs::Program* row = programs::program_named(keys(k));
        rows[k] = row;
        if (programs::is_option_word(w.text())) options.push_back(k);
        for (const auto& e : w.expansions()) {
            if (w.name_of(e) == "IFS" && !e.in_double_quotes &&
                programs::is_file_program(shell::normalize_program_name(first_ifs_piece(w.text()))))
                return true;
        }
        if (!row) continue;
        names_file_program = names_file_program || programs::is_file_row(row);
        // A program of the removal table that removes what its words name,
        // wherever it stands among them (past the bound, any of them).
        if (programs::is_removal_row(row) &&
            (++named > kMaxUnfollowedPrograms || removed_by(words, ProgramRun{k, words.size(), std::nullopt})))
            return true;
        if (row->runner == programs::Runner::Find) {
            finds.push_back(k);
        } else if ((row->does & programs::kRemovesOtherwise) &&
                   std::find(removing_otherwise.begin(), removing_otherwise.end(), row) == removing_otherwise.end()) {
            removing_otherwise.push_back(row);
        }
    }
    const auto removes = [&](std::size_t k) { return programs::is_removal_row(rows[k]); };
    // The program the statement runs, behind any wrappers. Where the
    // wrappers' words cannot be followed, any word after them may be it.
    const std::size_t command = read.command.value_or(0);
    std::optional<std::size_t> run = command;
    if (programs::leads_wrappers(keys(command))) run = programs::wrapped_program(texts_from(words, 0), command);
    // A program that runs command lines (runuser -u, xargs, flock, watch)
    // may run any word after it.
    const auto may_run = [&](std::size_t k) {
        if (run ? k == *run : k >= command) return true;
        for (std::size_t j = command; j < k; ++j)
            if (const programs::Program* row = rows[j]; row && row->runner != programs::Runner::None) return true;
        return false;
    };
    // find removes with -delete what it finds, and runs a command of each
    // -exec: read where find is the program run.
    bool find_runs = false;
    for (const std::size_t k : finds) {
        if (!may_run(k)) continue;
        find_runs = true;
        for (const std::size_t i : options)
            if (programs::lists(rows[k]->removing_options, words[i].text())) return true;
        break;
    }
    // xargs, find -exec or parallel giving what they read or find as files
    // a program removes or replaces (read where a word names one).
    if (read.command && names_file_program)
        for (const ProgramRun& run : programs_run(words, *read.command, &read))
            if (fills_in_files(words, run)) return true;
    if (read.command) {
        // The command word behind wrapper programs.
        const ProofWord& w = words[run.value_or(command)];
        // A command word that is dynamic or a glob names no known program.
        if (w.dynamic || w.unmodeled_parameter || w.glob) return true;
        if (!w.expansions().empty()) {
            const auto resolved = substitute_proven_values(w, values);
            if (!resolved || programs::is_file_program(shell::normalize_program_name(*resolved))) return true;
        }
    }
    // The words joined and lower-cased, for the programs that remove by a
    // function name.
    const auto joined = [&] {
        std::string out;
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (i > 0) out.push_back(' ');
            out += words[i].text();
        }
        return ascii_lowercase(out);
    };
    // The programs that remove what an option or their script says (rsync
    // --delete, an interpreter's rmtree), wherever they stand among the
    // words (each such row read once, however many words name it).
    std::string text;
    for (const programs::Program* row : removing_otherwise) {
        for (const std::size_t i : options)
            if (programs::lists(row->removing_options, words[i].text())) return true;
        if (row->removing_words.empty()) continue;
        if (text.empty()) text = joined();
        if (programs::any_name(row->removing_words,
                               [&](std::string_view name) { return text.find(name) != std::string::npos; }))
            return true;
    }
    if (find_runs) {
        const programs::Program* find = programs::program_named("find");
        for (const std::size_t i : options) {
            if (i + 1 == words.size() || !programs::lists(find->command_words, words[i].text())) continue;
            // A program that removes what it names or what its script
            // says.
            const programs::Program* row = rows[i + 1];
            if (removes(i + 1) || (row && !row->removing_words.empty())) return true;
            // A glob may name any of them.
            if (words[i + 1].glob) return true;
        }
    }
    return false;
}

// True when a program that adds what it reads to its command lines (xargs,
// parallel) stands among the words of the statement.
bool adds_read_operands(const StatementWords& read) {
    for (const auto& w : read.words)
        if (programs::program_does(key_of(w), programs::kAddsInput)) return true;
    return false;
}

// True when bash may split the word into several: it holds a substitution
// or an expansion it cannot model, or, outside double quotes, $IFS or a
// variable the text sets to a value that holds a blank or is not known
// ("rm${IFS}-rf${IFS}$X", `C="rm -rf"; $C/x`).
bool may_split(const ProofWord& word, const ProvenValues& values) {
    if (word.dynamic || word.unmodeled_parameter || !word.unknown().empty()) return true;
    for (const auto& e : word.expansions()) {
        if (e.in_double_quotes) continue;
        if (word.name_of(e) == "IFS") return true;
        const auto it = values.find(word.name_of(e));
        if (it == values.end()) continue;
        if (it->second.kind == ProvenValue::Kind::Dynamic || it->second.kind == ProvenValue::Kind::DerivedPath ||
            it->second.literal.find_first_of(" \t\n") != std::string::npos)
            return true;
    }
    return false;
}

// The program word's own path is no operand of anything: the statement's
// text and words are read without it, unless it may split into words that
// are operands.
bool is_unprovable(const ProofStatement& statement, const StatementWords& read, const ProvenValues& values) {
    std::string_view text = statement.text;
    std::string blanked;
    if (read.command && !may_split(read.words[*read.command], values)) {
        const ProofWord& program = read.words[*read.command];
        if (program.begin >= statement.offset && program.end <= statement.offset + text.size() &&
            program.begin < program.end) {
            blanked = statement.text;
            const std::size_t length = program.end - program.begin;
            blanked.replace(program.begin - statement.offset, length, length, ' ');
            text = blanked;
        }
    }
    if (has_variable_expansion(text)) return true;
    for (std::size_t i = 0; i < read.words.size(); ++i)
        if ((blanked.empty() || i != *read.command) && check_removal_operand(read.words[i], values)) return true;
    return false;
}

}  // namespace

programs::ProgramWord program_word(const ProofWord& word) {
    programs::ProgramWord out;
    const std::string_view t = word.text();
    out.text = t;
    std::size_t literal = std::min(t.size(), t.find_first_of("$`"));
    for (const auto& e : word.expansions()) literal = std::min<std::size_t>(literal, e.word_start);
    for (const auto& span : word.unknown()) literal = std::min<std::size_t>(literal, span.first);
    if (word.glob) literal = std::min(literal, t.find_first_of("*?["));
    out.literal = static_cast<std::uint32_t>(literal);
    const std::size_t lead = leading_expansions_end(word);
    const bool glob_first = word.glob && !t.empty() && (t[0] == '*' || t[0] == '?' || t[0] == '[');
    out.unread = word.brace_expansion || glob_first || (lead > 0 && (lead >= t.size() || t[lead] == '-'));
    out.redirection = word.redirection;
    return out;
}

std::vector<programs::ProgramWord> program_words(const std::vector<ProofWord>& words, const ProgramRun& run) {
    std::vector<programs::ProgramWord> out;
    out.reserve(run.end - run.program + 1);
    for (std::size_t i = run.program; i < run.end && i < words.size(); ++i) out.push_back(program_word(words[i]));
    return out;
}

namespace {

// Adds the run of the program at words[at], its words ending at `end`: the
// program itself, or the one behind the wrappers it leads.
void add_run(const std::vector<ProofWord>& words, std::size_t at, std::size_t end,
             const std::optional<programs::StartedCommand>& started, std::vector<ProgramRun>& out) {
    if (at >= end) return;
    if (!programs::is_exec_wrapper(key_of(words[at]))) {
        out.push_back({at, end, started});
        return;
    }
    std::vector<std::string> all;
    for (std::size_t i = at; i < end; ++i) all.emplace_back(words[i].text());
    if (const auto unwrapped = programs::strip_exec_wrappers(all)) {
        if (unwrapped->empty()) return;
        if (const auto p = match_word_sequence(all, *unwrapped)) {
            out.push_back({at + *p, end, started});
            return;
        }
    }
    // Options the look-through cannot follow: each word after the wrapper
    // that names a program of the tables may be the one it runs.
    std::size_t named = 0;
    for (std::size_t i = at + 1; i < end && named < kMaxUnfollowedPrograms; ++i)
        if (programs::is_file_program(key_of(words[i]))) {
            out.push_back({i, end, started});
            ++named;
        }
}

// True when the runner adds what it reads after the command's words.
bool appends_input(const std::vector<ProofWord>& words, const ProgramRun& run) {
    if (!run.started || !run.started->reads_input) return false;
    const programs::StartedCommand& s = *run.started;
    if (!s.parallel) return s.placeholder.empty();
    for (std::size_t i = run.program; i < run.end && i < words.size(); ++i)
        if (words[i].text() == s.placeholder || programs::holds_placeholder_in_part(words[i].text(), s)) return false;
    return true;
}

using RunWords = std::span<const programs::ProgramWord>;

// The files `read` finds in the words of a run, given the program's key.
template <typename FileReader>
std::optional<std::vector<programs::NamedFile>> files_of_run(const std::vector<ProofWord>& words, const ProgramRun& run,
                                                         FileReader read,
                                                         std::span<const programs::ProgramWord> all = {}) {
    // The run's words: a view of the statement's where the caller made them.
    std::vector<programs::ProgramWord> own;
    std::span<const programs::ProgramWord> viewed;
    if (all.size() == words.size() && run.program < words.size()) {
        viewed = all.subspan(run.program, std::min(run.end, words.size()) - run.program);
    } else {
        own = program_words(words, run);
        viewed = own;
    }
    // The program's key, as its word holds it.
    const auto key =
        run.program < words.size() ? std::optional(words[run.program].key()) : std::optional<std::string_view>();
    auto files = read(viewed, key);
    if (appends_input(words, run)) {
        if (own.empty()) own.assign(viewed.begin(), viewed.end());
        // What the runner reads, as a word of its own.
        own.push_back(programs::ProgramWord{"", 0, false, false});
        if (auto more = read(own, key)) {
            if (!files) files.emplace();
            const auto order = [](const programs::NamedFile& a, const programs::NamedFile& b) {
                return std::pair(a.word, a.offset) < std::pair(b.word, b.offset);
            };
            std::erase_if(*more, [&](const programs::NamedFile& f) { return f.word + 1 >= own.size(); });
            files->insert(files->end(), more->begin(), more->end());
            std::sort(files->begin(), files->end(), order);
            files->erase(std::unique(files->begin(), files->end()), files->end());
        }
    }
    if (files)
        for (programs::NamedFile& f : *files) f.word += run.program;
    return files;
}

// Where the words of a command that a runner starts end: a find -exec
// command at its ";" or "+"; xargs and parallel give it the rest of the words
// (parallel's operands after ":::"). `kept` places the words the runners were
// read from among the statement's words from `c`.
std::size_t started_end(const std::vector<ProofWord>& words, std::size_t c, const std::vector<std::size_t>& kept,
                        const programs::StartedCommand& started) {
    return started.program == "find" ? c + kept[started.first + started.count - 1] + 1 : words.size();
}

// The commands the runners among the statement's words from `c` start
// (xargs, find -exec, parallel, wherever they stand), each where its
// program word stands and where its words end; none when no word may be
// such a runner.
std::vector<ProgramRun> started_runs(const std::vector<ProofWord>& words, std::size_t c) {
    std::vector<ProgramRun> out;
    if (!may_run_operand_commands(words, c)) return out;
    // The words' texts, read where the words hold them.
    std::vector<std::string_view> from_c;
    from_c.reserve(words.size() - c);
    for (std::size_t k = c; k < words.size(); ++k) from_c.push_back(words[k].text());
    const programs::PointedWords texts(std::move(from_c));
    // The words less their redirections, and where each stands.
    const std::vector<std::size_t> kept = programs::kept_without_redirections(texts);
    std::optional<programs::PointedWords> less;
    if (kept.size() != texts.size()) {
        std::vector<std::string_view> kept_texts;
        kept_texts.reserve(kept.size());
        for (const std::size_t k : kept) kept_texts.push_back(words[c + k].text());
        less.emplace(std::move(kept_texts));
    }
    for (const auto& started : programs::commands_started(less ? *less : texts)) {
        if (started.kind != programs::StartedCommand::Kind::Command || started.first == 0) continue;
        out.push_back({c + kept[started.first], started_end(words, c, kept, started), started});
    }
    return out;
}

// The started runs of the words from `c` on: those `read` holds when the
// words are its words from its command word on, else read here into `own`.
const std::vector<ProgramRun>& runs_started(const std::vector<ProofWord>& words, std::size_t c,
                                            const StatementWords* read, std::vector<ProgramRun>& own) {
    if (read && &read->words.list() == &words && read->command == c) {
        if (!read->started) read->started = started_runs(words, c);
        return *read->started;
    }
    own = started_runs(words, c);
    return own;
}

}  // namespace

std::vector<ProgramRun> programs_run(const std::vector<ProofWord>& words, std::size_t c, const StatementWords* read) {
    std::vector<ProgramRun> out;
    if (c >= words.size()) return out;
    add_run(words, c, words.size(), std::nullopt, out);
    std::vector<ProgramRun> own;
    for (const ProgramRun& run : runs_started(words, c, read, own)) add_run(words, run.program, run.end, run.started, out);
    return out;
}

RemovalClass removal_of(const std::vector<ProofWord>& words, const ProgramRun& run) {
    const auto removed = removed_by(words, run);
    if (!removed) return RemovalClass::not_removal();
    std::vector<std::size_t> operands;
    for (const programs::NamedFile& f : *removed) operands.push_back(f.word);
    return RemovalClass::removal(run.program, std::move(operands));
}

std::optional<std::vector<programs::NamedFile>> removed_by(const std::vector<ProofWord>& words, const ProgramRun& run) {
    return files_of_run(words, run, [](RunWords own, std::optional<std::string_view> key) {
        return programs::removed_files(own, key);
    });
}

std::optional<std::vector<programs::NamedFile>> replaced_by(const std::vector<ProofWord>& words, const ProgramRun& run,
                                                        programs::OptionOrder order,
                                                        std::span<const programs::ProgramWord> all) {
    return files_of_run(words, run, [order](RunWords own, std::optional<std::string_view> key) {
        return programs::replaced_files(own, order, key);
    }, all);
}

bool fills_in_files(const std::vector<ProofWord>& words, const ProgramRun& run) {
    if (!run.started) return false;
    const programs::StartedCommand& s = *run.started;
    const auto filled = [&](const std::optional<std::vector<programs::NamedFile>>& files) {
        if (!files) return false;
        for (const programs::NamedFile& f : *files) {
            const std::string_view text = words[f.word].text().substr(f.offset);
            if (text == s.placeholder || programs::holds_placeholder_in_part(text, s)) return true;
        }
        return false;
    };
    if (filled(removed_by(words, run)) || filled(replaced_by(words, run))) return true;
    // What the runner appends, read as a word of its own after the others.
    if (!appends_input(words, run)) return false;
    std::vector<programs::ProgramWord> own = program_words(words, run);
    own.push_back(programs::ProgramWord{"", 0, false, false});
    const auto names_appended = [&](const std::optional<std::vector<programs::NamedFile>>& files) {
        if (!files) return false;
        for (const programs::NamedFile& f : *files)
            if (f.word + 1 == own.size()) return true;
        return false;
    };
    return names_appended(programs::removed_files(own)) || names_appended(programs::replaced_files(own));
}

bool runs_no_named_program(const shell::ShellRecord& record, std::uint32_t statement,
                           const std::vector<ProofWord>& words, std::optional<std::size_t> command_index) {
    if (!command_index || *command_index >= words.size() || statement >= record.statements.size()) return false;
    // What it prints may be run: piped to another program, or the output of
    // a substitution, or of a subshell or group whose output may be.
    const shell::ShellStatement& st = record.statements[statement];
    if (st.connector == shell::Connector::Pipe || st.followed_by == shell::Connector::Pipe) return false;
    if (st.scope >= record.scopes.size() || record.scopes[st.scope].kind != shell::ScopeKind::Top) return false;
    if (std::any_of(record.scopes.begin(), record.scopes.end(),
                    [](const shell::Scope& s) { return s.kind == shell::ScopeKind::FunctionBody; }))
        return false;
    // The words are gathered only where their program may be one whose
    // words are data.
    std::size_t first = *command_index;
    while (first < words.size() && words[first].redirection) ++first;
    if (first == words.size() ||
        !programs::may_run_no_named_program(shell::normalize_program_name(words[first].text())))
        return false;
    std::vector<std::string> own;
    for (std::size_t i = first; i < words.size(); ++i)
        if (!words[i].redirection) own.emplace_back(words[i].text());
    return programs::never_runs_named_programs(own);
}

std::optional<std::size_t> match_word_sequence(const std::vector<std::string>& words,
                                               const std::vector<std::string>& sequence) {
    const std::size_t n = sequence.size();
    if (n > words.size()) return std::nullopt;
    for (std::size_t start = 0; start + n <= words.size(); ++start) {
        bool all = true;
        for (std::size_t i = 0; i < n && all; ++i) all = words[start + i] == sequence[i];
        if (all) return start;
    }
    return std::nullopt;
}

bool may_name_removal_program(const ProofWord& word) {
    if (programs::is_removal_program(key_of(word))) return true;
    if (!word.glob) return false;
    std::string_view name = word.text();
    if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    const auto pattern = rules::compile_rule_pattern(name, false);
    if (!pattern) return true;
    for (const programs::Program& row : programs::known_programs())
        if (row.removes != programs::FileReading::None &&
            programs::any_program_name(row, [&](std::string_view name) { return pattern->matches(name); }))
            return true;
    return false;
}

RemovalClass classify_removal_command(const std::vector<ProofWord>& words, std::size_t c, const StatementWords* read) {
    if (c >= words.size()) return RemovalClass::not_removal();
    const std::string_view key = key_of(words[c]);
    if (programs::is_file_program(key)) {
        RemovalClass found = removal_at(words, c);
        if (found.kind == RemovalClass::Kind::Removal) return found;
    }

    if (programs::is_exec_wrapper(key)) {
        const std::vector<std::string> all = texts_from(words, c);
        const auto unwrapped = programs::strip_exec_wrappers(all);
        if (!unwrapped) {
            // A wrapper whose row says another build of it may take an
            // option its grammar does not know: the first word that is no
            // option may be the command.
            if (const auto past = programs::command_past_unknown_options(all, 0)) {
                if (RemovalClass found = classify_removal_command(words, c + *past);
                    found.kind != RemovalClass::Kind::NotRemoval)
                    return found;
                return refuse_when_mentioned(texts_from(words, c + *past));
            }
            return refuse_when_mentioned(all);
        }
        if (unwrapped->empty()) return RemovalClass::not_removal();
        if (programs::is_file_program(shell::normalize_program_name(unwrapped->front()))) {
            const auto p = match_word_sequence(all, *unwrapped);
            if (!p) {
                if (is_removal_key(shell::normalize_program_name(unwrapped->front())))
                    return RemovalClass::refused(format_generic_block_message(kWrappedRemoval));
                return refuse_when_mentioned(*unwrapped);
            }
            if (RemovalClass found = removal_at(words, c + *p);
                found.kind == RemovalClass::Kind::Removal)
                return found;
        }
        return refuse_when_mentioned(*unwrapped);
    }

    // Shells and eval run text as commands; so do source and "." of standard
    // input or of a process substitution.
    if (programs::is_shell_program(key) || key == "eval" || key == "busybox" || is_source_of_stream(words, c))
        return refuse_when_mentioned(texts_from(words, c));
    return operand_removal(words, c, read);
}

RemovalClass operand_removal(const std::vector<ProofWord>& words, std::size_t c, const StatementWords* read) {
    // xargs, find -exec and parallel, wherever they stand among the words,
    // run a command of their operands: a removal there is a removal of this
    // statement, its operands proven as written. What the program reads and
    // adds is a whole operand of its own, unknown as `$X` is; a placeholder
    // inside an operand ("{}/a") leaves the operand unknown in part.
    // The removals find runs: their operands are proven as any removal's;
    // what find removes are the files under its starting points, words
    // before the removal, so the statement stays one the pipeline check
    // reads whole.
    RemovalClass under_find = RemovalClass::not_removal();
    std::vector<ProgramRun> own;
    for (const ProgramRun& run : runs_started(words, c, read, own)) {
        const programs::StartedCommand& started = *run.started;
        const std::size_t index = run.program;
        // Wrappers and shells before the removal are looked through as at
        // the front of a statement; a runner there (xargs xargs rm) was
        // found by this same reading.
        const std::string_view key = key_of(words[index]);
        RemovalClass found = RemovalClass::not_removal();
        if (programs::is_file_program(key)) {
            found = removal_of(words, run);
        } else if (programs::is_exec_wrapper(key) || programs::is_shell_program(key) || key == "eval" || key == "busybox") {
            found = classify_removal_command(words, index);
        }
        if (found.kind == RemovalClass::Kind::NotRemoval) continue;
        if (found.kind == RemovalClass::Kind::Removal) {
            for (const std::size_t i : found.operands)
                if (programs::holds_placeholder_in_part(words[i].text(), started))
                    return RemovalClass::refused(format_generic_block_message(kPlaceholderInOperand));
            if (started.program == "find") {
                if (under_find.kind == RemovalClass::Kind::NotRemoval) {
                    under_find = std::move(found);
                    under_find.read_whole = true;
                } else {
                    under_find.operands.insert(under_find.operands.end(), found.operands.begin(), found.operands.end());
                }
                continue;
            }
            if (under_find.kind == RemovalClass::Kind::Removal)
                found.operands.insert(found.operands.end(), under_find.operands.begin(), under_find.operands.end());
        }
        return found;
    }
    return under_find;
}

StatementWords read_statement_words(const shell::ShellRecord& record, const ProofStatement& statement) {
    StatementWords read;
    read.words = proof_words(record, record.statements[statement.index]);
    if (!read.words.empty()) read.command = command_word_index(read.words);
    return read;
}

GuardText::GuardText(std::string_view command)
    : GuardText(command, std::make_shared<const shell::ShellRecord>(shell::read_shell_record(command))) {}

GuardText::GuardText(std::string_view command, std::shared_ptr<const shell::ShellRecord> read)
    : written(command), held_(std::move(read)), record(*held_), masked(record.masked_text(shell::runs_command)) {}

GuardText::GuardText(std::string_view command, const shell::ShellRecord& read)
    : written(command), record(read), masked(record.masked_text(shell::runs_command)) {}

StatementReading::StatementReading(const GuardText& text, std::uint32_t scope) : text_(text), scope_(scope) {
    const shell::ShellRecord& r = text.record;
    statements_.reserve(r.statements_in(scope).size());
    for (const std::uint32_t i : r.statements_in(scope)) {
        const shell::ShellStatement& st = r.statements[i];
        statements_.push_back(ProofStatement{std::string_view(text.masked).substr(st.begin, st.end - st.begin),
                                             st.begin, st.connector, st.followed_by, i});
    }
}

std::string_view StatementReading::text() const {
    const shell::Scope& scope = text_.record.scopes[scope_];
    return std::string_view(text_.masked).substr(scope.begin, scope.end - scope.begin);
}

const StatementWords& StatementReading::words(std::size_t i) {
    for (std::size_t k = 0; k < kKeptStatements; ++k)
        if (kept_[k] && kept_index_[k] == i) return *kept_[k];
    const std::size_t slot = next_slot_;
    next_slot_ = (next_slot_ + 1) % kKeptStatements;
    kept_[slot].reset();
    kept_[slot] = read_statement_words(text_.record, statements_[i]);
    kept_index_[slot] = i;
    return *kept_[slot];
}

bool is_removal_stage(const ProofStatement& statement, const StatementWords& read, const ProvenValues& values) {
    if (stage_from_words(read, values)) return true;
    return mentions_rm_word(ascii_lowercase(statement.text));
}

std::optional<std::string> check_pipeline_stages(const std::vector<ProofStatement>& statements,
                                                 StatementReading& reading, const ProvenValues& values,
                                                 const std::set<std::size_t>& proven) {
    std::size_t begin = 0;
    while (begin < statements.size()) {
        std::size_t end = begin + 1;
        while (end < statements.size() && statements[end].connector == StatementConnector::Pipe) ++end;
        // A shell reading its script from the pipe runs what the stages
        // before it print: a removal with a variable path among their words
        // cannot be proven.
        if (end - begin > 1) {
            for (std::size_t i = begin + 1; i < end; ++i) {
                if (!reads_script_from_stdin(reading.words(i))) continue;
                for (std::size_t k = begin; k < i; ++k) {
                    if (words_contain_removal_with_vars(texts_from(reading.words(k).words, 0)))
                        return format_generic_block_message(kWrappedRemoval);
                }
                break;
            }
        }
        bool removal = false;
        for (std::size_t i = begin; i < end && !removal; ++i) {
            if (!proven.contains(statements[i].offset)) {
                const StatementWords& read = reading.words(i);
                removal = !runs_no_named_program(reading.source().record, static_cast<std::uint32_t>(statements[i].index),
                                                 read.words, read.command) &&
                          is_removal_stage(statements[i], read, values);
            } else if (end - begin > 1) {
                // xargs and parallel add what the pipe brings as operands of
                // a removal proven without them.
                removal = adds_read_operands(reading.words(i));
            }
        }
        if (removal) {
            for (std::size_t i = begin; i < end; ++i) {
                if (proven.contains(statements[i].offset)) continue;
                if (is_unprovable(statements[i], reading.words(i), values))
                    return format_generic_block_message(
                        "a removal shares a pipeline with a `$VAR/` path that could not be proven safe");
            }
        }
        begin = end;
    }
    return std::nullopt;
}

}  // namespace quor::guards
