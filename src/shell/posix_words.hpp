#pragma once
// The words of one POSIX statement as bash reads them, and the program the
// statement runs. Unlike `split_words` (no escape character), quotes and
// escapes are removed as bash removes them: `tel\net`, `t''elnet` and
// `$'telnet'` all read telnet. Expansions are not performed: $NAME, ${...},
// $( ) and backquotes stay as written.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/dialect.hpp"
#include "shell/record.hpp"
#include "shell/text.hpp"

namespace quor::shell {

// Spans a word holds now and then: a pointer's room where it holds none.
class RareSpans {
   public:
    RareSpans() = default;
    RareSpans(RareSpans&&) noexcept = default;
    RareSpans& operator=(RareSpans&&) noexcept = default;
    RareSpans(const RareSpans& other) { *this = other; }
    RareSpans& operator=(const RareSpans& other) {
        if (this != &other) list_ = other.list_ ? std::make_unique<std::vector<TextSpan>>(*other.list_) : nullptr;
        return *this;
    }

    void push_back(TextSpan span) {
        if (!list_) list_ = std::make_unique<std::vector<TextSpan>>();
        list_->push_back(span);
    }
    bool empty() const { return !list_ || list_->empty(); }
    const TextSpan* begin() const { return list_ ? list_->data() : nullptr; }
    const TextSpan* end() const { return list_ ? list_->data() + list_->size() : nullptr; }

   private:
    std::unique_ptr<std::vector<TextSpan>> list_;
};

// (A statement may hold a word for every two bytes of its text: positions
// of 32 bits, as the record's, and the marks are bits.)
struct PosixWord {
    enum class Kind : std::uint8_t { Word, Open, Close };  // Open and Close: an unquoted "(" or ")"
    std::string text;  // quote removal done: quotes gone, escapes resolved, $'...' decoded
    // The unquoted expansions that read IFS ($IFS, ${IFS%?}, $(... IFS ...)),
    // where bash may split the word: their place in `text`, in order.
    RareSpans ifs_expansions;
    std::uint32_t begin = 0;  // the word as written in the statement
    std::uint32_t end = 0;
    Kind kind = Kind::Word;
    // What the record says the word is; a redirection operator (with its
    // target after it, when that stands right after it) is a Target.
    WordRole role = WordRole::Argument;
    bool quoted : 1 = false;         // a quote or backslash stands somewhere in the word
    bool single_quoted : 1 = false;  // every character stood inside plain single quotes
    bool glob : 1 = false;           // an unquoted "*", "?" or "[...]"

    bool is(std::string_view word) const { return kind == Kind::Word && !quoted && text == word; }
};

// The words of a statement of a record, at its own level: the record's
// words with bash's quote removal, its "(" and ")" as words of their own
// kind, and each redirection operator a word with the target right after it
// ("2>&1", ">out"; a target after a blank is a word of its own). Positions
// are those in the statement's text.
std::vector<PosixWord> posix_words(const ShellRecord& record, const ShellStatement& statement);

// The words of every statement of a text's own level (its subshells and
// groups included), read from the text's record, in text order.
std::vector<PosixWord> read_posix_words(std::string_view statement);

// The index of the word where the statement's command starts: its command
// word as the record reads it (past the reserved words, names, patterns and
// assignments before it); with none, its first redirection. The size of the
// list when nothing is left.
std::size_t program_word_index(const std::vector<PosixWord>& words);

// The words of a POSIX statement (its words, read already) from its program
// word on (parentheses dropped, leading assignments removed, brace groups
// expanded), wrappers not looked through.
// `braces_cut`, when given, is set where a word's brace expansion gives
// fewer words than bash makes of it (past a budget in proportion to the
// statement, or groups nested too deep): what bash runs was not read.
Words posix_command_words(std::string_view statement, const std::vector<PosixWord>& words,
                          bool* braces_cut = nullptr);
// The same of words read for it alone: their texts are moved.
Words posix_command_words(std::string_view statement, std::vector<PosixWord>&& words, bool* braces_cut = nullptr);

// The same of statement `st` of `record` (`statement`, its text), read from
// the record a word at a time: no list of the statement's words is made.
// `ifs_words`, when given, is set where a word from the program word on
// holds an unquoted IFS expansion: the statement has readings at IFS
// (`posix_command_word_readings`, which reads the list).
Words posix_statement_command_words(std::string_view statement, const ShellRecord& record, const ShellStatement& st,
                                    bool* braces_cut = nullptr, bool* ifs_words = nullptr);

// The command words (`posix_command_words`) in every way bash may split
// them where a word from the program word on holds an unquoted IFS
// expansion (`git push${IFS}-f`): bash splits the word there with the
// default IFS (" \t\n") it sets at start, but the command may give IFS any
// value through setters no list holds (`declare I\FS=`, `read`, `printf -v`,
// a sourced file), and so each expansion is read in every way it may be: as
// its value with the default IFS (`default_ifs_value`, split at its blanks;
// a form not worked out is left out), as a split, and as empty (the word
// goes on). Bash's own reading (every value) comes first; past 81
// combinations, each reading reads every expansion alike. Empty when no
// such word holds one; readings may repeat. The readings share one budget
// of brace words; `braces_cut` is set as `posix_command_words` sets it.
// Readings that would hold more words together than that budget are not
// made: none is given, and `readings_cut` is set.
std::vector<Words> posix_command_word_readings(std::string_view statement, const std::vector<PosixWord>& words,
                                              bool* braces_cut = nullptr, bool* readings_cut = nullptr);

// What an IFS expansion as written ("$IFS", "${IFS:0:1}", "${#IFS}") gives
// with bash's default IFS; none when it reads more than the forms worked out
// here (offsets and lengths as numbers, `#`/`%` patterns of literal
// characters, `?` and `*`, the default, alternative and case operators).
std::optional<std::string> default_ifs_value(std::string_view expansion);

}  // namespace quor::shell
