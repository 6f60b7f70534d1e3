#pragma once
// Heredoc bodies, their masking and line continuations of POSIX shell text,
// read from the shell record (shell_record.hpp), and what an expansion runs
// that the command gate cannot see. Lexical, total and linear.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/record.hpp"

namespace quor::shell {

// The heredoc bodies of a text, as `read_shell_record` finds them.
std::vector<HeredocBody> find_heredoc_bodies(std::string_view text);

// What the expansion starting at `pos` (a "$" or a backquote) runs that a
// command gate cannot see: "command substitution", "backtick command
// substitution", "arithmetic evaluation" ($(( )), $[ ]), "an array
// subscript, offset or indirect expansion" (${X[...]}, ${X:1}, ${!X}) or
// "prompt expansion" (${X@P} and the other @ operators); none for a plain
// parameter expansion or any other character.
std::optional<std::string_view> gate_construct_at(std::string_view text, std::size_t pos);

// Which parts of an unquoted body a masking keeps.
enum class KeptExpansions {
    All,            // every expansion bash performs in the body
    Commands,       // those that hold a command substitution or backquote
    Substitutions,  // those that hold a construct `gate_construct_at` names
};

// The text with every heredoc body (terminator line included) overwritten by
// blanks, line feeds and carriage returns kept, so every byte keeps its
// position; under an unquoted delimiter the chosen expansions stay as
// written.
std::string mask_heredoc_bodies_keeping(std::string_view text, KeptExpansions kept);

// Appends what the escape at `pos` (a backslash with a character after it)
// stands for inside $'...'; returns the position after the escape.
std::size_t decode_dollar_quote_escape(std::string_view text, std::size_t pos, std::string& out);

}  // namespace quor::shell
