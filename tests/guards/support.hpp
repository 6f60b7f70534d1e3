#pragma once
// Test support for the guards: the proofs of a command text read on its own.

#include <optional>
#include <string>
#include <string_view>

#include "guards/removal_commands.hpp"
#include "guards/removal_prover.hpp"
#include "guards/rm_guard.hpp"
#include "shell/record_cache.hpp"

namespace quor::test {

// The proof of the removals of a command text, read on its own.
inline guards::RemovalProof prove_command(std::string_view command, unsigned depth,
                                          guards::ProofMode mode = guards::ProofMode::Rewrite) {
    const guards::GuardText text(command);
    guards::StatementReading reading(text);
    return guards::prove_removal_operands(reading, depth, mode);
}

// The refusal for a shell body checked as it runs, with no folder known and
// no script read before it.
inline std::optional<std::string> prove_body(std::string_view body) {
    shell::RecordCache records;
    return guards::prove_shell_body(body, {}, records);
}

}  // namespace quor::test
