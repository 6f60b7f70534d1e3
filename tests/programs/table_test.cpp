// The table of programs: each name finds its one row, and each row's
// grammar says one thing of each option, so that no reader can take an
// option two ways.

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "programs/table.hpp"

namespace quor::programs {
namespace {

TEST(ProgramTable, EveryNameFindsItsRowAndNoOther) {
    std::set<std::string_view> seen;
    for (const Program& row : known_programs()) {
        any_program_name(row, [&](std::string_view name) {
            EXPECT_TRUE(seen.insert(name).second) << name << " stands in two rows";
            EXPECT_EQ(program_named(name), &row) << name;
            return false;
        });
    }
    for (const std::string_view unknown : {"", "r", "rmx", "RM", "zzz", "aaa", "-", "gzip gunzip"})
        EXPECT_EQ(program_named(unknown), nullptr) << unknown;
}

// A letter or a long name that one grammar lists twice would be read one
// way by one reader and the other way by another.
TEST(ProgramTable, EachOptionIsOfOneKind) {
    for (const Program& row : known_programs()) {
        const Grammar& g = row.grammar;
        const std::string_view letters[] = {g.value_letters, g.optional_letters, g.number_letters, g.flag_letters};
        for (std::size_t a = 0; a < std::size(letters); ++a)
            for (std::size_t b = a + 1; b < std::size(letters); ++b)
                for (const char c : letters[a])
                    EXPECT_EQ(letters[b].find(c), std::string_view::npos) << row.names << " -" << c;
        std::set<std::string_view> longs;
        for (const NameList list : {g.value_longs, g.optional_longs, g.flag_longs})
            any_name(list, [&](std::string_view name) {
                EXPECT_TRUE(name.starts_with("--")) << row.names << " " << name;
                EXPECT_TRUE(longs.insert(name).second) << row.names << " " << name;
                return false;
            });
    }
}

TEST(ProgramTable, WhatEachRowDoesIsReadBySomeReader) {
    for (const Program& row : known_programs()) {
        // A row that does none of these holds options a check or a rule
        // reads.
        EXPECT_TRUE(row.does != 0 || !row.subcommands.empty() || !row.grammar.value_longs.empty() ||
                    !row.grammar.flag_letters.empty())
            << row.names;
        EXPECT_EQ((row.does & kRemoves) != 0, row.removes != FileReading::None) << row.names;
        EXPECT_EQ((row.does & kReplaces) != 0, row.replaces != FileReading::None) << row.names;
        EXPECT_EQ((row.does & kRunsCommand) != 0, row.wrapper != Wrapper::None) << row.names;
        EXPECT_EQ((row.does & kRunsCommandLines) != 0, row.runner != Runner::None) << row.names;
        EXPECT_EQ((row.does & kRemovesOtherwise) != 0,
                  !row.removing_words.empty() || !row.removing_options.empty())
            << row.names;
        if (row.script_letter != 0 || !row.script_longs.empty()) {
            EXPECT_TRUE(row.runner != Runner::None || row.nested == Nested::Shell) << row.names;
        }
    }
}

TEST(ProgramTable, NameListsAndWholeOptions) {
    struct Case {
        NameList list;
        std::string_view name;
        bool listed;
    };
    const Case cases[] = {
        {"--delete --delete-* --del", "--delete", true}, {"--delete --delete-* --del", "--delete-after", true},
        {"--delete --delete-* --del", "--dele", false},  {"--delete --delete-* --del", "--del", true},
        {"", "", false},                                  {"-p --pid", "--pi", false},
        {"-p --pid", "-p", true},
    };
    for (const Case& c : cases) EXPECT_EQ(lists(c.list, c.name), c.listed) << c.list << " / " << c.name;

    const Grammar& nice = program_named("nice")->grammar;
    EXPECT_TRUE(nice.is_value_option("-n"));
    EXPECT_TRUE(nice.is_value_option("--adjustment"));
    EXPECT_FALSE(nice.is_value_option("-n5"));
    EXPECT_TRUE(nice.is_value_attached("-n5"));
    EXPECT_TRUE(nice.is_value_attached("--adjustment=5"));
    EXPECT_FALSE(nice.is_value_attached("--adjustment"));
    EXPECT_FALSE(nice.is_flag_option("-n"));

    ASSERT_NE(subcommand_grammar("git", "clone"), nullptr);
    EXPECT_TRUE(subcommand_grammar("git", "clone")->is_value_option("--branch"));
    EXPECT_TRUE(subcommand_grammar("git", "worktree add")->is_value_option("-B"));
    EXPECT_TRUE(subcommand_grammar("uv", "run")->is_value_option("--with"));
    EXPECT_EQ(subcommand_grammar("git", "push"), nullptr);
    EXPECT_EQ(subcommand_grammar("worktree", "add"), nullptr);
}

// The first operand after the options a grammar reads: git's subcommand
// after its own options, the script uv run takes from --script.
TEST(ProgramTable, FirstOperandAfterTheOptions) {
    struct Case {
        std::vector<std::string> words;
        std::optional<OperandAt> at;
    };
    const Grammar& git = program_named("git")->grammar;
    const Case cases[] = {
        {{"git", "log"}, OperandAt{1, 0}},
        {{"git", "-C", "sub", "log"}, OperandAt{3, 0}},
        {{"git", "-c", "a.b=c", "--no-pager", "log"}, OperandAt{4, 0}},
        {{"git", "--git-dir=/x", "--work-tree", "/y", "log"}, OperandAt{4, 0}},
        {{"git", "--exec-path", "log"}, OperandAt{2, 0}},
        // git takes no abbreviation, and an option it does not know leaves
        // the subcommand unknown.
        {{"git", "--no-pag", "log"}, std::nullopt},
        {{"git", "--bogus", "log"}, std::nullopt},
        {{"git", "-C"}, std::nullopt},
        {{"git", "--", "log"}, OperandAt{2, 0}},
        {{"git", "-p"}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(first_operand(c.words, 1, git), c.at) << c.words.back();

    const Subcommand& run = program_named("uv")->subcommands.front();
    ASSERT_EQ(run.words, "run");
    const Case uv[] = {
        {{"uv", "run", "--script", "t.py", "x"}, OperandAt{3, 0}},
        {{"uv", "run", "--script=t.py", "x"}, OperandAt{2, 9}},
        {{"uv", "run", "-q", "--with", "r", "x"}, OperandAt{5, 0}},
        // uv takes no abbreviation: --scr is some flag of its own.
        {{"uv", "run", "--scr", "t.py"}, OperandAt{3, 0}},
    };
    for (const Case& c : uv)
        EXPECT_EQ(first_operand(c.words, 2, run.grammar, run.operand_options, true), c.at) << c.words[2];
}

// The options of bash's builtins and a shell's start as their rows read
// them (each reading checked with bash 5.2): set's "+" options, -o taking
// the next word wherever it stands in its cluster but never one that
// starts with "-" or "+", a lone "-" ending set's options, cd's -@ no
// option on Linux.
TEST(ProgramTable, OptionsOfBuiltinsAsTheirRowsReadThem) {
    struct Case {
        std::string key;
        std::vector<std::string> words;
        std::string options;  // each as "-x", "+x=VALUE", "--name", "?-x" unknown
        std::size_t operand;
    };
    const Case cases[] = {
        {"set", {"set", "-e"}, "-e", 2},
        {"set", {"set", "-euo", "pipefail"}, "-e -u -o=pipefail", 3},
        {"set", {"set", "-oe", "history"}, "-o=history -e", 3},
        {"set", {"set", "+o", "errexit", "-x"}, "+o=errexit -x", 4},
        {"set", {"set", "-ohistory"}, "-o -h ?-i ?-s -t -o ?-r ?-y", 2},
        {"set", {"set", "-o", "-e", "x"}, "-o -e", 3},
        {"set", {"set", "-o", "errexit", "x", "-o", "history"}, "-o=errexit", 3},
        {"set", {"set", "-", "-e"}, "", 2},
        {"set", {"set", "--", "-e"}, "", 2},
        {"shopt", {"shopt", "-so", "--", "history"}, "-s -o", 3},
        {"shopt", {"shopt", "-o", "history", "-s"}, "-o", 2},
        {"cd", {"cd", "-Pe", "/srv"}, "-P -e", 2},
        {"cd", {"cd", "-@", "/srv"}, "?-@", 2},
        {"cd", {"cd", "-"}, "", 1},
        {"pushd", {"pushd", "-n", "+1"}, "-n", 2},
        {"bash", {"bash", "--norc", "-i", "-o", "history", "-c", "x"}, "--norc -i -o=history -c", 6},
        {"bash", {"bash", "--rcfile", "-i", "-s"}, "--rcfile=-i -s", 4},
    };
    for (const Case& c : cases) {
        const OptionsRead read = options_of(c.words, 1, program_named(c.key)->grammar);
        std::string options;
        for (const OptionRead& o : read.options) {
            if (!options.empty()) options += ' ';
            if (!o.known) options += '?';
            options += o.letter ? std::string{o.sign, o.letter} : std::string(o.name);
            if (o.value) options += "=" + std::string(*o.value);
        }
        EXPECT_EQ(options, c.options) << c.words.back();
        EXPECT_EQ(read.operand, c.operand) << c.words.back();
        EXPECT_EQ(read.unknown, c.options.find('?') != std::string::npos) << c.words.back();
    }
}

}  // namespace
}  // namespace quor::programs
