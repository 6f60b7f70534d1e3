#pragma once
// Commands hidden inside a command: the body of a shell started with its
// command option, eval, command and process substitutions; and heredoc
// bodies, which are data and not commands. All lexical, total and linear.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/dialect.hpp"
#include "shell/lexer.hpp"
#include "shell/text.hpp"
#include "rules/statement.hpp"

namespace quor::rules {

// The command text a shell invocation or eval runs.
struct NestedCommand {
    std::string text;  // the words after the introducing option, joined with blanks
    shell::ShellDialect dialect = shell::ShellDialect::Posix;

    bool operator==(const NestedCommand&) const = default;
};

// The inner command of a shell's -c (sh, ash, bash, dash, ksh, mksh, zsh),
// `cmd /c|/k|/r`, `pwsh|powershell -c|/c|-command` or `eval`, from the
// statement's argv.
std::optional<NestedCommand> nested_shell_command(const Statement& statement);

// The inner texts of $( ), <( ), >( ) and backquotes, in order of their start,
// without regard to quotes; arithmetic $(( )) is passed over.
std::vector<std::string> extract_command_substitutions(std::string_view text);

}  // namespace quor::rules
