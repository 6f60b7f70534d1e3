#include "rules/removal_only.hpp"

#include "base/text.hpp"
#include "programs/file_operands.hpp"
#include "programs/wrappers.hpp"
#include "shell/posix_words.hpp"
#include "shell/record.hpp"
#include "shell/text.hpp"

namespace quor::rules {

using namespace programs;

using shell::ShellDialect;
using shell::ShellRecord;
using shell::ShellStatement;
using shell::ShellWord;
using shell::Words;
using shell::dialect_command_words;
using shell::normalize_program_name;
using shell::posix_statement_command_words;

namespace {

// The words of a statement of the record from its program word on.
Words program_words(const ShellRecord& record, std::uint32_t index) {
    const ShellStatement& st = record.statements[index];
    const std::string_view text = record.text_of(st);
    if (record.dialect == ShellDialect::Posix) return posix_statement_command_words(text, record, st);
    return dialect_command_words(text);
}

}  // namespace

bool is_removal_only(const ShellRecord& record) {
    for (const std::uint32_t index : record.level_statements(0)) {
        Words words = program_words(record, index);
        // The record's key of the command word, where the words begin with it.
        std::optional<KnownKey> first;
        if (const ShellWord* command = record.command_of(record.statements[index]);
            command && !words.empty() && words.front() == record.value_of(*command))
            first = KnownKey{record.key_of(*command)};
        if (!runs_only_a_removal(std::move(words), first)) return false;
    }
    return true;
}

bool runs_only_a_removal(Words argv, std::optional<KnownKey> first) {
    // Only env, command and exec looked through, so that sudo is judged on
    // its own.
    std::string key;
    if (argv.empty() || !strip_exec_wrappers_in_place(argv, first, key, true) || argv.empty()) return true;
    if (key == "sudo") {
        if (auto tail = skip_sudo_options(argv)) {
            if (tail->empty()) return true;
            argv = std::move(*tail);
            key = normalize_program_name(argv.front());
        }
    }
    // The other wrapper programs are looked through as well.
    if (leads_wrappers(key)) {
        Words inner = argv;
        std::string inner_key;
        if (strip_exec_wrappers_in_place(inner, KnownKey{key}, inner_key) && !inner.empty()) {
            argv = std::move(inner);
            key = std::move(inner_key);
        }
    }
    // A program of the removal table that removes what it names and
    // replaces nothing.
    const auto words = plain_program_words(argv);
    return removed_files(words, key).has_value() && !replaced_files(words, OptionOrder::StopAtOperand, key).has_value();
}

}  // namespace quor::rules
