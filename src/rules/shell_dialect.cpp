/*
 * Maps a tool name to a shell dialect and decides whether each level-0 statement of a command only
 * runs rm, rmdir or unlink. A statement's words are read (by the Posix reader, or split with
 * leading "call", "&" and env assignments dropped), env, command and exec wrappers are stripped,
 * then a sudo prefix and its options, then any other wrappers, before the program key is compared.
 */
#include "rules/shell_dialect.hpp"

#include "base/text.hpp"
#include "rules/posix_words.hpp"
#include "rules/shell_record.hpp"
#include "rules/shell_text.hpp"
#include "rules/statement.hpp"

namespace quor::rules {

ShellDialect shell_dialect_for_tool(std::string_view tool_name) {
    const std::string name = ascii_lowercase(tool_name);
    // Names are lowercased first, so "CMD" gives Cmd; any unlisted name falls through to Posix.
    if (name == "cmd" || name == "commandprompt") return ShellDialect::Cmd;
    if (name == "pwsh" || name == "powershell" || name == "shell" || name == "shell_command")
        return ShellDialect::PowerShell;
    return ShellDialect::Posix;
}

namespace {

// The argv of a statement with only env, command and exec looked through,
// so that sudo is judged below on its own.
Words argv_before_sudo(const Statement& statement) {
    Words words;
    if (statement.dialect == ShellDialect::Posix) {
        words = posix_command_words(statement.text, statement.words);
    } else {
        words = split_words(statement.text);
        // For "& FOO=1 rm x" the start moves past "&" and the assignment, leaving ["rm", "x"].
        std::size_t start = 0;
        while (start < words.size() && (words[start] == "call" || words[start] == "&")) ++start;
        while (start < words.size() && is_env_assignment(words[start])) ++start;
        words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(start));
    }
    if (words.empty()) return words;
    // Words that a wrapper does not lead are their own unwrapping.
    if (!leads_wrappers(normalize_program_name(words.front()))) return words;
    auto stripped = strip_basic_exec_wrappers(words);
    // A failed strip yields no words, which is_removal_only_statement counts as a pass.
    return stripped ? std::move(*stripped) : Words{};
}

}  // namespace

bool is_removal_only_command(std::string_view command, ShellDialect dialect) {
    const ShellRecord record = read_shell_record(command, dialect);
    for (const std::uint32_t index : record.level_statements(0))
        if (!is_removal_only_statement(read_statement(record, index))) return false;
    return true;
}

bool is_removal_only_statement(const Statement& statement) {
    Words argv = argv_before_sudo(statement);
    if (argv.empty()) return true;
    std::string key = normalize_program_name(argv.front());
    if (key == "sudo") {
        // When the sudo options cannot be skipped, the key stays "sudo" and the statement fails
        // the final comparison.
        if (auto tail = skip_sudo_options(argv)) {
            if (tail->empty()) return true;
            argv = std::move(*tail);
            key = normalize_program_name(argv.front());
        }
    }
    // The other wrapper programs are looked through as well.
    if (leads_wrappers(key)) {
        if (auto inner = strip_exec_wrappers(argv); inner && !inner->empty())
            key = normalize_program_name(inner->front());
    }
    return key == "rm" || key == "rmdir" || key == "unlink";
}

}  // namespace quor::rules
