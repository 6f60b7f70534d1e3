#pragma once
// The words of one POSIX statement as bash reads them, and the program the
// statement runs. Unlike `split_words` (no escape character), quotes and
// escapes are removed as bash removes them: `tel\net`, `t''elnet` and
// `$'telnet'` all read telnet. Expansions are not performed: $NAME, ${...},
// $( ) and backquotes stay as written.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "rules/shell_dialect.hpp"
#include "rules/shell_text.hpp"

namespace quor::rules {

struct PosixWord {
    enum class Kind { Word, Open, Close };  // Open and Close: an unquoted "(" or ")"
    Kind kind = Kind::Word;
    std::string text;  // quote removal done: quotes gone, escapes resolved, $'...' decoded
    std::size_t begin = 0;  // the word as written in the statement
    std::size_t end = 0;
    bool quoted = false;         // a quote or backslash stands somewhere in the word
    bool single_quoted = false;  // every character stood inside plain single quotes
    bool glob = false;           // an unquoted "*", "?" or "[...]"

    bool is(std::string_view word) const { return kind == Kind::Word && !quoted && text == word; }
};

// Splits a statement at unquoted blanks (space, tab, line feed); an unquoted
// "(" or ")" is a word of its own kind, except in $( ), <( ), >( ) and
// ${ }, which stay inside their word. A redirection operator starts a new
// word unless only a descriptor number stands before it ("2>&1" stays one
// word). Quotes or substitutions left open run to the end of the statement.
std::vector<PosixWord> read_posix_words(std::string_view statement);

// The index of the word where the statement's command starts: after
// reserved words that lead to a command (if, then, elif, else, do, while,
// until, !, time with its options, {, and the closers }, fi, done, esac),
// "(" of a subshell, `coproc` (with a NAME before a group), a function
// header (NAME (), function NAME) and a case pattern (`PATTERN)`, `(PATTERN)`,
// `case WORD in PATTERN)`). The size of the list when nothing is left.
std::size_t program_word_index(const std::vector<PosixWord>& words);

// The words of a POSIX statement from its program word on (parentheses
// dropped, leading assignments removed, brace groups expanded), wrappers
// not looked through.
Words posix_command_words(std::string_view statement);
// The same over the statement's words, read already.
Words posix_command_words(std::string_view statement, const std::vector<PosixWord>& words);

// The argv of the program a POSIX statement runs: from the program word on
// (parentheses dropped), leading assignments removed and wrappers looked
// through (`strip_exec_wrappers`); empty when there is none.
Words posix_argv(std::string_view statement);
Words posix_argv(std::string_view statement, const std::vector<PosixWord>& words);

// The words of the program a statement of the dialect runs: `posix_argv`
// for Posix text, `split_argv` for the other dialects.
Words normalized_argv(std::string_view statement, ShellDialect dialect);

// True when the word is wholly inside plain single quotes somewhere in the
// statement's words with this text (so no shell expands anything in it),
// and never stands otherwise.
bool word_is_single_quoted(std::string_view statement, std::string_view text);

}  // namespace quor::rules
