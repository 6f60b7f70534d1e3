#pragma once
// The removal prover: decides, from the text alone, whether every variable
// that a program of the removal table (rm, rmdir, unlink, shred -u, mv's
// sources) uses as the base of a path ($VAR/... or ${VAR}/...) in what it
// removes holds one known, safe literal path; rewrites proven references
// into quoted literals and refuses what it cannot prove.

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "guards/removal_commands.hpp"
#include "guards/removal_types.hpp"

namespace quor::guards {

// How the text that is proven will run.
enum class ProofMode {
    // The rewrite is applied: the proven values are carried into the text
    // that runs, in place of the references the proof used.
    Rewrite,
    // The text runs as written (a nested script: a -c body, an eval body, a
    // script fed to a shell): nothing carries a value into it, so no value
    // is proven and every operand that needs one is refused.
    AsWritten,
};

// Proves the removals of a command (its statements, read already); callers
// outside the prover pass depth 0. `carried` are rewrites proven apart (its
// writes'), applied with the removals' own.
RemovalProof prove_removal_operands(StatementReading& reading, unsigned depth, ProofMode mode,
                                    const ProofPlaces& places = {}, std::vector<PathRewrite> carried = {});

// A truncating write of a command: the prover's word of its target (of dd's
// "of=WORD", the WORD), the target as written, where the write stands in
// the text the shell reads, and its statement (an index into the record's
// statements).
struct WriteTarget {
    HeldProofWord word;
    std::string written;
    std::size_t position = 0;
    std::uint32_t statement = 0;
    // False when only the reading of a program's words that cannot be read
    // to the end takes the word for a file (`judge_file_operand`).
    bool output_counts = true;
    // The record's word of a redirection's target; kNoIndex for a file a
    // program of the statement names.
    std::uint32_t redirection_target = shell::kNoIndex;
};

// The end in the target's text of the expansions it begins with (one after
// another, nothing literal between); 0 when it begins with a literal.
std::size_t leading_expansions_end(const ProofWord& target);

// Hands the write targets of one statement (an index into the record's
// statements) to `take`, in order, until `take` returns false; false then.
using WriteTargetsOf =
    std::function<bool(std::uint32_t statement, const std::function<bool(WriteTarget&&)>& take)>;

// Proves the writes of the command's top scope (`reading` reads scope 0)
// whose targets begin with a variable, each judged as a file operand that
// is written over (`judge_file_operand`) with the values its statement
// starts with. `statements` are the statements that hold such writes (in
// the record's order); `targets_of` hands out the writes of each as it is
// judged, so that no more than one target is held at a time. The rewrites
// that carry the values into the text (positions of the text the shell
// reads), or the refusal of the first target refused.
std::expected<std::vector<PathRewrite>, std::string> prove_writes(StatementReading& reading,
                                                                  const std::vector<std::uint32_t>& statements,
                                                                  const WriteTargetsOf& targets_of,
                                                                  const ProofPlaces& places = {});

}  // namespace quor::guards
