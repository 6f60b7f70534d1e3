/*
 * Runs the readers of shell text over one input and drops every result, so a run stops only on a
 * crash or a sanitizer report. read_shell_text reads the text as a record in the given dialect. It
 * walks each statement's argv through the wrapper strippers and the program table. It then
 * extracts `cd` targets against fixed folders and checks them in both policy modes. For POSIX text
 * it also calls read_posix_only, which reads the text again, with and without continuations kept.
 * That pass drives the lexer, substitution, heredoc, fed-script, word and brace readers over the
 * text and its argv.
 */
#pragma once
// Every reader of shell text over one input in one dialect: statements,
// pipelines, words, the program each statement runs, nested commands, `cd`
// targets and the cd policy; in POSIX text also the lexer's scan, heredocs,
// substitutions, bash's own words, fed scripts and brace groups.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "guards/cd_policy.hpp"
#include "rules/removal_only.hpp"
#include "programs/table.hpp"
#include "programs/wrappers.hpp"
#include "guards/cd_targets.hpp"
#include "guards/mentions.hpp"
#include "guards/removal_commands.hpp"
#include "shell/brace_groups.hpp"
#include "rules/fed_scripts.hpp"
#include "shell/posix_words.hpp"
#include "shell/dialect.hpp"
#include "shell/lexer.hpp"
#include "rules/shell_nested.hpp"
#include "shell/text.hpp"
#include "programs/started_commands.hpp"
#include "rules/statement.hpp"
#include "programs/unwrap.hpp"

namespace quor::fuzz {

inline void read_posix_only(std::string_view text) {
    using namespace quor::rules;
    using namespace quor::programs;
    using namespace quor::shell;
    const ShellRecord record = read_shell_record(text);
    // Asks for the origin of every offset, including the one just past the end: offsets 0 to 3 for
    // a three-byte text.
    for (std::size_t i = 0; i <= record.text.size(); ++i) (void)record.origin_of(i);
    (void)record.masked_text(runs_command);
    (void)record.level_statements(0);
    (void)read_shell_record(text, ShellDialect::Posix, {.keep_continuations = true});
    // Each `$` or backquote is visited in turn, and the next search starts one past the last hit,
    // so in "$$" both offset 0 and offset 1 are tried.
    for (std::size_t pos = text.find_first_of("$`"); pos != std::string_view::npos;
         pos = text.find_first_of("$`", pos + 1))
        (void)gate_construct_at(text, pos);
    (void)extract_command_substitutions(text);
    (void)unescape_heredoc_body(text);
    // This loop and the ones below walk every element the call yields, not only the first.
    for (const auto& script : scripts_fed_to_interpreters(record)) (void)script;
    (void)guards::GuardText(text).masked;
    (void)guards::mentions_removal_with_vars(text);
    (void)guards::payload_mentions_removal(text);
    const auto words = read_posix_words(text);
    (void)program_word_index(words);
    const Words argv = posix_argv(text);
    (void)reads_script_from_stdin(argv);
    for (const auto& started : started_commands(argv)) (void)started;
    for (const auto& printed : texts_printed_by(record)) (void)printed;
    for (const auto& word : argv) {
        (void)expands_brace_group(word);
        (void)expand_braces(word, 0);
    }
}

inline void read_shell_text(std::string_view text, shell::ShellDialect dialect) {
    using namespace quor::rules;
    using namespace quor::programs;
    using namespace quor::shell;
    const ShellRecord record = read_shell_record(text, dialect);
    (void)is_removal_only(record);
    (void)split_words(text);
    (void)split_command_words(text, dialect);
    // Each index that statements_in(0) gives is read as a statement, and its argv is fed to every
    // unwrapper, with no wrapper names and with "sudo" and "nice".
    for (const std::uint32_t index : record.statements_in(0)) {
        const Statement statement = read_statement(record, index);
        const Words& argv = statement.argv;
        (void)strip_exec_wrappers(argv);
        (void)strip_basic_exec_wrappers(argv);
        (void)unwrap_through_wrappers(argv, {});
        (void)unwrap_through_wrappers(argv, {"sudo", "nice"});
        (void)skip_sudo_options(argv);
        if (auto nested = nested_shell_command(statement)) (void)nested;
        // A first operand is looked for only when argv is non-empty and its normalized first word
        // names a row of the program table; the search starts at index 1, past the program word,
        // by that row's grammar.
        if (!argv.empty())
            if (const Program* row = program_named(normalize_program_name(argv[0])))
                (void)first_operand(argv, 1, row->grammar);
        for (const auto& word : argv) (void)normalize_program_name(word);
    }

    const bool posix = dialect == ShellDialect::Posix;
    // The folders are fixed and written in the dialect's own path form; cwd lies under root, so a
    // `cd` target can land inside or outside it.
    const std::filesystem::path cwd = posix ? "/work/proj/sub" : "C:\\Work\\Proj\\sub";
    const std::filesystem::path root = posix ? "/work/proj" : "C:\\Work\\Proj";
    const std::optional<std::filesystem::path> home = posix ? "/home/u" : "C:\\Users\\u";
    (void)guards::mentions_cd_command(text, dialect);
    const auto targets = guards::extract_cd_targets(guards::read_for_cd_policy(text, dialect), cwd, home);
    // The same targets are checked in both modes, against a single allowed root.
    for (const auto mode : {guards::CdPolicyMode::Relaxed, guards::CdPolicyMode::Strict})
        (void)guards::check_cd_policy(targets, mode, {root}, std::nullopt);

    // The POSIX-only readers run after the readers every dialect shares.
    if (posix) read_posix_only(text);
}

}  // namespace quor::fuzz
