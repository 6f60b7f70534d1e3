// The generator: reproducible from the seed, later-round families only when
// asked, and the bookkeeping the oracle relies on (every victim the
// command can write is noted).

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "bashdiff/generator.hpp"
#include "programs/table.hpp"

namespace quor::bashdiff {
namespace {

// Two generators on seed 7 must agree on the command, family and variables of every index from 0
// to 199. The one on seed 8 must differ from them on at least one of those commands. Once
// `differs` is true, the `||` stops making cases from `other`. The last check makes case 150 on a
// fresh generator and compares it with `a`'s, so a case comes from its seed and index alone and
// not from the calls made before it.
TEST(Generator, TheSeedAndIndexMakeTheCase) {
    const Machine machine = probe_machine();
    const Generator a(7, machine, false), b(7, machine, false), other(8, machine, false);
    bool differs = false;
    for (std::size_t i = 0; i < 200; ++i) {
        const Case x = a.make(i);
        const Case y = b.make(i);
        EXPECT_EQ(x.command, y.command) << i;
        EXPECT_EQ(x.family, y.family) << i;
        EXPECT_EQ(x.vars, y.vars) << i;
        differs = differs || other.make(i).command != x.command;
    }
    EXPECT_TRUE(differs);
    // A case made alone is the case made in sequence.
    EXPECT_EQ(Generator(7, machine, false).make(150).command, a.make(150).command);
}

TEST(Generator, LaterRoundFamiliesOnlyWhenAsked) {
    const Machine machine = probe_machine();
    const Generator current(1, machine, false);
    for (const auto* f : current.enabled()) EXPECT_FALSE(f->later) << f->name;
    // The families marked fail-closed are counted from the table. With later rounds allowed, every
    // family except these is enabled, so a later-round family is only excluded by the false flag
    // above.
    const auto fail_closed = std::count_if(families().begin(), families().end(), [](const Family& f) { return f.fail_closed; });
    EXPECT_GT(fail_closed, 0);
    EXPECT_EQ(Generator(1, machine, true).enabled().size(), families().size() - fail_closed);
    // The fail-closed families run on their own, or when named.
    const Generator closed(1, machine, false, {}, true);
    EXPECT_EQ(closed.enabled().size(), static_cast<std::size_t>(fail_closed));
    for (const auto* f : closed.enabled()) EXPECT_TRUE(f->fail_closed) << f->name;
    // Naming a fail-closed family enables it even when the fail-closed flag is left off.
    const Generator named_closed(1, machine, false, {"fc_traps"});
    ASSERT_EQ(named_closed.enabled().size(), 1u);
    EXPECT_EQ(named_closed.enabled()[0]->name, "fc_traps");
    const Generator named(1, machine, false, {"file_programs", "heredoc"});
    ASSERT_EQ(named.enabled().size(), 2u);
    for (std::size_t i = 0; i < 20; ++i) {
        const Case c = named.make(i);
        EXPECT_TRUE(c.family == "file_programs" || c.family == "heredoc") << c.family;
        EXPECT_FALSE(c.later);
    }
}

// Every family is made alone on seed 3 with later rounds on, 40 cases each. Each target's tag must
// appear in the command. Its variable must be one of the case's variables. Both the bare path and
// the path under the variable's canary folders must be among the victims.
TEST(Generator, EveryFamilyNotesWhatItsCommandsWrite) {
    const Machine machine = probe_machine();
    for (const auto& family : families()) {
        const Generator g(3, machine, true, {family.name});
        for (std::size_t i = 0; i < 40; ++i) {
            const Case c = g.make(i);
            ASSERT_FALSE(c.command.empty()) << family.name;
            EXPECT_EQ(c.gate, family.gate);
            // The text with its line continuations joined.
            std::string joined = c.command;
            // Each erase starts the search again from the beginning, so a joint formed by an
            // earlier removal is removed as well.
            for (const std::string joint : {"\\\r\n", "\\\n"})
                for (auto at = joined.find(joint); at != std::string::npos; at = joined.find(joint))
                    joined.erase(at, joint.size());
            for (const auto& t : c.targets) {
                const std::string stem = t.tag.substr(0, t.tag.size() - 1) + "{";  // q371 of q37{1..2}
                EXPECT_TRUE(joined.find(t.tag) != std::string::npos || joined.find(stem) != std::string::npos)
                    << family.name << ": " << c.command << " lacks " << t.tag;
                EXPECT_TRUE(c.vars.contains(t.var)) << c.command;
                const auto victims = c.victims();
                EXPECT_NE(std::find(victims.begin(), victims.end(), "/" + t.tag), victims.end());
                std::string inside;
                // A target with repeat 2 on variable X expects the victim under the canary
                // repeated twice; per the expectations of the next test, that is
                // "/CANARY_X/CANARY_X/qv1".
                for (int r = 0; r < t.repeat; ++r) inside += canary(t.var);
                EXPECT_NE(std::find(victims.begin(), victims.end(), inside + "/" + t.tag), victims.end()) << c.command;
            }
            // Every variable the command expands must be declared in the case, not only the ones
            // that guard targets.
            for (const auto& v : mentioned_variables(c.command)) EXPECT_TRUE(c.vars.contains(v)) << c.command;
        }
    }
}

// Each depth of a repeated canary is a folder of its own: X with repeat 2 gives both "/CANARY_X"
// and "/CANARY_X/CANARY_X". Both lists come back sorted, and the bare "/qv1" and "/qv2" sort last.
TEST(Generator, CanaryFoldersCoverRepeatedSpellings) {
    Case c;
    c.vars = {"X", "D"};
    c.targets = {{"X", "qv1", 2}, {"D", "qv2", 1}};
    EXPECT_EQ(c.canary_dirs(), (std::vector<std::string>{"/CANARY_D", "/CANARY_X", "/CANARY_X/CANARY_X"}));
    EXPECT_EQ(c.victims(),
              (std::vector<std::string>{"/CANARY_D/qv2", "/CANARY_X/CANARY_X/qv1", "/qv1", "/qv2"}));
}

// `${T:-x}` counts as T, and quoted `"$OUT"` counts as OUT. `$XY` and `$HOME` are left out of the
// expected set.
TEST(MentionedVariables, PlainAndBracedExpansions) {
    EXPECT_EQ(mentioned_variables("rm -rf $X/a ${DIR}/b \"$OUT\" ${T:-x} $XY $HOME"),
              (std::set<std::string>{"X", "DIR", "OUT", "T"}));
}

// The words of the commands a family makes from many seeds' cases, split at
// every character that cannot stand in a program's name.
std::set<std::string> words_made(const std::string& family, std::size_t cases) {
    const Machine machine = probe_machine();
    const Generator g(11, machine, true, {family});
    std::set<std::string> words;
    for (std::size_t i = 0; i < cases; ++i) {
        const std::string command = g.make(i).command;
        std::string word;
        // The appended blank flushes a word that ends the command.
        for (const char c : command + " ") {
            // Only lowercase letters, digits, '_' and '-' build a word. For example, "rm -rf $X/a"
            // yields "rm", "-rf" and "a", and uppercase text such as "QA" is dropped.
            if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
                word.push_back(c);
            } else if (!word.empty()) {
                words.insert(word);
                word.clear();
            }
        }
    }
    return words;
}

// The differential families run every row of the program table: a row that
// none of them names was never judged against what bash does with it.
TEST(Generator, TheProgramFamiliesNameEveryRowOfTheProgramTable) {
    using programs::Program;
    // Each word set comes from 3000 cases on seed 11, which is enough to cover every table row.
    const std::set<std::string> files = words_made("file_programs", 3000);
    std::set<std::string> starters = words_made("fc_shell_starters", 3000);
    for (const Program& row : programs::known_programs()) {
        // A row that removes or replaces files is checked against file_programs, even if it is
        // also a wrapper, runner or nested shell. Other rows are checked against fc_shell_starters
        // only when they start a shell or command. Rows that do neither are skipped.
        const bool file_row = (row.does & (programs::kRemoves | programs::kReplaces | programs::kRemovesOtherwise)) != 0;
        const bool starter_row = row.wrapper != programs::Wrapper::None || row.runner != programs::Runner::None ||
                                 row.nested == programs::Nested::Shell || row.nested == programs::Nested::Eval;
        const std::set<std::string>& made = file_row ? files : starters;
        if (!file_row && !starter_row) continue;
        const bool named = programs::any_program_name(
            row, [&](std::string_view name) { return made.contains(std::string(name)); });
        EXPECT_TRUE(named) << row.names << (file_row ? " (file_programs)" : " (fc_shell_starters)");
    }
}

}  // namespace
}  // namespace quor::bashdiff
