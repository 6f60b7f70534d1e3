#pragma once
// Which statements are removals (directly or through wrappers), which
// programs a statement runs that remove or replace the files they name, and
// the check of piped statement groups that delete files next to an unproven
// variable path.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "guards/proof_words.hpp"
#include "guards/removal_types.hpp"
#include "programs/file_operands.hpp"
#include "shell/record.hpp"
#include "programs/started_commands.hpp"

namespace quor::guards {

// What `classify_removal_command` found in a statement.
struct RemovalClass {
    enum class Kind { NotRemoval, Removal, Refused };
    Kind kind = Kind::NotRemoval;
    std::size_t index = 0;  // the program's word, for Removal
    std::string message;    // for Refused
    // The words it removes, for Removal (the removal table's reading).
    std::vector<std::size_t> operands;
    // The statement's other words remove too (find's starting points under
    // its -exec rm): proving the operands proves no more than them.
    bool read_whole = false;

    static RemovalClass not_removal() { return {}; }
    static RemovalClass removal(std::size_t at, std::vector<std::size_t> operands) {
        return {Kind::Removal, at, {}, std::move(operands), false};
    }
    static RemovalClass refused(std::string m) { return {Kind::Refused, 0, std::move(m), {}, false}; }

    bool operator==(const RemovalClass&) const = default;
};

// The index of a statement's command word, as the record reads it (past the
// reserved words, names, patterns, assignments and redirections before it);
// none when the statement runs no command.
std::optional<std::size_t> command_word_index(const std::vector<ProofWord>& words);

// Finds the removal of a statement whose command word is at
// `command_index`: a program of the removal table that removes what its
// words name (`programs::removed_files`), directly, after `time`, through env,
// sudo, exec and command, or as the command xargs, find -exec or parallel
// runs; refuses nested or wrapped removals that cannot be followed.
// With `read` (the statement the words are read from), what the runners
// among them start is read once for every check of the statement.
struct StatementWords;
RemovalClass classify_removal_command(const std::vector<ProofWord>& words, std::size_t command_index,
                                      const StatementWords* read = nullptr);

// True when the word, standing as a command, may run a program of the
// removal table: it names one (quotes, escapes and a folder removed), or it
// is a glob that may match one of them.
bool may_name_removal_program(const ProofWord& word);

// A program a statement runs among its words: where its word stands, where
// its words end (a find -exec command at its ";" or "+"), and the runner
// that starts it from its words, if one does.
struct ProgramRun {
    std::size_t program = 0;
    std::size_t end = 0;
    std::optional<programs::StartedCommand> started;
};

// Words that name a program of the tables where the reading cannot follow
// what runs them, read each as a program of its own, up to this many in a
// statement: each such reading reads the words after it, and a bound keeps
// a statement of many such names linear.
inline constexpr std::size_t kMaxUnfollowedPrograms = 8;

// The programs of the removal and replace tables a statement whose command
// word is at `command_index` may run: its command behind wrapper programs
// (every word after a wrapper whose options cannot be followed that names
// a program of the tables, up to kMaxUnfollowedPrograms), and the commands
// xargs, find -exec, parallel and their kin run from its words.
std::vector<ProgramRun> programs_run(const std::vector<ProofWord>& words, std::size_t command_index,
                                     const StatementWords* read = nullptr);

// The words of a run as the tables read them.
std::vector<programs::ProgramWord> program_words(const std::vector<ProofWord>& words, const ProgramRun& run);

// The files a run removes (`programs::removed_files`) or replaces
// (`programs::replaced_files`), as indexes of the statement's words. Where the
// runner adds what it reads after the command's words (xargs, parallel
// without a placeholder), the words are read with it and without it (it may
// read nothing), and the files of either reading count; what it reads is
// never one of them.
std::optional<std::vector<programs::NamedFile>> removed_by(const std::vector<ProofWord>& words, const ProgramRun& run);
// tee's options are read in `order`.
// With `all` (the words of a run from the first word to the last, as
// `program_words` makes them), each run of a statement is read from there:
// no copy of its words for each run.
std::optional<std::vector<programs::NamedFile>> replaced_by(
    const std::vector<ProofWord>& words, const ProgramRun& run,
    programs::OptionOrder order = programs::OptionOrder::StopAtOperand,
    std::span<const programs::ProgramWord> all = {});

// The removal of a run: the removal table's reading of its words.
RemovalClass removal_of(const std::vector<ProofWord>& words, const ProgramRun& run);

// True when the runner of the run (xargs, find -exec, parallel) puts what it
// reads or finds among the files the program removes or replaces: in place
// of a placeholder there, or after the words where it appends them.
bool fills_in_files(const std::vector<ProofWord>& words, const ProgramRun& run);

// The tables' reading of one word: what stands before its first expansion
// or glob character, and whether an expansion or a glob may make it an
// option or no word at all (it begins with one, and what follows is empty
// or begins with "-", or it expands braces).
programs::ProgramWord program_word(const ProofWord& word);

// The removal that xargs, find -exec or parallel, named among the words from
// `command_index` on, runs from their operands (as `classify_removal_command`
// reads it), if any.
RemovalClass operand_removal(const std::vector<ProofWord>& words, std::size_t command_index,
                             const StatementWords* read = nullptr);

// True when the program of the statement whose command word is at
// `command_index` is one known never to run a program its words name
// (`programs::never_runs_named_programs`), and the text defines no function
// that may stand in for it: a word among its own that names a program of
// the tables, a shell or a runner is data then, no program it runs. Only
// where what it prints runs nowhere: a statement of the text's own level
// (`statement`, an index of the record's statements), in no pipeline.
bool runs_no_named_program(const shell::ShellRecord& record, std::uint32_t statement,
                           const std::vector<ProofWord>& words, std::optional<std::size_t> command_index);

// The first position where `sequence` occurs as a contiguous run of `words`.
std::optional<std::size_t> match_word_sequence(const std::vector<std::string>& words,
                                               const std::vector<std::string>& sequence);

// The words of one statement, read once and shared by the checks of the
// statement.
struct StatementWords {
    ProofWords words;
    std::optional<std::size_t> command;  // command_word_index of the words
    // The commands the runners among the words start from the command word
    // on, read when a check first asks (`started_runs_of`).
    mutable std::optional<std::vector<ProgramRun>> started;
};

StatementWords read_statement_words(const shell::ShellRecord& record, const ProofStatement& statement);

// A command text as the guards read it: its record (line continuations
// removed, as bash removes them) and that text with heredoc bodies blanked,
// what runs a command in an unquoted body kept as written.
struct GuardText {
    // `command` outlives the reading.
    explicit GuardText(std::string_view command);
    // The record of `command` read already; both outlive the reading.
    GuardText(std::string_view command, const shell::ShellRecord& record);
    // The record of `command` read already, held with the reading.
    GuardText(std::string_view command, std::shared_ptr<const shell::ShellRecord> record);

    std::string_view written;

   private:
    std::shared_ptr<const shell::ShellRecord> held_;

   public:
    const shell::ShellRecord& record;
    std::string masked;
};

// The statements of one scope of a command and the words of each, shared by
// the proofs of that scope (its writes and its removals). Each statement's
// text is a slice of the masked text. The words of the last few statements
// asked for are kept; others are read again when asked, so that a scope of
// many statements holds the words of a few at a time.
class StatementReading {
   public:
    StatementReading(const GuardText& text, std::uint32_t scope = 0);

    const GuardText& source() const { return text_; }
    std::uint32_t scope() const { return scope_; }
    // The scope's text, masked.
    std::string_view text() const;
    const std::vector<ProofStatement>& statements() const { return statements_; }
    // The words of statement `i`: they stay valid until the words of
    // kKeptStatements - 1 other statements have been asked for.
    const StatementWords& words(std::size_t i);

    static constexpr std::size_t kKeptStatements = 4;

   private:
    const GuardText& text_;
    std::uint32_t scope_;
    std::vector<ProofStatement> statements_;
    // The words kept, each with its statement; the next slot to reuse.
    std::array<std::optional<StatementWords>, kKeptStatements> kept_;
    std::array<std::size_t, kKeptStatements> kept_index_{};
    std::size_t next_slot_ = 0;
};

// The refusal for a group of piped statements holding a removal stage and an
// unprovable variable path (statements in `proven` are left out).
// `statements` are those of `reading`.
std::optional<std::string> check_pipeline_stages(const std::vector<ProofStatement>& statements,
                                                 StatementReading& reading, const ProvenValues& values,
                                                 const std::set<std::size_t>& proven);

// True when the statement (with its words) deletes files in any way this
// guard recognises.
bool is_removal_stage(const ProofStatement& statement, const StatementWords& read, const ProvenValues& values);

}  // namespace quor::guards
