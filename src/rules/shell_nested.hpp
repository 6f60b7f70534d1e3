#pragma once
// Commands hidden inside a command: the body of a shell started with its
// command option, eval, command and process substitutions; and heredoc
// bodies, which are data and not commands. All lexical, total and linear.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rules/shell_dialect.hpp"
#include "rules/shell_text.hpp"

namespace quor::rules {

// The command text a shell invocation or eval runs.
struct NestedCommand {
    std::string text;  // the words after the introducing option, joined with blanks
    ShellDialect dialect = ShellDialect::Posix;

    bool operator==(const NestedCommand&) const = default;
};

// The inner command of `sh|bash|zsh -c`, `cmd /c|/k|/r`,
// `pwsh|powershell -c|/c|-command` or `eval`, from an argv.
std::optional<NestedCommand> nested_shell_command(const Words& argv, ShellDialect dialect);

// The inner texts of $( ), <( ), >( ) and backquotes, in order of their start,
// without regard to quotes; arithmetic $(( )) is passed over.
std::vector<std::string> extract_command_substitutions(std::string_view text);

// The delimiter of the first heredoc a line opens, read as the shell reads
// it: the word after "<<", "-" and blanks, up to an unquoted blank or
// operator character, with its quotes and escapes removed.
std::optional<std::string> find_heredoc_delimiter(std::string_view line);

// One heredoc body in a text: the byte range from the start of the line after
// the opening line to the end of the terminator line (its line feed
// excluded).
struct HeredocBody {
    std::size_t begin = 0;
    std::size_t end = 0;
    // The delimiter word held a quote or backslash (<<'EOF', <<"EOF", <<\EOF):
    // the shell then expands nothing in the body.
    bool quoted_delimiter = false;

    bool operator==(const HeredocBody&) const = default;
};

// The heredoc bodies of a text, in order. A body ends at the first later line
// that equals its delimiter once leading tabs and trailing carriage returns
// are removed; a heredoc without such a line ends the search. Only the first
// heredoc of a line counts, and a line that opens one while a quote stays
// open at its end opens none.
std::vector<HeredocBody> find_heredoc_bodies(std::string_view text);

// The text without its heredoc bodies (each body's lines and terminator line
// are dropped; the opening line stays).
std::string strip_heredoc_bodies(std::string_view text);

}  // namespace quor::rules
