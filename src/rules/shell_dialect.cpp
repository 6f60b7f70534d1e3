#include "rules/shell_dialect.hpp"

#include "base/text.hpp"
#include "rules/posix_words.hpp"
#include "rules/shell_record.hpp"
#include "rules/shell_text.hpp"

namespace quor::rules {

ShellDialect shell_dialect_for_tool(std::string_view tool_name) {
    const std::string name = ascii_lowercase(tool_name);
    if (name == "cmd" || name == "commandprompt") return ShellDialect::Cmd;
    if (name == "pwsh" || name == "powershell" || name == "shell" || name == "shell_command")
        return ShellDialect::PowerShell;
    return ShellDialect::Posix;
}

namespace {

// The argv of a statement with only env, command and exec looked through,
// so that sudo is judged below on its own.
Words argv_before_sudo(std::string_view statement, ShellDialect dialect) {
    Words words;
    if (dialect == ShellDialect::Posix) {
        words = posix_command_words(statement);
    } else {
        words = split_words(statement);
        std::size_t start = 0;
        while (start < words.size() && (words[start] == "call" || words[start] == "&")) ++start;
        while (start < words.size() && is_env_assignment(words[start])) ++start;
        words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(start));
    }
    if (words.empty()) return words;
    // Words that a wrapper does not lead are their own unwrapping.
    if (!leads_wrappers(normalize_program_name(words.front()))) return words;
    auto stripped = strip_basic_exec_wrappers(words);
    return stripped ? std::move(*stripped) : Words{};
}

}  // namespace

bool is_removal_only_command(std::string_view command, ShellDialect dialect) {
    const ShellRecord record = read_shell_record(command, dialect);
    std::vector<std::string> statements;
    for (const std::uint32_t index : record.level_statements(0))
        statements.emplace_back(record.text_of(record.statements[index]));
    return is_removal_only_statements(statements, dialect);
}

bool is_removal_only_statements(const std::vector<std::string>& statements, ShellDialect dialect) {
    for (const std::string& statement : statements) {
        std::string_view text = trim_ws(statement);
        if (text.starts_with('(')) text = trim_ws_start(text.substr(1));
        Words argv = argv_before_sudo(text, dialect);
        if (argv.empty()) continue;
        std::string key = normalize_program_name(argv.front());
        if (key == "sudo") {
            if (auto tail = skip_sudo_options(argv)) {
                if (tail->empty()) continue;
                argv = std::move(*tail);
                key = normalize_program_name(argv.front());
            }
        }
        // The other wrapper programs are looked through as well.
        if (leads_wrappers(key)) {
            if (auto inner = strip_exec_wrappers(argv); inner && !inner->empty())
                key = normalize_program_name(inner->front());
        }
        if (key != "rm" && key != "rmdir" && key != "unlink") return false;
    }
    return true;
}

}  // namespace quor::rules
