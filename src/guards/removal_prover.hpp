#pragma once
// The removal prover: decides, from the text alone, whether every variable
// that an `rm` / `rmdir` uses as the base of a path ($VAR/... or
// ${VAR}/...) holds one known, safe literal path; rewrites proven references
// into quoted literals and refuses what it cannot prove.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "guards/removal_commands.hpp"
#include "guards/removal_types.hpp"

namespace quor::guards {

// How the text that is proven will run.
enum class ProofMode {
    // The rewrite is applied: the command that runs no longer reads the
    // proven variables.
    Rewrite,
    // The text runs as written (the rewrite is thrown away), so a value
    // counts only when the assignment certainly runs in the current shell.
    AsWritten,
    // As written, and an outer shell expands the text's variables before it
    // runs (an unquoted heredoc body, a double-quoted or unquoted -c body):
    // no variable of the text can be proven.
    OuterExpanded,
};

// Proves the removals of a command; callers outside the prover pass depth 0.
RemovalProof prove_removal_operands(std::string_view command, unsigned depth);
RemovalProof prove_removal_operands(std::string_view command, unsigned depth, ProofMode mode);
// The same over the statements of a command already read.
RemovalProof prove_removal_operands(StatementReading& reading, unsigned depth, ProofMode mode);

// A truncating write's target as written and its position in the text the
// shell reads.
struct WriteTarget {
    std::string text;
    std::size_t position = 0;
    // The record's word that is the target (kNoIndex: read `text` on its own).
    std::uint32_t word = rules::kNoIndex;
};

// For each target: true when an `rm -rf <target>` would be proven with the
// values that certainly hold where the write stands, as written: the
// assignments of the statements before it in its own shell and the shells
// around it (a subshell's or substitution's assignments never count outside
// it; a statement that may set a variable without NAME= makes it unknown).
// One pass over the statements of `reading` (the command's top scope),
// whatever the number of targets.
std::vector<bool> writes_proven(StatementReading& reading, const std::vector<WriteTarget>& targets);

// True when an `rm -rf <target>` would be proven with only the values that
// the statements of `command` ending before byte `position` certainly give
// (as written).
bool target_proven_before(std::string_view command, std::size_t position, std::string_view target);

}  // namespace quor::guards
