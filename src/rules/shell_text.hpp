#pragma once
// Lexical views of shell text: statements, pipelines, words, and the program a
// statement runs once assignments and wrapper programs are looked through.
// Every operation is total (any text gives a result, possibly empty), never
// touches the disk and runs in time linear in the length of its input.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rules/shell_dialect.hpp"

namespace quor::rules {

using Words = std::vector<std::string>;
using Pipeline = std::vector<std::string>;

// The statements of a text's own scope in its record (`read_shell_record`),
// trimmed and non-empty: a subshell is one statement, a substitution stays
// inside its statement. Posix text is read as bash reads it; PowerShell and
// Cmd text is split at line ends, ";", "&&", "||", "|" and (Cmd) a single
// "&" that is not part of a redirection, a parenthesised `for (...)` head
// staying whole.
std::vector<std::string> split_statements(std::string_view text, ShellDialect dialect);

// The pipelines of the same statements: each a run of statements joined by
// "|" (Posix "|&" too).
std::vector<Pipeline> split_pipelines(std::string_view text, ShellDialect dialect);

// Words split at unquoted whitespace, quote characters removed. A backslash
// is an ordinary character, except inside a dollar-quote ($'...').
Words split_words(std::string_view text);

// Words as `split_words` reads them, except that unquoted ";", "&", "|", "("
// and ")" end a word too (and are left out), and in Posix text a backslash
// outside quotes keeps the character after it in the word, a blank or a
// separator included, and is itself removed (a backslash-newline is removed
// whole).
Words split_command_words(std::string_view text, ShellDialect dialect);

// True for a NAME=value word (NAME: a letter or "_", then letters, digits
// or "_").
bool is_env_assignment(std::string_view word);

// Shell variable names: ASCII letters, digits and "_", not starting with a
// digit.
bool is_name_start_char(char c);
bool is_name_char(char c);
bool is_shell_name(std::string_view text);

// The program key of a command word: trimmed, surrounding quote characters
// removed, file stem of its last path piece, ASCII lower case.
std::string normalize_program_name(std::string_view word);

// The words of the program a PowerShell or Cmd statement runs: its words
// (`split_words`) with leading "call" / "&", assignments and exec wrappers
// removed. Every reader takes the words of a statement from
// `normalized_argv(statement, dialect)` (posix_words.hpp), which reads
// Posix statements as bash does and these with this.
Words split_argv(std::string_view statement);

// Looks through leading wrapper programs (at most seven), each read with its
// own options: env, sudo, doas, command, exec, builtin, nice, nohup, timeout,
// stdbuf, ionice, chrt, taskset, setsid, time, flock (whose -c TEXT reads as
// sh -c TEXT), and busybox before a shell. None when a wrapper has nothing to
// run or uses an option it cannot follow.
std::optional<Words> strip_exec_wrappers(const Words& words);

// The same on the list itself: false when the result is none (the list is
// then left in an unspecified state).
bool strip_exec_wrappers_in_place(Words& words);

// The same, looking through env, command and exec only.
std::optional<Words> strip_basic_exec_wrappers(const Words& words);

// True for the program keys `strip_exec_wrappers` looks through.
bool is_exec_wrapper(std::string_view key);

// True for the program keys whose words `strip_exec_wrappers` may change:
// the wrappers above and busybox. Words led by any other program are their
// own unwrapping.
bool leads_wrappers(std::string_view key);

// The shells that run a -c body or a script from standard input: sh, ash,
// bash, dash, ksh, mksh, zsh.
bool is_shell_program(std::string_view key);

// The command after `sudo` and its options (words[0] is the sudo word). An
// empty list when nothing follows; none when an option lacks its value.
std::optional<Words> skip_sudo_options(const Words& words);

// Character helpers.
std::string to_forward_slashes(std::string_view text);
std::string strip_whitespace(std::string_view text);
std::string take_chars(std::string_view text, std::size_t count);
std::string strip_quote_chars(std::string_view text);
std::string collect_chars(const std::vector<char32_t>& chars);

}  // namespace quor::rules
