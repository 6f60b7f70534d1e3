#pragma once
// Which statements are removals (directly or through wrappers), and the
// check of piped statement groups that delete files next to an unproven
// variable path.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "guards/proof_words.hpp"
#include "guards/removal_types.hpp"
#include "rules/shell_record.hpp"

namespace quor::guards {

// What `classify_removal_command` found in a statement.
struct RemovalClass {
    enum class Kind { NotRemoval, Removal, Refused };
    Kind kind = Kind::NotRemoval;
    std::size_t index = 0;  // the rm / rmdir word, for Removal
    std::string message;    // for Refused

    static RemovalClass not_removal() { return {}; }
    static RemovalClass removal(std::size_t at) { return {Kind::Removal, at, {}}; }
    static RemovalClass refused(std::string m) { return {Kind::Refused, 0, std::move(m)}; }

    bool operator==(const RemovalClass&) const = default;
};

// The index of a statement's command word: after reserved words that lead to
// a command, group and subshell openers, coproc and function headers, and
// assignments.
std::optional<std::size_t> command_word_index(const std::vector<ProofWord>& words);

// Finds the rm / rmdir word of a statement whose command word is at
// `command_index`: directly, after `time`, through env, sudo, exec and
// command, or as the command xargs, find -exec or parallel runs; refuses
// nested or wrapped removals that cannot be followed.
RemovalClass classify_removal_command(const std::vector<ProofWord>& words, std::size_t command_index);

// True when the word, standing as a command, may run rm or rmdir: it names
// one (quotes, escapes and a folder removed), or it is a glob that may
// match one of them.
bool may_name_removal_program(const ProofWord& word);

// The removal that xargs, find -exec or parallel, named among the words from
// `command_index` on, runs from their operands (as `classify_removal_command`
// reads it), if any.
RemovalClass operand_removal(const std::vector<ProofWord>& words, std::size_t command_index);

// The first position where `sequence` occurs as a contiguous run of `words`.
std::optional<std::size_t> match_word_sequence(const std::vector<std::string>& words,
                                               const std::vector<std::string>& sequence);

// The words of one statement, read once and shared by the checks of the
// statement.
struct StatementWords {
    std::vector<ProofWord> words;
    std::optional<std::size_t> command;  // command_word_index of the words
};

StatementWords read_statement_words(const rules::ShellRecord& record, const ProofStatement& statement);

// A command text as the guards read it: its record (line continuations
// removed, as bash removes them) and that text with heredoc bodies blanked,
// what runs a command in an unquoted body kept as written.
struct GuardText {
    // `command` outlives the reading.
    explicit GuardText(std::string_view command);
    std::string_view written;
    rules::ShellRecord record;
    std::string masked;
};

// The statements of one scope of a command and the words of each, read at
// most once and shared by the proofs of that scope (its writes and its
// removals). Each statement's text is a slice of the masked text.
class StatementReading {
   public:
    StatementReading(const GuardText& text, std::uint32_t scope = 0);

    const GuardText& source() const { return text_; }
    std::uint32_t scope() const { return scope_; }
    // The scope's text, masked.
    std::string_view text() const;
    const std::vector<ProofStatement>& statements() const { return statements_; }
    // The words of statement `i`.
    const StatementWords& words(std::size_t i);

   private:
    const GuardText& text_;
    std::uint32_t scope_;
    std::vector<ProofStatement> statements_;
    std::vector<std::optional<StatementWords>> words_;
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
