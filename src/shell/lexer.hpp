#pragma once
// What an expansion of POSIX shell text runs that the command gate cannot
// see. Lexical, total and linear.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/record.hpp"

namespace quor::shell {

// What the expansion starting at `pos` (a "$" or a backquote) runs that a
// command gate cannot see: "command substitution", "backtick command
// substitution", "arithmetic evaluation" ($(( )), $[ ]), "an array
// subscript, offset or indirect expansion" (${X[...]}, ${X:1}, ${!X}) or
// "prompt expansion" (${X@P} and the other @ operators); none for a plain
// parameter expansion or any other character.
std::optional<std::string_view> gate_construct_at(std::string_view text, std::size_t pos);

}  // namespace quor::shell
