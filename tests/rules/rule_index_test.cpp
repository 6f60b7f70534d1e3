// The `bad_commands` rules indexed by program key: which rules a statement
// is held against, and that the outcome (text, rule hit, notes, override
// records) is that of every rule tried in order.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "rules/rule_index.hpp"
#include "rules/rule_match.hpp"
#include "rules/rule_override.hpp"
#include "rules/rule_parse.hpp"
#include "shell/record.hpp"
#include "rules/statement.hpp"
#include "rules/support.hpp"

namespace quor::rules {

using namespace shell;
namespace {

using test::LogLines;
using test::ScopedEnv;
using test::command_rule;

std::vector<BadCommandRule> command_rules(const std::vector<std::string>& jsons) {
    std::vector<BadCommandRule> rules;
    for (std::size_t i = 0; i < jsons.size(); ++i) rules.push_back(command_rule(jsons[i], i));
    return rules;
}

// Everything a match leaves, one line each: the block text, the rule hit,
// the notes and the override records.
std::string outcome(const std::optional<std::string>& text, const CommandVerdict& verdict,
                    const std::vector<std::string>& log) {
    std::string out = "text=" + text.value_or("none");
    if (const auto& hit = verdict.rule_hit) {
        out += "\nhit=" + hit->matched_token + "|" + hit->normalized_program + "|" + hit->rule_match + "|" +
               hit->rule_id.value_or("unnamed") + "|#" + std::to_string(hit->entry_index) +
               (hit->is_regex ? "|regex" : "|glob");
    }
    for (const auto& note : verdict.notes) out += "\nnote=" + note;
    for (const auto& line : log) out += "\nlog=" + line;
    return out;
}

// Statements as the evaluator meets them: those of a command's own level
// (their words with the wrapper programs looked through, and their IFS
// readings), or the words of a command a statement starts, kept whole.
struct Statements {
    std::string name;
    std::unique_ptr<ShellRecord> record;  // what the statements are read from
    std::vector<Statement> list;
};

Statements of_text(const std::string& command) {
    Statements out{command, std::make_unique<ShellRecord>(read_shell_record(command)), {}};
    for (const std::uint32_t at : out.record->level_statements()) out.list.push_back(read_statement(*out.record, at));
    return out;
}

Statements of_words(const Words& words) {
    Statements out{"words:", nullptr, {statement_of(words)}};
    for (const auto& w : words) out.name += " " + w;
    return out;
}

// The outcome of each statement, matched with or without the index.
std::vector<std::string> outcomes(const Statements& statements, const std::vector<BadCommandRule>& rules,
                                  bool indexed) {
    const IndexedBadCommands index(rules);
    std::vector<std::string> out;
    for (const Statement& statement : statements.list) {
        LogLines log;
        CommandVerdict verdict;
        const auto text = indexed ? match_bad_commands(statement, index, verdict, log.sink())
                                  : match_bad_commands(statement, rules, verdict, log.sink());
        out.push_back(outcome(text, verdict, log.lines));
    }
    return out;
}

// Rules of every shape the index treats apart: plain names (written in any
// case, in regex mode too, with a dot), globs, regular expressions, names
// outside ASCII, wrapper lists, passthrough prefixes plain and not, and an
// overridable rule.
const std::vector<std::string> kRules = {
    R"({"id":"git-force","match":"git","replacement":"x","arguments":{"prefix":["push"],"any":["-f","--force"]}})",
    R"({"id":"glob","match":"g?t","replacement":"x","arguments":{"any":["--force"]}})",
    R"({"id":"regex-sudo","match":"^(git|hub)$","match_mode":"regex","replacement":"x","through_wrappers":["sudo"],
        "arguments":{"any":["-f"]}})",
    R"({"id":"git-env-sudo","match":"git","replacement":"x","through_wrappers":["sudo","env"],
        "arguments":{"contiguous":["push","-f"]}})",
    R"({"id":"rm-rf","match":"rm","replacement":"x","passthrough_prefixes":["sudo"],
        "arguments":{"short_flags_all":["r","f"]}})",
    R"({"id":"all-nine","match":"*","replacement":"x","passthrough_prefixes":["ls","pelko"],
        "arguments":{"any":["-9"]}})",
    R"({"id":"kill","match":"kill","replacement":"x"})",
    R"({"id":"ls-self","match":"ls","replacement":"x","passthrough_prefixes":["LS"]})",
    R"({"id":"sudo-env","match":"sudo","replacement":"x","through_wrappers":["env"]})",
    R"({"id":"nice","match":"nice","replacement":"x","through_wrappers":["sudo"]})",
    R"({"id":"ovr","match":"Git","replacement":"x","allow_override":true,"arguments":{"any":["--force"]}})",
    R"({"id":"regex-plain","match":"GIT","match_mode":"regex","replacement":"x","arguments":{"prefix":["reset"]}})",
    R"({"id":"bracket","match":"[!x]it","replacement":"x","arguments":{"prefix":["clean"]}})",
    R"({"id":"pelko","match":"pelko","replacement":"x","arguments":{"any":["--all"]}})",
    R"({"id":"curl-not-git","match":"curl","replacement":"x","passthrough_prefixes":["git"]})",
    R"({"id":"non-ascii","match":"g\u00eft","replacement":"x"})",
    R"({"id":"glob-prefix","match":"git","replacement":"x","passthrough_prefixes":["l*"],
        "arguments":{"any":["status"]}})",
    R"({"id":"exe","match":"git.exe","replacement":"x"})",
    R"({"id":"tool3","match":"tool3","replacement":"x","arguments":{"prefix":["push"]}})",
    R"({"id":"env","match":"env","replacement":"x","through_wrappers":["sudo"]})",
};

// Program words as written, behind wrappers, split at IFS, in other cases
// and spellings, and outside ASCII.
const std::vector<std::string> kCommands = {
    "git push -f",
    "git push --force",
    "GIT push -f",
    "Git.exe push -f",
    "/usr/bin/git push -f",
    "'C:\\Tools\\Git.EXE' push --force",
    "./git reset --hard",
    "\"git\" push -f",
    "sudo git push -f",
    "sudo -u admin git push -f",
    "env X=1 git push -f",
    "sudo env X=1 git push -f",
    "nice -n 5 git push -f",
    "command git push -f",
    "exec git push -f",
    "pelko git push -f",
    "pelko --all",
    "pelko pelko --all",
    "git${IFS}push -f",
    "git push${IFS}-f",
    "sudo${IFS}git push -f",
    "g${IFS}it push",
    "git status",
    "git clean -fdx",
    "hub push -f",
    "rm -rf build",
    "sudo rm -rf build",
    "ls -9",
    "LS -la",
    "pelko kill -9 1",
    "kill -9 1",
    "\xe2\x84\xaaILL -9 1",           // KELVIN SIGN: a K to the rules
    "\xc5\xbfudo git push -f",        // LATIN SMALL LETTER LONG S: an s
    "G\xc3\x8fT push",
    "curl x",
    "tool3 push",
    "TOOL3 pull",
    "echo done; git push -f",
    "git",
    "env",
};

// Words kept whole, wrappers and all: each rule looks through them by its
// own list.
const std::vector<Words> kWordLists = {
    {"sudo", "git", "push", "-f"},
    {"sudo", "-u", "admin", "git", "push", "-f"},
    {"env", "X=1", "sudo", "git", "push", "-f"},
    {"sudo", "env", "X=1", "git", "push", "-f"},
    {"command", "nice", "-n", "5", "git", "push", "-f"},
    {"nice", "git", "push", "--force"},
    {"time", "git", "push", "--force"},
    {"exec", "git", "push", "-f"},
    {"sudo", "sudo", "sudo", "git", "push", "-f"},
    {"/usr/bin/sudo", "/usr/bin/git", "push", "-f"},
    {"SUDO", "Git.exe", "push", "-f"},
    {"sudo", "rm", "-rf", "x"},
    {"pelko", "sudo", "git", "push", "-f"},
    {"pelko", "ls", "-9"},
    {"busybox", "sh", "-c", "git push -f"},
    {"sudo"},
    {"env"},
};

// What the index promises: for every command, and the rules in every order
// that gives each rule a turn to decide, the index leaves exactly what
// trying every rule in turn leaves.
TEST(IndexedBadCommands, OutcomeIsThatOfEveryRuleTriedInOrder) {
    ScopedEnv session(kSessionIdVar, std::nullopt);
    ScopedEnv override_var(kBadCmdOverrideVar, "ovr:needed");
    const std::vector<BadCommandRule> all = command_rules(kRules);
    std::vector<std::pair<std::string, std::vector<BadCommandRule>>> orders = {{"all", all}};
    orders.emplace_back("reversed", std::vector<BadCommandRule>(all.rbegin(), all.rend()));
    for (const auto& rule : all) orders.emplace_back("only " + *rule.id, std::vector<BadCommandRule>{rule});
    for (std::size_t skip = 1; skip < all.size(); ++skip)
        orders.emplace_back("from " + *all[skip].id, std::vector<BadCommandRule>(all.begin() + skip, all.end()));

    std::vector<Statements> rows;
    for (const auto& command : kCommands) rows.push_back(of_text(command));
    for (const auto& words : kWordLists) rows.push_back(of_words(words));

    std::set<std::string> acting;  // the rules that block some command on their own, or leave a note
    for (const auto& row : rows) {
        for (const auto& [order, rules] : orders) {
            SCOPED_TRACE(row.name + " | " + order);
            const auto plain = outcomes(row, rules, false);
            EXPECT_EQ(outcomes(row, rules, true), plain);
            if (rules.size() == 1 && std::any_of(plain.begin(), plain.end(), [](const std::string& o) {
                    return !o.starts_with("text=none") || o.find("\nnote=") != std::string::npos;
                }))
                acting.insert(*rules.front().id);
        }
    }
    // The commands reach the rules: every rule acts on one of them, but for
    // the two no program word can meet (a key has no extension, and env is
    // always looked through).
    std::set<std::string> expected;
    for (const auto& rule : all) expected.insert(*rule.id);
    expected.erase("exe");
    expected.erase("env");
    EXPECT_EQ(acting, expected);
}

// Which rule decides, and the notes left on the way, as rules for one
// program and patterns that may name it are interleaved.
TEST(IndexedBadCommands, FirstBlockingRuleWinsAcrossNamesAndPatterns) {
    ScopedEnv session(kSessionIdVar, std::nullopt);
    ScopedEnv override_var(kBadCmdOverrideVar, "lifted:ok");
    const std::string glob = R"({"id":"glob","match":"g*","replacement":"x"})";
    const std::string regex = R"({"id":"regex","match":"^gi.$","match_mode":"regex","replacement":"x"})";
    const std::string name = R"({"id":"name","match":"git","replacement":"x"})";
    const std::string other = R"({"id":"other","match":"hub","replacement":"x"})";
    const std::string unmet = R"({"id":"unmet","match":"git","replacement":"x","arguments":{"any":["--hard"]}})";
    const std::string lifted =
        R"({"id":"lifted","match":"GIT","replacement":"x","allow_override":true})";
    const std::string exempt_all = R"({"id":"exempt","match":"*","replacement":"x","passthrough_prefixes":["git"]})";
    const std::string exempt_curl = R"({"id":"curl","match":"curl","replacement":"x","passthrough_prefixes":["git"]})";
    const std::string behind_sudo = R"({"id":"sudo","match":"git","replacement":"x","through_wrappers":["sudo"]})";
    const auto passthrough = [](const std::string& rule, const std::string& command) {
        return "BAD_CMD_PASSTHROUGH rule=" + rule + R"( prefix="git" matched_token="git" command=")" + command + "\"";
    };
    struct Case {
        std::vector<std::string> rules;
        std::string command;
        std::optional<std::string> hit;
        std::vector<std::string> notes;
    };
    const std::vector<Case> cases = {
        {{glob, name}, "git push", "glob", {}},
        {{name, glob}, "git push", "name", {}},
        {{regex, name}, "git push", "regex", {}},
        {{name, regex}, "git push", "name", {}},
        {{other, unmet, glob, name}, "git push", "glob", {}},
        {{other, unmet, name, glob}, "Git push", "name", {}},
        {{lifted, glob},
         "git push",
         "glob",
         {R"(BAD_CMD_OVERRIDE accepted rule=lifted reason="ok" command="git push")"}},
        {{exempt_all, name}, "git push", "name", {passthrough("exempt", "git push")}},
        {{exempt_curl, regex}, "git push", "regex", {passthrough("curl", "git push")}},
        {{name, exempt_curl}, "git push", "name", {}},
        {{other, behind_sudo, glob}, "sudo git push", "sudo", {}},
        {{other, glob, behind_sudo}, "sudo git push", "glob", {}},
        {{other, unmet}, "git push", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        std::string row = c.command;
        for (const auto& r : c.rules) row += " | " + r;
        SCOPED_TRACE(row);
        const auto rules = command_rules(c.rules);
        const IndexedBadCommands index(rules);
        CommandVerdict verdict;
        const auto text = match_bad_commands(test::read_statement_text(c.command, ShellDialect::Posix), index, verdict, nullptr);
        EXPECT_EQ(text.has_value(), c.hit.has_value());
        EXPECT_EQ(verdict.rule_hit ? verdict.rule_hit->rule_id : std::nullopt, c.hit);
        EXPECT_EQ(verdict.notes, c.notes);
    }
}

// The rules a statement is held against: those keyed by one of its program
// keys (every keyed rule when a key is outside ASCII) and those whose
// patterns match one, in order and each once.
TEST(IndexedBadCommands, CandidatesAreTheRulesOfTheKeysAndThePatterns) {
    const auto rules = command_rules({
        R"({"match":"git","replacement":"x"})",                                        // 0
        R"({"match":"hub*","replacement":"x"})",                                       // 1: a glob
        R"({"match":"curl","replacement":"x","passthrough_prefixes":["pelko","GIT"]})",  // 2
        R"({"match":"^x$","match_mode":"regex","replacement":"x"})",                   // 3: a regex
        R"({"match":"GIT","match_mode":"regex","replacement":"x"})",                   // 4: a plain name
        R"({"match":"a.b","replacement":"x"})",                                        // 5: a dot is no glob
        R"({"match":"a.b","match_mode":"regex","replacement":"x"})",                   // 6: but is a regex
        R"({"match":"ls","replacement":"x","passthrough_prefixes":["l?"]})",           // 7: a prefix glob
        R"({"match":"caf\u00e9","replacement":"x"})",                                  // 8: outside ASCII
        R"({"match":"git","replacement":"x","through_wrappers":["sudo"]})",            // 9
    });
    const IndexedBadCommands index(rules);
    struct Case {
        std::vector<std::string> keys;
        std::vector<std::size_t> positions;
    };
    const std::vector<Case> cases = {
        {{"git"}, {0, 2, 4, 9}},
        {{"curl"}, {2}},
        {{"pelko", "git"}, {0, 2, 4, 9}},
        {{"a.b"}, {5, 6}},
        {{"ls"}, {7}},
        {{"tar"}, {}},
        {{}, {}},
        // The patterns, matched ignoring case.
        {{"HUBBLE"}, {1}},
        {{"X", "axb"}, {3, 6}},
        {{"lz", "hub"}, {1, 7}},
        // A key outside ASCII may meet any keyed rule; the patterns still
        // match as they do alone.
        {{"git", "\xe2\x84\xaaill"}, {0, 2, 4, 5, 9}},
        {{"CAF\xc3\x89"}, {0, 2, 4, 5, 8, 9}},
    };
    for (const auto& c : cases) {
        std::string row;
        for (const auto& k : c.keys) row += k + " ";
        SCOPED_TRACE(row);
        std::vector<std::size_t> positions = {99};
        index.candidates(c.keys, positions);
        EXPECT_EQ(positions, c.positions);
    }
}

TEST(IndexedBadCommands, WrapperListsOfTheRulesEachOnce) {
    const auto rules = command_rules({
        R"({"match":"git","replacement":"x"})",
        R"({"match":"git","replacement":"x","through_wrappers":["sudo","env"]})",
        R"({"match":"hub","replacement":"x","through_wrappers":["env","sudo","sudo"]})",
        R"({"match":"g*","replacement":"x","through_wrappers":["command"]})",  // its pattern meets the keys too
        R"({"match":"rm","replacement":"x","through_wrappers":["exec"]})",
    });
    const IndexedBadCommands index(rules);
    EXPECT_EQ(index.wrapper_lists(),
              (std::vector<std::vector<std::string>>{{}, {"env", "sudo"}, {"command"}, {"exec"}}));
    const std::vector<BadCommandRule> none;
    EXPECT_TRUE(IndexedBadCommands(none).wrapper_lists().empty());
}

}  // namespace
}  // namespace quor::rules
