#pragma once
// The parts of Windows process creation that are plain text work: the
// command line that CreateProcessW parses back into arguments, the command
// interpreter form of a command text and the environment block. They are
// portable code so that they can be checked on every platform.

#include <expected>
#include <string>
#include <string_view>

#include "platform/process_request.hpp"

namespace quor::platform {

// Quotes one argument so that the standard Windows argument parsing
// (the CommandLineToArgvW rules) gives it back unchanged: an argument that is
// empty or holds one of `quote_for` (a space or tab) is put in double quotes;
// a double quote is escaped with a backslash, and the backslashes before it
// (and before the closing quote) are doubled.
std::string quote_windows_argument(std::string_view arg, std::string_view quote_for = " \t");

// The command line of a request: the program in double quotes, then each
// argument after one space, quoted unless it is raw.
std::string build_windows_command_line(const ProcessRequest& request);

// The request that runs a command text through the command interpreter:
// program "cmd" with the raw arguments `/D /S /C "`, the text and `"`.
ProcessRequest windows_shell_request(std::string_view text);

// The environment block for CREATE_UNICODE_ENVIRONMENT: "name=value" entries
// in UTF-16, each ended by a NUL, sorted by name without regard to ASCII
// letter case, the block ended by one more NUL ("\0\0" when empty). Pairs are
// set in order; a later pair replaces the value of an earlier one whose name
// differs only in letter case. A name that is empty, holds "=" after its
// first character, or a name or value holding NUL is refused.
std::expected<std::u16string, std::string> build_windows_environment_block(const EnvPairs& pairs);

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);

}  // namespace quor::platform
