#pragma once
// Operand checks of the removal prover: when an operand a removal program
// removes is a safe deletion target, which variable references can be replaced by quoted
// literal paths, the refusal messages, and the final rewrite.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "guards/proof_words.hpp"
#include "guards/removal_types.hpp"

namespace quor::guards {

// The operands after the removal word at `removal_index`: the planned
// rewrites, or the refusal message.
std::expected<std::vector<PathRewrite>, std::string> prove_removal_statement(const std::vector<ProofWord>& words,
                                                                             std::size_t removal_index,
                                                                             const ProvenValues& values,
                                                                             const ProofPlaces& places = {});
// The same for the words at `operands`, the ones a removal program removes.
std::expected<std::vector<PathRewrite>, std::string> prove_removal_statement(const std::vector<ProofWord>& words,
                                                                             const std::vector<std::size_t>& operands,
                                                                             const ProvenValues& values,
                                                                             const ProofPlaces& places = {});

// How a file operand is used: removed, or written over (a truncating
// write's target, a replaced file). Writing into a folder replaces no file,
// so a write is not refused for naming a root or the home folder literally;
// every other check is the same.
enum class FileUse { Removal, Write };

// Why a file operand is refused.
struct OperandRefusal {
    enum class Kind {
        // A command's output stands before its first literal character.
        Output,
        // A reason about the operand (the generic message form).
        Generic,
        // A reason about the variable `name` (the per-variable form).
        Variable,
    };
    Kind kind = Kind::Generic;
    std::string reason;
    std::string name;
    // The operand as the worst case reads it (its unproven parts empty) names
    // a place outside the working folder.
    bool outside = false;

    bool operator==(const OperandRefusal&) const = default;
};

// The one judgement of an operand a program removes or writes over: the
// rewrites of the proven references it uses, or why it is refused. In
// order: a command's output before the first literal character, what the
// operand holds (`check_removal_operand`), then every reference that begins
// it as a path base must hold a proven literal that is a safe base.
// `output_counts` false: the word is taken for a file only because the
// program's words cannot be read to the end, and the program's own reading
// of them, with what a command prints read as one word, makes it none (cp's
// source): a command's output there is not refused for itself.
std::expected<std::vector<PathRewrite>, OperandRefusal> judge_file_operand(const ProofWord& word,
                                                                           const ProvenValues& values,
                                                                           const ProofPlaces& places = {},
                                                                           FileUse use = FileUse::Removal,
                                                                           bool output_counts = true);

// True when a command substitution or backquotes stand before the first
// literal character of the word (the word begins with one, after nothing
// but other expansions, or is made of them): what the word names is
// whatever a program prints.
bool begins_with_output(const ProofWord& word);

// The refusal messages of a removal operand and of a write's target
// (`operand` as written).
std::string removal_refusal_message(const OperandRefusal& refusal, std::string_view operand);
std::string write_refusal_message(const OperandRefusal& refusal, std::string_view target);

// The reason an operand is not a safe deletion target, if any. Beside the
// checks of what the operand holds, the operand read with every unproven
// expansion empty (as a variable the shell does not have is) must not name
// or glob a root, a top-level folder, `places.home` or `places.cwd`.
std::optional<std::string> check_removal_operand(const ProofWord& word, const ProvenValues& values,
                                                 const ProofPlaces& places = {}, FileUse use = FileUse::Removal);

// The operand's text with its proven references replaced by their values
// and every unproven expansion left out; none when nothing in it is unproven.
std::optional<std::string> worst_case_text(const ProofWord& word, const ProvenValues& values);

// The reason a value is not a safe deletion base, if any.
std::optional<std::string> validate_path_value(std::string_view value);

// The number of real components of a "/"-separated path; none when it
// climbs above its start.
std::optional<std::size_t> literal_path_depth(std::string_view text);

// The word text with every reference replaced by its literal value; none
// when the word is dynamic or a reference has no literal value.
std::optional<std::string> substitute_proven_values(const ProofWord& word, const ProvenValues& values);

// Every "'" written as '\'' so the text can sit inside single quotes.
std::string escape_single_quotes(std::string_view text);

// True when a rewrite (sorted by start) begins before the previous one ends.
bool replacements_overlap(const std::vector<PathRewrite>& sorted);

// The command as written with every planned replacement applied.
RemovalProof apply_path_rewrites(std::string_view command, std::vector<PathRewrite> rewrites);

std::string format_generic_block_message(std::string_view reason);
std::string format_variable_block_message(std::string_view name, std::string_view reason);

}  // namespace quor::guards
