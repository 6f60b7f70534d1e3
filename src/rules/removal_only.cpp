#include "rules/removal_only.hpp"

#include "base/text.hpp"
#include "rules/file_operands.hpp"
#include "rules/wrappers.hpp"
#include "shell/posix_words.hpp"
#include "shell/record.hpp"
#include "shell/text.hpp"

namespace quor::rules {

using namespace shell;

namespace {

// The words of a statement of the record from its program word on.
Words program_words(const ShellRecord& record, std::uint32_t index) {
    const ShellStatement& st = record.statements[index];
    std::string_view text = record.text_of(st);
    if (record.dialect == ShellDialect::Posix) return posix_command_words(text, posix_words(record, st));
    if (text.starts_with('(')) text = trim_ws_start(text.substr(1));
    Words words = split_words(text);
    std::size_t start = 0;
    while (start < words.size() && (words[start] == "call" || words[start] == "&")) ++start;
    while (start < words.size() && is_env_assignment(words[start])) ++start;
    words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(start));
    return words;
}

// The argv of a statement with only env, command and exec looked through,
// so that sudo is judged below on its own.
Words argv_before_sudo(Words words) {
    if (words.empty()) return words;
    // Words that a wrapper does not lead are their own unwrapping.
    if (!leads_wrappers(normalize_program_name(words.front()))) return words;
    auto stripped = strip_basic_exec_wrappers(words);
    return stripped ? std::move(*stripped) : Words{};
}

}  // namespace

bool is_removal_only(const ShellRecord& record) {
    for (const std::uint32_t index : record.level_statements(0))
        if (!runs_only_a_removal(program_words(record, index))) return false;
    return true;
}

bool runs_only_a_removal(Words program_words) {
    Words argv = argv_before_sudo(std::move(program_words));
    if (argv.empty()) return true;
    std::string key = normalize_program_name(argv.front());
    if (key == "sudo") {
        if (auto tail = skip_sudo_options(argv)) {
            if (tail->empty()) return true;
            argv = std::move(*tail);
            key = normalize_program_name(argv.front());
        }
    }
    // The other wrapper programs are looked through as well.
    if (leads_wrappers(key)) {
        if (auto inner = strip_exec_wrappers(argv); inner && !inner->empty()) argv = std::move(*inner);
    }
    // A program of the removal table that removes what it names and
    // replaces nothing.
    const auto words = plain_program_words(argv);
    return removed_files(words).has_value() && !replaced_files(words).has_value();
}

}  // namespace quor::rules
