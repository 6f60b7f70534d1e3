#include "rules/shell_dialect.hpp"

#include "base/text.hpp"

namespace quor::rules {

ShellDialect shell_dialect_for_tool(std::string_view tool_name) {
    const std::string name = ascii_lowercase(tool_name);
    if (name == "cmd" || name == "commandprompt") return ShellDialect::Cmd;
    if (name == "pwsh" || name == "powershell" || name == "shell" || name == "shell_command")
        return ShellDialect::PowerShell;
    return ShellDialect::Posix;
}

// Placeholder until statement splitting lands: no command counts as
// removal-only, so a rewrite is always put to the user.
bool is_removal_only_command(std::string_view, ShellDialect) { return false; }

}  // namespace quor::rules
