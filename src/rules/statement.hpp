#pragma once
// One statement as the checks read it: its text, the words of the program it
// runs and that program's key, read once and handed to every check.

#include <string>
#include <string_view>
#include <vector>

#include "shell/dialect.hpp"
#include "programs/wrappers.hpp"
#include "shell/posix_words.hpp"
#include "shell/record.hpp"
#include "shell/text.hpp"

namespace quor::rules {


// The argv of the program a POSIX statement runs: from the program word on
// (parentheses dropped), leading assignments removed and wrappers looked
// through (`strip_exec_wrappers`); empty when there is none.
shell::Words posix_argv(std::string_view statement);
shell::Words posix_argv(std::string_view statement, const std::vector<shell::PosixWord>& words,
                        bool* braces_cut = nullptr);

// The other readings of the words `posix_argv` gives, where a word of the
// program holds an unquoted IFS expansion (`git push${IFS}-f`): bash splits
// the word there with the default IFS (" \t\n") it sets at start, but the
// command may give IFS any value through setters no list holds (`declare
// I\FS=`, `read`, `printf -v`, a sourced file), and so each expansion is
// read in every way it may be: as its value with the default IFS
// (`default_ifs_value`, split at its blanks; a form not worked out is left
// out), as a split, and as empty (the word goes on). Each combination goes
// through the wrappers as `posix_argv` does, bash's own (every value) first;
// past 81 combinations, each reading reads every expansion alike. Empty when
// no word of the program holds such an expansion; a reading the same as
// `posix_argv`'s or an earlier one is left out.
std::vector<shell::Words> posix_argv_readings(std::string_view statement, const std::vector<shell::PosixWord>& words,
                                              bool* braces_cut = nullptr, bool* readings_cut = nullptr);

// The words of the program a statement of the dialect runs: `posix_argv`
// for Posix text, `split_argv` for the other dialects.
shell::Words normalized_argv(std::string_view statement, shell::ShellDialect dialect);

struct Statement {
    // Declared, so that the record is no aggregate: a braced list of words
    // given to a check means the words, never a record.
    Statement() = default;

    // The statement as written (blanks around it and a leading "(" gone);
    // it tells how each word was quoted. Empty for words read elsewhere.
    std::string_view text;
    shell::ShellDialect dialect = shell::ShellDialect::Posix;
    // The record and statement it was read from (none for words read
    // elsewhere): its words as bash reads them are there (`posix_words`).
    const shell::ShellRecord* record = nullptr;
    std::uint32_t index = shell::kNoIndex;
    // The program's words: assignments gone, wrapper programs looked through
    // (`normalized_argv`). Empty when the statement runs no program.
    shell::Words argv;
    // normalize_program_name(argv[0]); empty with argv.
    std::string key;
    // The program's words as bash may split them where a word holds an
    // unquoted IFS expansion (`posix_argv_readings`); the configured rules
    // match each. Empty for most statements.
    std::vector<shell::Words> ifs_readings;
    // A word's brace expansion gave fewer words than bash makes of it (past
    // the words a statement's reading makes, or nested too deep): the words
    // bash runs were not all read.
    bool braces_cut = false;
    // Its readings at IFS would hold more words than a statement's reading
    // may make: none was made, and what bash runs was not read.
    bool readings_cut = false;
};

// The record of statement `index` of a command's record (which outlives it).
Statement read_statement(const shell::ShellRecord& record, std::uint32_t index);

// The record of words already read; `text` is the statement they come from.
Statement statement_of(shell::Words argv, std::string_view text = {}, shell::ShellDialect dialect = shell::ShellDialect::Posix);

// Another reading of a statement's words (a glob's program, a split at IFS,
// a command a program starts): the words given, the statement's text and
// record kept.
Statement reading_of(const Statement& from, shell::Words argv);

}  // namespace quor::rules
