#pragma once
// The command gate's reading of a text, from its record: the simple
// statements it holds, or the first construct in it that runs a program the
// gate cannot see (a substitution, a subshell, a brace group, an
// unterminated quote; in a heredoc body under an unquoted delimiter too).
// Lexical, total and linear.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor::rules {

struct GateStatements {
    // The statements of the text as bash reads it (no comments: a "#" is an
    // ordinary character), trimmed; heredoc bodies are data.
    std::vector<std::string> statements;
    // What was found, as `gate_construct_at` names it, or "process
    // substitution", "a subshell", "a brace group", "an unterminated single
    // quote", "an unterminated double quote"; the statements are then
    // incomplete.
    std::optional<std::string_view> construct;
};

GateStatements split_gate_statements(std::string_view text);

}  // namespace quor::rules
