#include "rules/statement.hpp"

#include <algorithm>
#include <utility>

#include "base/text.hpp"
#include "programs/wrappers.hpp"
#include "shell/posix_words.hpp"

namespace quor::rules {

using namespace programs;

using shell::PosixWord;
using shell::ShellDialect;
using shell::ShellRecord;
using shell::ShellStatement;
using shell::ShellWord;
using shell::Words;
using shell::normalize_program_name;
using shell::posix_command_word_readings;
using shell::posix_command_words;
using shell::posix_statement_command_words;
using shell::posix_words;
using shell::read_posix_words;

Words posix_argv(std::string_view statement) { return posix_argv(statement, read_posix_words(statement)); }

Words posix_argv(std::string_view statement, const std::vector<PosixWord>& words, bool* braces_cut) {
    Words argv = posix_command_words(statement, words, braces_cut);
    if (!strip_exec_wrappers_in_place(argv)) return Words{};
    return argv;
}

std::vector<Words> posix_argv_readings(std::string_view statement, const std::vector<PosixWord>& words,
                                       bool* braces_cut, bool* readings_cut) {
    std::vector<Words> out;
    std::vector<Words> readings = posix_command_word_readings(statement, words, braces_cut, readings_cut);
    if (readings.empty()) return out;
    const Words as_written = posix_argv(statement, words);
    for (Words& argv : readings) {
        if (!strip_exec_wrappers_in_place(argv)) argv.clear();
        if (argv == as_written || std::find(out.begin(), out.end(), argv) != out.end()) continue;
        out.push_back(std::move(argv));
    }
    return out;
}

Words normalized_argv(std::string_view statement, ShellDialect dialect) {
    return dialect == ShellDialect::Posix ? posix_argv(statement) : split_argv(statement);
}

Statement read_statement(const ShellRecord& record, std::uint32_t index) {
    const ShellStatement& st = record.statements[index];
    std::string_view text = record.text_of(st);
    if (record.dialect != ShellDialect::Posix) {
        // A Cmd or PowerShell statement that opens a group is read from
        // inside it.
        if (text.starts_with('(')) text = trim_ws_start(text.substr(1));
        return statement_of(split_argv(text), text, record.dialect);
    }
    Statement s;
    s.text = text;
    // The words are read from the record one at a time, with no list of
    // them beside the program's words; a statement that holds an IFS
    // expansion (few do) has its readings at IFS read from the list.
    bool ifs = false;
    Words argv = posix_statement_command_words(text, record, st, &s.braces_cut, &ifs);
    if (ifs) s.ifs_readings = posix_argv_readings(text, posix_words(record, st), &s.braces_cut, &s.readings_cut);
    // The record's key of the command word, where the program's words
    // begin with it, goes through the wrappers.
    std::optional<KnownKey> first;
    if (const ShellWord* command = record.command_of(st); command && !argv.empty() && argv.front() == record.value_of(*command))
        first = KnownKey{record.key_of(*command)};
    if (strip_exec_wrappers_in_place(argv, first, s.key)) {
        s.argv = std::move(argv);
    } else {
        s.key.clear();
    }
    s.record = &record;
    s.index = index;
    return s;
}

Statement statement_of(Words argv, std::string_view text, ShellDialect dialect) {
    Statement s;
    s.text = text;
    s.dialect = dialect;
    s.argv = std::move(argv);
    if (!s.argv.empty()) s.key = normalize_program_name(s.argv.front());
    return s;
}

Statement reading_of(const Statement& from, Words argv) {
    Statement s = statement_of(std::move(argv), from.text, from.dialect);
    s.record = from.record;
    s.index = from.index;
    return s;
}

}  // namespace quor::rules
