#include "rules/statement.hpp"

#include <utility>

#include "rules/posix_words.hpp"

namespace quor::rules {

Statement read_statement(std::string_view text, ShellDialect dialect) {
    return statement_of(normalized_argv(text, dialect), text, dialect);
}

Statement statement_of(Words argv, std::string_view text, ShellDialect dialect) {
    Statement s;
    s.text = text;
    s.dialect = dialect;
    s.argv = std::move(argv);
    if (!s.argv.empty()) s.key = normalize_program_name(s.argv.front());
    return s;
}

}  // namespace quor::rules
