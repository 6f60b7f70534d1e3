#include "rules/evaluator.hpp"

namespace quor::rules {

// The built-in and configured rules are not wired in yet: every command
// passes the evaluator unchanged.
void evaluate_command(std::string_view, const RuleContext&, ShellDialect, unsigned, CommandVerdict&) {}

}  // namespace quor::rules
