#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quor::rules {

enum class ShellDialect { Posix = 0, PowerShell = 1, Cmd = 2 };

// The dialect a tool's command text is written in.
ShellDialect shell_dialect_for_tool(std::string_view tool_name);

// True when every statement of the command runs only a removal program (rm,
// rmdir or unlink, also behind sudo); statements that run no program pass.
bool is_removal_only_command(std::string_view command, ShellDialect dialect);

struct Statement;

// The same for one statement of a command's record.
bool is_removal_only_statement(const Statement& statement);

}  // namespace quor::rules
