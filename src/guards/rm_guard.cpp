#include "guards/rm_guard.hpp"
#include "rules/removal_only.hpp"

#include <algorithm>
#include <set>

#include "base/text.hpp"
#include "guards/folder_walk.hpp"
#include "guards/removal_prover.hpp"
#include "rules/evaluator.hpp"
#include "guards/mentions.hpp"
#include "guards/removal_operands.hpp"
#include "rules/fed_scripts.hpp"
#include "programs/file_operands.hpp"
#include "shell/posix_words.hpp"
#include "shell/lexer.hpp"
#include "shell/record_cache.hpp"
#include "rules/shell_nested.hpp"
#include "shell/text.hpp"

namespace quor::guards {

namespace {

// Scripts inside scripts are followed this deep.
constexpr unsigned kMaxScriptDepth = 8;

// The programs of a statement are read this many substitutions deep; each
// level's words hold the text of the levels inside it, so reading every
// level of a deep nest would cost the square of its length. Deeper text is
// refused whole.
constexpr unsigned kMaxProgramDepth = 8;

// The statement of `scope` whose text holds `pos`; kNoIndex when none does.
std::uint32_t statement_at(const shell::ShellRecord& record, std::uint32_t scope, std::size_t pos) {
    const auto in_scope = record.statements_in(scope);
    const auto it = std::partition_point(in_scope.begin(), in_scope.end(),
                                         [&](std::uint32_t s) { return record.statements[s].end <= pos; });
    if (it == in_scope.end() || record.statements[*it].begin > pos) return shell::kNoIndex;
    return *it;
}

// The prover's word of what follows the first `prefix` characters of the
// word (dd's "of="); expansions that begin in the prefix are left out.
HeldProofWord without_prefix(const ProofWord& word, std::size_t prefix) {
    const std::string_view text = word.text().substr(prefix);
    const auto offset = static_cast<std::uint32_t>(prefix);
    std::vector<WordExpansion> expansions;
    for (WordExpansion e : word.expansions()) {
        if (e.word_start < prefix) continue;
        e.word_start -= offset;
        expansions.push_back(e);
    }
    std::vector<ProofWord::Span> unknown;
    for (const auto& [begin, end] : word.unknown())
        if (begin >= prefix) unknown.emplace_back(begin - offset, end - offset);
    return HeldProofWord(word, text, shell::normalize_program_name(text), expansions, unknown);
}

// The target's text as written: what follows the prefix (dd's "of=",
// "--output=", "-o") cut from the word written.
std::string_view written_after(std::string_view written, const ProofWord& word, std::size_t offset) {
    if (offset == 0) return written;
    const std::string_view prefix = word.text().substr(0, offset);
    if (written.starts_with(prefix)) return written.substr(offset);
    // A prefix written otherwise ("o$K="): after its "=".
    if (const std::size_t eq = written.find('='); prefix.ends_with('=') && eq != std::string_view::npos)
        return written.substr(eq + 1);
    return written;
}

// A placeholder that xargs or parallel fill in at the start of a target
// ("{}/x") stands for what they read: a part of the target whose value is
// not known, as an expansion's is. (What find puts there begins with one of
// its starting points, which the pipeline check holds to its own words.)
void mark_leading_placeholder(HeldProofWord& target, const programs::StartedCommand& started) {
    const std::string_view t = target->text();
    if (!programs::holds_placeholder_in_part(t, started)) return;
    std::size_t end = 0;
    if (!started.placeholder.empty() && t.starts_with(started.placeholder)) {
        end = started.placeholder.size();
    } else if (started.parallel && t.starts_with('{')) {
        end = t.find('}') + 1;
    }
    if (end == 0 || end >= t.size()) return;
    std::vector<ProofWord::Span> unknown{{0, static_cast<std::uint32_t>(end)}};
    unknown.insert(unknown.end(), target->unknown().begin(), target->unknown().end());
    target = HeldProofWord(*target, t, target->key(), target->expansions(), unknown);
}

// The words with each one that a command's output begins made one plain
// word, as the output is when it prints one name.
// (The words it leaves stand where they stood in `words`.)
ProofWords words_with_outputs_read(const std::vector<ProofWord>& words) {
    ProofWords out;
    out.reserve(words.size());
    for (const ProofWord& w : words) {
        if (!begins_with_output(w)) {
            out.add_view(w);
            continue;
        }
        ProofWord plain;
        plain.begin = w.begin;
        plain.end = w.end;
        plain.redirection = w.redirection;
        out.add(plain, "_", "_", {}, {});
    }
    return out;
}

// Takes one write target; false stops the listing.
using TakeTarget = std::function<bool(WriteTarget&&)>;

// The files the programs of one statement replace or truncate: the replace
// table's reading of each program the statement runs, each handed to `take`
// as it is found; false when `take` stopped the listing. `read` holds the
// statement's words where the caller read them already.
bool program_targets(const shell::ShellRecord& record, std::uint32_t index, const TakeTarget& take,
                     programs::OptionOrder order, const std::vector<ProofWord>* read = nullptr) {
    const shell::ShellStatement& st = record.statements[index];
    // The statement's words, read here unless the caller holds them.
    ProofWords own;
    if (!read) own = proof_words(record, st);
    const std::vector<ProofWord>& words = read ? *read : own;
    const auto command = command_word_index(words);
    if (!command) return true;
    std::vector<ProgramRun> runs = programs_run(words, *command);
    // A program that the reading does not follow may run one of the table
    // (setarch, chroot, busybox, docker exec, a subcommand): every other
    // word that names one is read as a program the statement may run, as
    // every word that names rm is read as a removal. Past the bound, every
    // word from there on is taken for a file one of them writes. After a
    // program known never to run what its words name, they are data.
    // (The words past the bound are taken from `past_bound` on.)
    std::size_t past_bound = words.size();
    std::size_t unfollowed = 0;
    const bool data_words = runs_no_named_program(record, index, words, command);
    for (std::size_t k = *command + 1; k < words.size() && !data_words; ++k) {
        if (words[k].redirection || !programs::is_file_program(words[k].key())) continue;
        if (std::any_of(runs.begin(), runs.end(), [&](const ProgramRun& r) { return r.program == k; })) continue;
        if (++unfollowed > kMaxUnfollowedPrograms) {
            past_bound = k + 1;
            break;
        }
        runs.push_back({k, words.size(), std::nullopt});
    }
    // Each word and offset is taken once: whole words (most of them) are
    // noted by word.
    std::vector<bool> seen_whole(words.size(), false);
    std::set<std::pair<std::size_t, std::size_t>> seen_after_prefix;
    const auto add = [&](const programs::NamedFile& f, const ProgramRun* run, bool output_counts) {
        if (f.offset == 0) {
            if (seen_whole[f.word]) return true;
            seen_whole[f.word] = true;
        } else if (!seen_after_prefix.insert({f.word, f.offset}).second) {
            return true;
        }
        const ProofWord& word = words[f.word];
        HeldProofWord target = f.offset == 0 ? HeldProofWord(word) : without_prefix(word, f.offset);
        if (run && run->started && run->started->program != "find") mark_leading_placeholder(target, *run->started);
        const std::string_view written = written_after(record.view(word.begin, word.end), word, f.offset);
        return take({std::move(target), std::string(written), st.begin, index, output_counts});
    };
    // The words with each one that a command's output begins read as one
    // plain word: the files the program's own reading names then.
    std::optional<ProofWords> outputs_read;
    // The words as the tables read them, made once for every run.
    const std::vector<programs::ProgramWord> all =
        runs.size() > 1 ? program_words(words, ProgramRun{0, words.size(), std::nullopt})
                        : std::vector<programs::ProgramWord>{};
    for (const ProgramRun& run : runs) {
        const auto files = replaced_by(words, run, order, all);
        if (!files) continue;
        std::optional<std::vector<programs::NamedFile>> named;
        for (const programs::NamedFile& f : *files) {
            bool output_counts = true;
            if (f.offset == 0 && begins_with_output(words[f.word])) {
                if (!outputs_read) outputs_read = words_with_outputs_read(words);
                if (!named) named = replaced_by(*outputs_read, run, order).value_or(std::vector<programs::NamedFile>{});
                output_counts = std::find(named->begin(), named->end(), f) != named->end();
            }
            if (!add(f, &run, output_counts)) return false;
        }
    }
    for (std::size_t i = past_bound; i < words.size(); ++i)
        if (!words[i].redirection && !add({i, 0}, nullptr, true)) return false;
    return true;
}

// The refusal for a substitution past the depth whose statements are read
// for the programs they run: such a text is not read, so it is refused whole.
std::optional<std::string> deeper_program_refusal(const GuardText& text) {
    for (const shell::Scope& scope : text.record.scopes)
        if (scope.is_substitution() && scope.substitutions > kMaxProgramDepth) return rules::nesting_too_deep_text();
    return std::nullopt;
}

// The write of a redirection whose target is `word`, if it truncates (>,
// >|, &>, and >& to a file) or opens the file for a write in place over
// what it holds ("<>"); ">>" and "&>>" append.
std::optional<WriteTarget> redirection_write(const shell::ShellRecord& record, const shell::ShellWord& word) {
    if (word.role != shell::WordRole::Target) return std::nullopt;
    const shell::Token& token = record.tokens[word.redirection];
    if (token.redirect != shell::Redirect::Truncate && token.redirect != shell::Redirect::InPlace) return std::nullopt;
    const std::size_t gt = record.view(token.begin, token.end).find('>');
    const std::string_view written = record.text_of(word);
    return WriteTarget{proof_word(record, word), std::string(written), token.begin + gt,
                       statement_at(record, token.scope, token.begin), true,
                       static_cast<std::uint32_t>(&word - record.words.data())};
}

// A write whose value the proof of the top scope carries: its target begins
// with a variable, in a statement of the top scope.
bool carried_write(const shell::ShellRecord& record, const WriteTarget& t) {
    return write_start(t.word) == WriteStart::Variable && t.statement != shell::kNoIndex &&
           record.statements[t.statement].scope == 0;
}

// How the file programs' options are read where the command runs: GNU's
// permuting reading, unless POSIXLY_CORRECT stops options at the first
// operand.
programs::OptionOrder option_order(const ProofPlaces& places) {
    return places.options_after_operands ? programs::OptionOrder::Permute : programs::OptionOrder::StopAtOperand;
}

// The writes left for the proof: each statement with such a write and the
// redirection target (or kNoIndex: the files its programs name) written.
using CarriedWrites = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// The writes of a command: the refusal, if any. Every target is judged as
// a file operand written over, as a removal's operand is. At the top level
// of a command that is rewritten, the targets that begin with a variable in
// the top scope are noted in `to_prove` for the proof that carries their
// values (which reads them again, one at a time); anywhere else (a
// subshell, a group, a substitution, a script that runs as written) no
// value is proven.
std::optional<std::string> check_truncating_writes(const GuardText& text, CarriedWrites* to_prove,
                                                   const ProofPlaces& places) {
    if (auto refusal = deeper_program_refusal(text)) return refusal;
    const ProvenValues none;
    // Each target is judged as it is found, so that no more than one is
    // held at a time (but those left for the proof).
    std::optional<std::string> refusal;
    const auto order = option_order(places);
    for_each_truncating_write(text, [&](WriteTarget&& t) {
        if (to_prove && carried_write(text.record, t)) {
            const std::pair<std::uint32_t, std::uint32_t> noted{t.statement, t.redirection_target};
            if (to_prove->empty() || to_prove->back() != noted) to_prove->push_back(noted);
            return true;
        }
        if (auto judged = judge_file_operand(t.word, none, places, FileUse::Write, t.output_counts); !judged) {
            refusal = write_refusal_message(judged.error(), t.written);
            return false;
        }
        return true;
    }, order);
    return refusal;
}

std::optional<std::string> check_script(std::string_view script, unsigned depth, const ProofPlaces& places,
                                        shell::RecordCache& records, const shell::ShellRecord* read = nullptr);

// Proves the writes `check_truncating_writes` left for the proof, each read
// again from its statement as the proof comes to it.
std::expected<std::vector<PathRewrite>, std::string> prove_carried_writes(const GuardText& text,
                                                                          StatementReading& reading,
                                                                          CarriedWrites writes,
                                                                          const ProofPlaces& places) {
    const shell::ShellRecord& record = text.record;
    const auto order = option_order(places);
    // A statement's redirections stand before the files its programs name,
    // as they were found.
    std::stable_sort(writes.begin(), writes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::uint32_t> statements;
    for (const auto& [statement, word] : writes)
        if (statements.empty() || statements.back() != statement) statements.push_back(statement);
    const auto targets_of = [&](std::uint32_t statement, const std::function<bool(WriteTarget&&)>& take) {
        auto it = std::lower_bound(writes.begin(), writes.end(), statement,
                                   [](const auto& w, std::uint32_t s) { return w.first < s; });
        for (; it != writes.end() && it->first == statement; ++it) {
            if (it->second != shell::kNoIndex) {
                auto write = redirection_write(record, record.words[it->second]);
                if (write && !take(std::move(*write))) return false;
                continue;
            }
            // The proof holds the statement's words already.
            const auto& in_scope = reading.statements();
            const auto at = std::partition_point(in_scope.begin(), in_scope.end(),
                                                 [&](const ProofStatement& st) { return st.index < statement; });
            const std::vector<ProofWord>* read =
                at != in_scope.end() && at->index == statement
                    ? &reading.words(static_cast<std::size_t>(at - in_scope.begin())).words.list()
                    : nullptr;
            const bool done = program_targets(record, statement, [&](WriteTarget&& t) {
                return !carried_write(record, t) || take(std::move(t));
            }, order, read);
            if (!done) return false;
        }
        return true;
    };
    return prove_writes(reading, statements, targets_of, places);
}

// The scripts a command feeds to an interpreter on its standard input
// (`scripts_fed_to_interpreters`), each checked as a command of its own.
// `records` holds the records of the scripts read inside the command.
std::optional<std::string> check_fed_scripts(const std::vector<rules::FedScript>& scripts, unsigned depth,
                                             const ProofPlaces& places, shell::RecordCache& records) {
    for (const auto& script : scripts) {
        if (script.python) {
            const GuardText text(script.text, records.read(script.text));
            StatementReading reading(text);
            const RemovalProof proof = prove_removal_operands(reading, 0, ProofMode::AsWritten, places);
            if (proof.kind == RemovalProof::Kind::Blocked) return proof.text;
            continue;
        }
        if (auto block = check_script(script.text, depth + script.substitutions + 1, places, records)) return block;
    }
    return std::nullopt;
}

// Bash reads a backquoted text only after it takes the backslash off "\$",
// "\`" and "\\": where one stood in the text, the command it runs (nested
// backquotes included) is another text than the one written, which the
// record reads after the text. Each outermost such text is checked again as
// a script of its own, one level deeper.
std::optional<std::string> check_backquoted(const GuardText& text, unsigned depth, const ProofPlaces& places,
                                            shell::RecordCache& records) {
    const auto& scopes = text.record.scopes;
    // Whether a backquote holds each scope (a parent comes before its scopes).
    std::vector<bool> in_backquote(scopes.size(), false);
    for (std::size_t i = 0; i < scopes.size(); ++i) {
        const shell::Scope& scope = scopes[i];
        const std::uint32_t parent = scope.parent;
        if (parent != shell::kNoIndex && parent < i)
            in_backquote[i] = in_backquote[parent] || scopes[parent].kind == shell::ScopeKind::Backquote;
        if (scope.kind != shell::ScopeKind::Backquote || !scope.closed || in_backquote[i]) continue;
        if (scope.begin < text.record.text_end()) continue;
        const std::string body(text.record.text_of(scope));
        if (auto block = check_script(body, depth + scope.substitutions, places, records))
            return block;
    }
    return std::nullopt;
}

// A shell script that runs as written (nothing rewrites it): its writes, the
// scripts it feeds on, and its removals.
std::optional<std::string> check_script(std::string_view script, unsigned depth, const ProofPlaces& places,
                                        shell::RecordCache& records, const shell::ShellRecord* read) {
    // A script nested past the depth scripts are read at is refused whole.
    if (depth > kMaxScriptDepth) return rules::nesting_too_deep_text();
    const GuardText text = read ? GuardText(script, *read) : GuardText(script, records.read(script));
    if (auto block = check_truncating_writes(text, nullptr, places)) return block;
    if (auto block = check_fed_scripts(rules::scripts_fed_to_interpreters(text.record), depth, places, records))
        return block;
    if (auto block = check_backquoted(text, depth, places, records)) return block;
    StatementReading reading(text);
    const RemovalProof proof = prove_removal_operands(reading, 0, ProofMode::AsWritten, places);
    if (proof.kind == RemovalProof::Kind::Blocked) return proof.text;
    return std::nullopt;
}

}  // namespace

std::vector<WriteTarget> truncating_write_targets(const GuardText& text, programs::OptionOrder order) {
    std::vector<WriteTarget> out;
    for_each_truncating_write(text, [&](WriteTarget&& t) {
        out.push_back(std::move(t));
        return true;
    }, order);
    return out;
}

void for_each_truncating_write(const GuardText& text, const std::function<bool(WriteTarget&&)>& take,
                               programs::OptionOrder order) {
    const shell::ShellRecord& record = text.record;
    for (const shell::ShellWord& word : record.words) {
        if (word.role != shell::WordRole::Target) continue;
        if (auto write = redirection_write(record, word); write && !take(std::move(*write))) return;
    }
    // Only the statements where a word may name a program of the table are
    // read for it (`deeper_program_refusal` refuses those deeper down).
    const std::vector<std::size_t> marks = programs::file_program_marks(text.masked);
    for (std::uint32_t i = 0; i < record.statements.size(); ++i) {
        const shell::ShellStatement& st = record.statements[i];
        if (record.scopes[st.scope].substitutions > kMaxProgramDepth) continue;
        const auto mark = std::lower_bound(marks.begin(), marks.end(), st.begin);
        if (mark == marks.end() || *mark >= st.end) continue;
        if (!program_targets(record, i, take, order)) return;
    }
}

WriteStart write_start(const ProofWord& target) {
    const std::size_t end = leading_expansions_end(target);
    if (end == 0 || end >= target.text().size()) return WriteStart::Literal;
    for (const auto& [begin, stop] : target.unknown())
        if (begin < end) return WriteStart::Unproven;
    return WriteStart::Variable;
}

std::optional<std::string> prove_shell_body(std::string_view body, const ProofPlaces& places,
                                            shell::RecordCache& records, const shell::ShellRecord* read) {
    return check_script(body, 1, places, records, read);
}

namespace {

rules::CommandVerdict evaluate_one_reading(const GuardInputs& inputs, const rules::IndexedBadCommands* bad_commands);

}  // namespace

rules::CommandVerdict evaluate_command_with_rm_guard(const GuardInputs& inputs) {
    // The rules are indexed by program once, for every reading and rewrite
    // judged below.
    std::optional<rules::IndexedBadCommands> indexed;
    if (inputs.bad_commands) indexed.emplace(*inputs.bad_commands);
    const rules::IndexedBadCommands* bad_commands = indexed ? &*indexed : nullptr;
    const std::size_t nul = inputs.command.find('\0');
    if (nul == std::string_view::npos) return evaluate_one_reading(inputs, bad_commands);
    // Bash reads a NUL byte one of two ways, by how the command reaches it:
    // an argument of -c ends there, a script read from a pipe goes on
    // without it. Both readings are judged; either one's refusal holds.
    std::string dropped(inputs.command);
    std::erase(dropped, '\0');
    GuardInputs cut_inputs = inputs;
    cut_inputs.command = inputs.command.substr(0, nul);
    cut_inputs.record = nullptr;
    GuardInputs dropped_inputs = inputs;
    dropped_inputs.command = dropped;
    dropped_inputs.record = nullptr;
    rules::CommandVerdict cut = evaluate_one_reading(cut_inputs, bad_commands);
    if (cut.block) return cut;
    rules::CommandVerdict whole = evaluate_one_reading(dropped_inputs, bad_commands);
    // A rewrite replaces the command, NUL and all, and was judged itself.
    if (whole.block || whole.rewritten || !cut.rewritten) return whole;
    return cut;
}

namespace {

// A drive path ("C:/w", with its backslashes as slashes), as the shells on
// Windows take it, or none.
std::optional<std::string> drive_path(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    if (text.size() > 2 && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) &&
        text[1] == ':' && text[2] == '/')
        return text;
    return std::nullopt;
}

// The folder the shell runs the command in, as relative operands are
// judged against it: the working folder of the call, when it is absolute.
std::optional<std::string> judged_folder(const std::filesystem::path& cwd) {
    const std::string text = cwd.generic_string();
    if (auto drive = drive_path(text)) return drive;
    return logical_folder(text);
}

// HOME as the shell reads a path: an absolute one, or a drive path.
std::optional<std::string> shell_home(const std::optional<std::string>& home) {
    if (!home) return std::nullopt;
    if (home->starts_with('/')) return home;
    return drive_path(*home);
}

// True when the command names POSIXLY_CORRECT (an assignment, export, env,
// quotes and backslashes inside the name or not): GNU programs may then
// take no option after an operand.
bool names_posixly_correct(std::string_view command) {
    std::string plain;
    plain.reserve(command.size());
    for (const char c : command)
        if (c != '\'' && c != '"' && c != '\\') plain.push_back(c);
    return plain.find("POSIXLY_CORRECT") != std::string::npos;
}

ProofPlaces places_of(const GuardInputs& inputs) {
    ProofPlaces places{inputs.home.generic_string(), inputs.cwd.generic_string()};
    places.options_after_operands = !inputs.posixly_correct && !names_posixly_correct(inputs.command);
    places.home_variable = shell_home(inputs.home_variable);
    places.user_home = inputs.user_home;
    if (auto folder = judged_folder(inputs.cwd)) {
        places.judge_folders = true;
        places.folders.push_back(std::move(*folder));
    }
    return places;
}

rules::CommandVerdict evaluate_one_reading(const GuardInputs& inputs, const rules::IndexedBadCommands* bad_commands) {
    rules::RuleContext context;
    context.cwd = inputs.cwd;
    context.repo_root = inputs.repo_root;
    context.bad_commands = bad_commands;
    context.bad_pipelines = inputs.bad_pipelines;
    context.uv_rust_allow_all = inputs.uv_rust_allow_all;
    context.pr_wait_fail_fast = inputs.pr_wait_fail_fast;
    context.use_pelko = inputs.use_pelko;
    const ProofPlaces places = places_of(inputs);
    // A script the command runs starts where the command stands when it
    // runs it: in a folder not known once the command may change folder.
    ProofPlaces script_places = places;
    if (places.judge_folders && may_change_folder(inputs.command)) {
        script_places.folder_unknown = true;
        script_places.folders.clear();
    }
    // Each script read inside the command is read once, for the prover and
    // the rules alike.
    shell::RecordCache records;
    context.records = &records;
    context.prove_shell_body = [&script_places, &records](std::string_view body, const shell::ShellRecord* read) {
        return prove_shell_body(body, script_places, records, read);
    };
    context.hook_log = inputs.hook_log;

    // The command is read once: its record serves the rules and, for a
    // POSIX command, the guards, and so do the scripts it feeds to
    // interpreters. (The guards read bash's text: another dialect's command
    // is read for them on its own.)
    const bool posix = inputs.dialect == shell::ShellDialect::Posix;
    std::optional<shell::ShellRecord> own;
    const auto record_of_command = [&]() -> const shell::ShellRecord& {
        if (inputs.record) return *inputs.record;
        if (!own) own = shell::read_shell_record(inputs.command, inputs.dialect);
        return *own;
    };
    const bool guards_apply = posix || inputs.is_shell_tool;
    std::optional<GuardText> text;
    std::vector<rules::FedScript> fed;
    if (guards_apply) {
        if (posix)
            text.emplace(inputs.command, record_of_command());
        else
            text.emplace(inputs.command);
        fed = rules::scripts_fed_to_interpreters(text->record);
    }

    rules::CommandVerdict verdict;
    // The record read here is lent to the rules, which let it go while they
    // judge a long script the command starts (what stands on it, the
    // guards' reading, keeps only its text and places).
    const shell::ShellRecord& command_record = record_of_command();
    rules::evaluate_command(inputs.command, command_record, posix ? &fed : nullptr, context, verdict, 0,
                            own ? &*own : nullptr);
    if (!guards_apply || verdict.block) return verdict;

    RemovalProof proof;
    std::optional<bool> removal_only;
    {
        StatementReading reading(*text);
        // The writes whose targets begin with a proven variable are
        // rewritten as removals are: the values travel in the text.
        CarriedWrites writes;
        std::vector<PathRewrite> carried;
        std::optional<std::string> write_refusal = check_truncating_writes(*text, &writes, places);
        if (!write_refusal && !writes.empty()) {
            auto proven = prove_carried_writes(*text, reading, std::move(writes), places);
            if (proven)
                carried = std::move(*proven);
            else
                write_refusal = std::move(proven.error());
        }
        if (write_refusal) {
            verdict.block = std::move(write_refusal);
            verdict.notes.push_back("rm_variable_resolution=truncation_denied");
            return verdict;
        }
        if (auto block = check_fed_scripts(fed, 0, script_places, records)) {
            verdict.block = std::move(block);
            verdict.notes.push_back("rm_variable_resolution=heredoc_body_denied");
            return verdict;
        }
        if (auto block = check_backquoted(*text, 0, script_places, records)) {
            verdict.block = std::move(block);
            verdict.notes.push_back("rm_variable_resolution=denied");
            return verdict;
        }
        proof = prove_removal_operands(reading, 0, ProofMode::Rewrite, places, std::move(carried));
    }
    // What the rewrite road asks of the command as written: whether it only
    // removes, from the record read already (the command's own in its
    // dialect: a Posix command's, or the one the caller read). Asked once
    // the statements' words above are given back, so that the two readings
    // of a long statement are not held at once.
    if (proof.kind == RemovalProof::Kind::Rewritten && (posix || inputs.record))
        removal_only = rules::is_removal_only(record_of_command());
    switch (proof.kind) {
        case RemovalProof::Kind::NotApplicable:
            verdict.notes.push_back("rm_variable_resolution=unchanged");
            return verdict;
        case RemovalProof::Kind::Blocked:
            verdict.block = std::move(proof.text);
            verdict.notes.push_back("rm_variable_resolution=denied");
            return verdict;
        case RemovalProof::Kind::Rewritten:
            break;
    }
    // The reading of the command as written is done with before the
    // rewrite is read and judged.
    text.reset();
    fed.clear();
    own.reset();
    if (inputs.before_rewrite) inputs.before_rewrite();
    // The rewrite is a text of its own, read once; the scripts it holds are
    // mostly those of the command, read already.
    rules::CommandVerdict fresh;
    rules::evaluate_command(proof.text, shell::read_shell_record(proof.text, inputs.dialect), nullptr, context, fresh);
    fresh.notes.push_back("rm_variable_resolution=rewritten");
    fresh.removal_only = removal_only;
    if (!fresh.block) fresh.rewritten = std::move(proof.text);
    return fresh;
}

}  // namespace

}  // namespace quor::guards
