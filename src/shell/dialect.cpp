/*
 * Maps a tool name, lowercased first, to the shell dialect its command text is read in.
 */
#include "shell/dialect.hpp"

#include "base/text.hpp"

namespace quor::shell {

ShellDialect shell_dialect_for_tool(std::string_view tool_name) {
    const std::string name = ascii_lowercase(tool_name);
    if (name == "cmd" || name == "commandprompt") return ShellDialect::Cmd;
    if (name == "pwsh" || name == "powershell" || name == "shell" || name == "shell_command")
        return ShellDialect::PowerShell;
    // Any other name, the empty one included, reads as POSIX.
    return ShellDialect::Posix;
}

}  // namespace quor::shell
