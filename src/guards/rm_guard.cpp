#include "guards/rm_guard.hpp"

namespace quor::guards {

// The evaluator and the removal prover are not wired in yet: every command
// passes with an empty verdict.
rules::CommandVerdict evaluate_command_with_rm_guard(const GuardInputs&) { return {}; }

}  // namespace quor::guards
