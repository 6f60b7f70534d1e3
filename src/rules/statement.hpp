#pragma once
// One statement as the checks read it: its text, the words of the program it
// runs and that program's key, read once and handed to every check.

#include <string>
#include <string_view>
#include <vector>

#include "rules/shell_dialect.hpp"
#include "rules/posix_words.hpp"
#include "rules/shell_record.hpp"
#include "rules/shell_text.hpp"

namespace quor::rules {

struct Statement {
    // Declared, so that the record is no aggregate: a braced list of words
    // given to a check means the words, never a record.
    Statement() = default;

    // The statement as written (blanks around it and a leading "(" gone);
    // it tells how each word was quoted. Empty for words read elsewhere.
    std::string_view text;
    ShellDialect dialect = ShellDialect::Posix;
    // The record and statement it was read from (none for words read
    // elsewhere): its words as bash reads them are there (`posix_words`).
    const ShellRecord* record = nullptr;
    std::uint32_t index = kNoIndex;
    // The program's words: assignments gone, wrapper programs looked through
    // (`normalized_argv`). Empty when the statement runs no program.
    Words argv;
    // normalize_program_name(argv[0]); empty with argv.
    std::string key;
    // The program's words as bash may split them where a word holds an
    // unquoted IFS expansion (`posix_argv_readings`); the configured rules
    // match each. Empty for most statements.
    std::vector<Words> ifs_readings;
};

// The record of statement `index` of a command's record (which outlives it).
Statement read_statement(const ShellRecord& record, std::uint32_t index);

// The record of a statement's text, read on its own.
Statement read_statement(std::string_view text, ShellDialect dialect);

// The record of words already read; `text` is the statement they come from.
Statement statement_of(Words argv, std::string_view text = {}, ShellDialect dialect = ShellDialect::Posix);

}  // namespace quor::rules
