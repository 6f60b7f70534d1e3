#pragma once
// The files a program removes or replaces, read from its words as the
// program reads them. The rows of the program table (table.hpp) that
// remove the files their words name (rm, rmdir, unlink, shred with -u, the
// sources mv takes away) or replace them (dd of=, truncate, the
// destination of cp, mv, install and ln, tee without -a, sort -o, sed -i,
// perl -i, curl -o, wget -O, the compressors, shred, sponge without -a)
// give each program's grammar and its reading here.
// Options are read as the program reads them (clusters, values attached or
// in the next word, long names abbreviated where getopt_long takes them,
// options after operands where it permutes); where the words cannot be
// read to the end (an option the table does not know, a word that an
// expansion or a glob may turn into an option or into no word at all),
// every operand and every option's value is such a file. Lexical and
// linear in the number of words.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "shell/text.hpp"

namespace quor::programs {

struct Program;

// One word of a program's command line as the tables read it.
struct ProgramWord {
    // The word with bash's quote removal, expansions as written.
    std::string_view text;
    // How many of its first characters stand for themselves: the text
    // before its first expansion or glob character (its size when it holds
    // none). (32 bits, as the record's positions are: a statement may hold
    // a word for every two bytes of its text.)
    std::uint32_t literal = 0;
    // An expansion or a glob may make the word an option, several words or
    // none: the program's reading of its words cannot be finished.
    bool unread = false;
    // A redirection or its target: no word the program is given.
    bool redirection = false;
};

// A file a program names: its word, and where in the word's text the name
// starts ("of=FILE", "--output=FILE", "-oFILE"; 0 for a whole word).
// (Two 32-bit positions, as the record's: a program may name a file in
// nearly every word of a long statement.)
struct NamedFile {
    std::uint32_t word = 0;
    std::uint32_t offset = 0;

    NamedFile() = default;
    NamedFile(std::size_t w, std::size_t o) : word(static_cast<std::uint32_t>(w)), offset(static_cast<std::uint32_t>(o)) {}

    bool operator==(const NamedFile&) const = default;
};

// The files the program whose word is words[0] removes (the words after it
// are its own): rm, rmdir and unlink every word after them, as the removal
// check has always read them; shred every word after it with -u or
// --remove; mv the operands it moves away. None when it
// is no program of the removal table or removes nothing this way (shred
// without -u). `key`, where the caller has it, is the program key of
// words[0] (`normalize_program_name` of its text).
std::optional<std::vector<NamedFile>> removed_files(std::span<const ProgramWord> words,
                                                    std::optional<std::string_view> key = std::nullopt);

// Where GNU tee's options may stand: among its operands too (getopt
// permutes), or before the first only, as where POSIXLY_CORRECT is set in
// its environment.
enum class OptionOrder { StopAtOperand, Permute };

// The files the program whose word is words[0] replaces or truncates. None
// when it is no program of the replace table or replaces nothing this way
// (tee -a, sort without -o, sed without -i, shred -u). tee's options are
// read in `order`; `key` is as for `removed_files`.
std::optional<std::vector<NamedFile>> replaced_files(std::span<const ProgramWord> words,
                                                     OptionOrder order = OptionOrder::StopAtOperand,
                                                     std::optional<std::string_view> key = std::nullopt);

// True when the key names a program of either table, or of the removal
// table; the same of a row (none: no program).
bool is_file_program(std::string_view key);
bool is_removal_program(std::string_view key);
bool is_file_row(const Program* row);
bool is_removal_row(const Program* row);

// Where in the text a word may name a program of either table, in order:
// the start of every key in any letter case, and every quote and backslash.
// A part of the text holds none of these positions only when no word of it
// can name one (none of the keys stands in it in any letter case, and no
// quote or backslash joins pieces of a word into one), so each part of a
// text is judged by a search, not by a scan of its own.
std::vector<std::size_t> file_program_marks(std::string_view text);

// The words of plain texts as the tables read them: a word that starts with
// "$", a backquote or a glob character is unread.
std::vector<ProgramWord> plain_program_words(const shell::Words& texts);

}  // namespace quor::programs
