#pragma once
// Lexical views of shell text: statements, pipelines, words and the program
// key of a command word.
// Every operation is total (any text gives a result, possibly empty), never
// touches the disk and runs in time linear in the length of its input.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/dialect.hpp"

namespace quor::shell {

using Words = std::vector<std::string>;
using Pipeline = std::vector<std::string>;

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

// The words of a PowerShell or Cmd statement from its program word on: the
// statement split as `split_words` splits it (a backslash stays a character
// of its word), with the "(" that opens a group, the call operator ("&" or
// `call`) and NAME=value words before the program word left out.
Words dialect_command_words(std::string_view statement);

// Shell variable names: ASCII letters, digits and "_", not starting with a
// digit.
// (Inline: the readers of long texts ask it of every character.)
constexpr bool is_name_start_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
constexpr bool is_name_char(char c) { return is_name_start_char(c) || (c >= '0' && c <= '9'); }
bool is_shell_name(std::string_view text);

// The program key of a command word: trimmed, surrounding quote characters
// removed, file stem of its last path piece, ASCII lower case.
std::string normalize_program_name(std::string_view word);

// Whether a word is its own program key (`normalize_program_name` gives the
// word back): printable ASCII with no upper-case letter, ".", separator or
// quote.
bool is_own_program_key(std::string_view word);

// The program key of a word (`normalize_program_name`) where it is a piece of
// the word as written, read with no copy: the word itself when it is its own
// key, or the last name of a "/"-separated path of such names, less its
// extension. None where the key is made otherwise.
std::optional<std::string_view> program_key_in(std::string_view word);

// The program key of a word: read in place where it can be
// (`program_key_in`), otherwise made into `made`, which then holds it.
std::string_view program_key(std::string_view word, std::string& made);

// The file stem of the last non-empty "/"- or "\"-separated piece of a command
// word, without case change; none for an empty word, slashes only, "." and
// ".." or a bare drive.
std::optional<std::string> command_stem(std::string_view word);

// Character helpers.
std::string to_forward_slashes(std::string_view text);
std::string take_chars(std::string_view text, std::size_t count);

}  // namespace quor::shell
