#pragma once
// The command gate's reading of a text, from its record: the simple
// statements it holds with their words (quotes and backslashes removed as
// bash removes them, and what bash expands in each), or the first construct
// in it that runs a program the gate cannot see (a substitution, a subshell,
// a brace group, an unterminated quote, an assignment to a variable bash
// runs or evaluates; in a heredoc body under an unquoted delimiter too).
// Lexical, total and linear.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/dialect.hpp"
#include "shell/record.hpp"

namespace quor::rules {

// What bash expands in a word (or a piece of one) besides removing quotes.
struct GateExpansions {
    // The first expansion other than a plain one, named as the gate refuses
    // it: "pathname expansion" (an unquoted *, ? or [), "brace expansion"
    // (an unquoted {), "a locale-translated string" ($"..."), "a parameter
    // expansion other than `$NAME` or `${NAME}`" ($1, $@, ${X:-y}, ...), or a
    // construct as `gate_construct_at` names it.
    std::optional<std::string_view> construct;
    // A plain $NAME or ${NAME}, or an unquoted ~, stands in it.
    bool plain = false;
};

struct GateWord {
    std::string text;     // bash's quote removal done; expansions stay as written
    std::string written;  // as written
    bool target = false;  // the target of a redirection
    shell::WordRole role = shell::WordRole::Argument;  // as the record reads it
    // A word written as an assignment (the record's `assignment_of`): the
    // name, and the subscript as written when there is one. Bash assigns
    // where the role is Assignment, and where a declaration builtin takes
    // it so.
    std::string assigned;
    std::optional<std::string> subscript;
    GateExpansions whole;  // the whole word
    GateExpansions value;  // an assignment's value (what follows the "=")
};

struct GateStatement {
    std::string text;  // trimmed
    // Its words in order, redirection targets included (operators left out).
    std::vector<GateWord> words;
    // A heredoc body of the statement under an unquoted delimiter holds an
    // expansion.
    bool expanding_body = false;
};

struct GateStatements {
    // The statements of the text as bash reads it (no comments: a "#" is an
    // ordinary character); heredoc bodies are data.
    std::vector<GateStatement> statements;
    // What was found, as `gate_construct_at` names it, or "process
    // substitution", "a subshell", "a brace group", "an unterminated single
    // quote", "an unterminated double quote", or as `guarded_assignment`
    // names an assignment through ${NAME=...} or ${NAME:=...}; the statements
    // are then incomplete.
    std::optional<std::string_view> construct;
};

// Text of a PowerShell or cmd tool is read the same way, except that its
// words keep their backslashes: neither shell escapes with them.
GateStatements split_gate_statements(std::string_view text, shell::ShellDialect dialect = shell::ShellDialect::Posix);

// "an assignment to `PS4`" for a variable whose value bash runs or
// evaluates as arithmetic, or that changes what a shell started later runs
// (OPTIND, RANDOM, SRANDOM, HISTCMD, SECONDS, BASHPID, PS0 to PS4,
// PROMPT_COMMAND, BASH_ENV, ENV, SHELLOPTS, BASHOPTS); nothing for any other
// name.
std::optional<std::string_view> guarded_assignment(std::string_view name);

}  // namespace quor::rules
