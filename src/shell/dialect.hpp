#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quor::shell {

enum class ShellDialect { Posix = 0, PowerShell = 1, Cmd = 2 };

// The dialect a tool's command text is written in.
ShellDialect shell_dialect_for_tool(std::string_view tool_name);

}  // namespace quor::shell
