#pragma once
// Views of a text's record for the tests: the statements of its own scope
// and its pipelines, as text.

#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "shell/record.hpp"
#include "shell/text.hpp"

namespace quor::testing {

// The statements of the text's own scope in its record, trimmed and
// non-empty: a subshell is one statement, a substitution stays inside its
// statement.
inline std::vector<std::string> split_statements(std::string_view text, shell::ShellDialect dialect) {
    const shell::ShellRecord record = shell::read_shell_record(text, dialect);
    std::vector<std::string> out;
    for (const std::uint32_t index : record.statements_in(0)) {
        const std::string_view statement = trim_ws(record.text_of(record.statements[index]));
        if (!statement.empty()) out.emplace_back(statement);
    }
    return out;
}

// The pipelines of the same statements: each a run of statements joined by
// "|" (Posix "|&" too).
inline std::vector<shell::Pipeline> split_pipelines(std::string_view text, shell::ShellDialect dialect) {
    const shell::ShellRecord record = shell::read_shell_record(text, dialect);
    std::vector<shell::Pipeline> out;
    for (const std::uint32_t index : record.statements_in(0)) {
        const shell::ShellStatement& st = record.statements[index];
        const std::string_view segment = trim_ws(record.text_of(st));
        if (segment.empty()) continue;
        if (!st.piped || out.empty()) out.emplace_back();
        out.back().emplace_back(segment);
    }
    return out;
}

}  // namespace quor::testing
