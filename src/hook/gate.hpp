#pragma once
// The command gate: every shell command must be simple statements that run
// through the gate prefix, so the wrapper sees everything that runs.

#include <optional>
#include <string>
#include <string_view>

#include "rules/gate_prefix.hpp"
#include "shell/dialect.hpp"

namespace quor::hook {

using rules::command_gate_prefix;

// True for the shell tools: cmd, bash, pwsh, shell, powershell,
// commandprompt and shell_command, compared after ASCII lower-casing.
bool is_shell_tool(std::string_view tool_name);

// The full refusal text when the command does not pass the gate.
std::optional<std::string> check_command_gate(std::string_view command,
                                              shell::ShellDialect dialect = shell::ShellDialect::Posix);

// Logs "GATE-BLOCKED: [quor cmd-gate] <message>", prints the deny verdict
// with the message and writes the tagged line to standard error.
void emit_gate_block(std::string_view message);

}  // namespace quor::hook
