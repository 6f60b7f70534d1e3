// Long options written as a prefix that names one option of the grammar
// (as getopt_long takes them) read as the whole name, in every reader and
// for every row whose grammar says the program takes them so: the files a
// program removes or replaces, the command a wrapper runs, the command line
// a runner's option gives a shell.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "programs/file_operands.hpp"
#include "programs/started_commands.hpp"
#include "programs/table.hpp"
#include "programs/wrappers.hpp"

namespace quor::programs {
namespace {

struct Abbreviated {
    std::string full;
    std::string prefix;
    Takes takes = Takes::Nothing;
};

// Each long option of the grammar with the shortest prefix of it that names
// it alone; an option whose name starts another's has none.
std::vector<Abbreviated> abbreviations(const Grammar& g) {
    std::vector<Abbreviated> out;
    for (const NameList list : {g.value_longs, g.optional_longs, g.flag_longs})
        any_name(list, [&](std::string_view name) {
            for (std::size_t n = 3; n < name.size(); ++n) {
                const auto found = g.find_long(name.substr(0, n));
                if (found && found->name == name) {
                    out.push_back({std::string(name), std::string(name.substr(0, n)), found->takes});
                    break;
                }
            }
            return false;
        });
    return out;
}

std::string first_name(const Program& row) { return std::string(row.names.substr(0, row.names.find(' '))); }

using Texts = std::optional<std::vector<std::string>>;

// What each file names: the option's own word (words[1]) whole stands as
// "OPTION", as its spellings differ.
Texts texts_of(const shell::Words& words, const std::optional<std::vector<NamedFile>>& files) {
    if (!files) return std::nullopt;
    std::vector<std::string> out;
    for (const NamedFile& f : *files)
        out.push_back(f.word == 1 && f.offset == 0 ? "OPTION" : words[f.word].substr(f.offset));
    return out;
}

// The files the words remove and replace.
std::pair<Texts, Texts> files_of(const shell::Words& words) {
    const auto read = plain_program_words(words);
    return {texts_of(words, removed_files(read)), texts_of(words, replaced_files(read))};
}

TEST(Abbreviations, FileProgramsReadEachPrefixAsTheOption) {
    int rows = 0;
    for (const Program& row : known_programs()) {
        if (!row.grammar.abbreviate || (row.removes == FileReading::None && row.replaces == FileReading::None))
            continue;
        ++rows;
        for (const Abbreviated& a : abbreviations(row.grammar)) {
            const auto line = [&](const std::string& option) {
                shell::Words words{first_name(row), option};
                if (a.takes == Takes::Value) words.push_back("v");
                words.insert(words.end(), {"a", "b"});
                return words;
            };
            EXPECT_EQ(files_of(line(a.prefix)), files_of(line(a.full))) << row.names << " " << a.prefix;
            if (a.takes == Takes::Nothing) continue;
            const shell::Words attached_full{first_name(row), a.full + "=v", "a", "b"};
            const shell::Words attached_prefix{first_name(row), a.prefix + "=v", "a", "b"};
            EXPECT_EQ(files_of(attached_prefix), files_of(attached_full)) << row.names << " " << a.prefix << "=v";
        }
    }
    EXPECT_GT(rows, 0);
}

TEST(Abbreviations, WrappersRunTheSameCommandAfterEachPrefix) {
    int rows = 0;
    for (const Program& row : known_programs()) {
        if (row.wrapper == Wrapper::None || !row.grammar.abbreviate) continue;
        ++rows;
        for (const Abbreviated& a : abbreviations(row.grammar)) {
            const auto line = [&](const std::string& option) {
                shell::Words words{first_name(row), option};
                if (a.takes == Takes::Value) words.push_back("v");
                for (int i = 0; i < row.operands; ++i) words.push_back("5");
                if (row.wrapper == Wrapper::Flock) words.push_back("/tmp/lock");
                words.push_back("find");
                return words;
            };
            EXPECT_EQ(wrapped_program(line(a.prefix)), wrapped_program(line(a.full))) << row.names << " " << a.prefix;
        }
    }
    EXPECT_GT(rows, 0);
}

// Where each command or script a runner starts stands among its words.
std::vector<std::pair<std::size_t, std::size_t>> starts_of(const shell::Words& words) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (const StartedCommand& c : started_commands(words)) out.emplace_back(c.first, c.count);
    return out;
}

TEST(Abbreviations, RunnersStartTheSameCommandAfterEachPrefix) {
    int rows = 0;
    for (const Program& row : known_programs()) {
        if (row.runner == Runner::None || !row.grammar.abbreviate) continue;
        ++rows;
        for (const Abbreviated& a : abbreviations(row.grammar)) {
            const auto line = [&](const std::string& option) {
                shell::Words words{first_name(row), option};
                if (a.takes == Takes::Value) words.push_back("v");
                if (row.runner == Runner::Flock) words.push_back("/tmp/lock");
                if (row.runner == Runner::Runuser) words.insert(words.end(), {"-u", "x"});
                words.insert(words.end(), {"touch", "f"});
                return words;
            };
            EXPECT_EQ(starts_of(line(a.prefix)), starts_of(line(a.full))) << row.names << " " << a.prefix;
        }
    }
    EXPECT_GT(rows, 0);
}

TEST(Abbreviations, RunnersGiveTheShellTheValueOfEachPrefixOfTheirCommandOption) {
    int options = 0;
    for (const Program& row : known_programs()) {
        if (row.script_longs.empty() || !row.grammar.abbreviate) continue;
        for (const Abbreviated& a : abbreviations(row.grammar)) {
            if (!lists(row.script_longs, a.full)) continue;
            ++options;
            for (const bool attached : {false, true}) {
                shell::Words words{first_name(row)};
                if (row.runner == Runner::Flock) words.push_back("/tmp/lock");
                if (attached) {
                    words.push_back(a.prefix + "=body");
                } else {
                    words.insert(words.end(), {a.prefix, "body"});
                }
                bool found = false;
                for (const StartedCommand& c : started_commands(words))
                    found = found || (c.kind == StartedCommand::Kind::Script && c.script == "body");
                EXPECT_TRUE(found) << row.names << " " << words.back();
            }
        }
    }
    EXPECT_GT(options, 0);
}

}  // namespace
}  // namespace quor::programs
