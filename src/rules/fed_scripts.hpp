#pragma once
// Scripts that a command feeds to an interpreter on its standard input: a
// heredoc body or a here-string given to a shell (or a heredoc to python),
// and the text that echo or printf pipes into a shell. The interpreter runs
// them as commands, so they are judged as commands.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/record.hpp"

namespace quor::rules {

struct FedScript {
    std::string text;
    // The outer shell expands the text before the interpreter reads it (an
    // unquoted heredoc delimiter, an unquoted or double-quoted word).
    bool outer_expanded = false;
    // The interpreter is python, not a shell.
    bool python = false;
    // How many substitutions hold the statement that feeds it.
    unsigned substitutions = 0;

    bool operator==(const FedScript&) const = default;
};

// The scripts of a POSIX command text (its record), in order of their
// interpreters.
std::vector<FedScript> scripts_fed_to_interpreters(const shell::ShellRecord& record);

// The texts a command (its Posix record) prints from its own text: the
// heredoc bodies and here-strings it gives cat, and the words of echo and
// printf (each a FedScript, `python` false). A command substitution of such
// a command (`bash -c "$(cat <<'EOF' ... EOF)"`) makes a script of that
// text.
std::vector<FedScript> texts_printed_by(const shell::ShellRecord& command);

// The text echo or printf writes, read from its words as bash's builtins
// write it: echo's options and, with -e, its escapes; printf's format with
// its escapes and its %s, %b and %c conversions. None for any other
// program. `exact` (when given) is false when a conversion of another kind
// (a number, %q) stands in the format: the text then holds its argument as
// written, not what printf makes of it.
std::optional<std::string> printed_text(const std::vector<std::string>& argv, bool* exact = nullptr);

// True when the argv runs a shell that reads its script from standard input
// (no -c body and no script operand, or -s, or a script operand that names
// standard input; `source` or "." of /dev/stdin).
bool reads_script_from_stdin(const std::vector<std::string>& argv);

// The text of a heredoc body under an unquoted delimiter as the interpreter
// reads it: the outer shell removes the backslash before "$", "`" and "\",
// and a backslash-newline altogether.
std::string unescape_heredoc_body(std::string_view body);

}  // namespace quor::rules
