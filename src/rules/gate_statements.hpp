#pragma once
// The command gate's reading of a text: the simple statements it holds, or
// the first construct in it that runs a program the gate cannot see (a
// substitution, a subshell, a brace group, an unterminated quote). Heredoc
// bodies are masked by the caller. Lexical, total and linear.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor::rules {

struct GateStatements {
    // Trimmed and non-empty, split at line ends, ";", "|", "||", "&&" and a
    // single "&" that is not part of a redirection; quotes and escapes
    // honoured, no comments.
    std::vector<std::string> statements;
    // What was found, as `gate_construct_at` names it, or "process
    // substitution", "a subshell", "a brace group", "an unterminated single
    // quote", "an unterminated double quote"; the statements are then
    // incomplete.
    std::optional<std::string_view> construct;
};

GateStatements split_gate_statements(std::string_view text);

}  // namespace quor::rules
