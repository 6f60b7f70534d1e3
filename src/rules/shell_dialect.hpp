#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quor::rules {

enum class ShellDialect { Posix = 0, PowerShell = 1, Cmd = 2 };

// The dialect a tool's command text is written in.
ShellDialect shell_dialect_for_tool(std::string_view tool_name);

// True when every statement of the command runs only a removal program (a
// program of the removal table that removes what it names and replaces
// nothing: rm, rmdir, unlink, shred -u; also behind sudo); statements that
// run no program pass.
bool is_removal_only_command(std::string_view command, ShellDialect dialect);

struct ShellRecord;

// The same over a command's record.
bool is_removal_only(const ShellRecord& record);

// The same for one statement, given its words from its program word on
// (assignments and leading "call" / "&" gone, wrappers still there).
bool runs_only_a_removal(std::vector<std::string> program_words);

}  // namespace quor::rules
