// The built-in GitHub CI rules: watch commands and polling loops.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules/evaluator.hpp"
#include "rules/gh_rules.hpp"
#include "rules/support.hpp"
#include "helpers/work_count.hpp"

namespace quor::rules {

using namespace shell;
namespace {

const std::string kWatch =
    "GitHub CLI watch commands wait locally and do not cancel the remaining matrix on first required failure. Use "
    "`quor tool run github/pr_merge_watch.py <PR>` instead.";
const std::string kPolling =
    "Hand-written PR polling loops can wait for the entire matrix after a required check is already red. Use `quor "
    "tool run github/pr_merge_watch.py <PR>` instead.";

// The refusal of a command when only the GitHub CI rules are on.
std::optional<std::string> refusal_of(std::string_view text, ShellDialect dialect = ShellDialect::Posix) {
    RuleContext context;
    context.use_pelko = false;
    CommandVerdict verdict;
    test::evaluate_text(text, context, dialect, 0, verdict);
    return verdict.block;
}

struct RuleCase {
    const char* text;
    bool refused;
    ShellDialect dialect = ShellDialect::Posix;
};

TEST(GhWatchCommands, Table) {
    test::ScopedEnv prefix("QUOR_CMD_GATE_PREFIX", std::nullopt);
    const std::vector<RuleCase> cases = {
        {"gh pr checks 12 --watch", true},
        {"gh pr checks --watch=true", true},
        {"gh pr checks 12", false},
        {"gh pr merge 12 --auto", true},
        {"gh pr merge 12 --auto=squash", true},
        {"gh pr merge 12 --squash", false},
        {"gh run watch", true},
        {"gh run watch 99 --exit-status", true},
        {"gh -R org/repo run watch", true},
        {"gh --repo org/repo pr checks --watch", true},
        {"gh --hostname h run watch", true},
        {"gh --repo=org/repo run watch", true},  // an option joined to its value is one word
        {"gh run", false},
        {"ls; /usr/bin/gh.exe run watch", true},
        {"qel gh run watch", true},  // the command gate's wrapper word is looked through
        {"qel", false},
        {"env A=1 gh run watch", true},
        {"echo gh run watch", false},
        {"gh run watch", true, ShellDialect::PowerShell},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusal_of(c.text, c.dialect), c.refused ? std::optional(kWatch) : std::nullopt)
            << c.text;
}

TEST(GhWatchCommands, ConfiguredGatePrefix) {
    test::ScopedEnv prefix("QUOR_CMD_GATE_PREFIX", " gate ");
    EXPECT_EQ(refusal_of("gate gh run watch"), kWatch);
    EXPECT_EQ(refusal_of("qel gh run watch"), std::nullopt);
}

TEST(PrPollingLoop, Table) {
    const std::vector<RuleCase> cases = {
        {"while true; do gh pr checks 12; sleep 30; done", true},
        {"until gh run view 5 --exit-status; do sleep 5; done", true},
        {"while sleep 5; do echo; done; gh run list --limit 1", true},  // anywhere in the command
        {"while true; do s=$(gh run list --json status); sleep 1; done", true},
        {"while true; do x=`gh pr checks 1`; done", true},
        {"while true; do gh pr view 1 --json statusCheckRollup; done", true},
        {"while true; do gh pr view 1 --json=STATUSCHECKROLLUP,title; done", true},
        {"while true; do gh pr view 1 statusCheckRollup; done", false},  // no JSON flag
        {"while true; do gh pr view 1 --json title; done", false},
        {"for ((;;)); do gh pr checks 1; done", true},
        {"for (( ; ; )); do gh pr checks 1; done", true},
        {"for x in 1 2 3; do gh pr checks $x; done", false},
        {"gh pr checks 12", false},  // once, outside any loop
        {"gh run list; gh run view 1", false},
        {"while true; do gh -R o/r pr checks 1; done", true},
        {"while(1) { gh pr checks 1 }", true, ShellDialect::PowerShell},
        {"do { gh pr checks 1 } while ($true)", true, ShellDialect::PowerShell},
        {"for (;;) { gh pr checks 1 }", true, ShellDialect::PowerShell},
        {"do gh pr checks 1", false},  // do is a loop head only in PowerShell
        // Quoted, or after an assignment, while is a program bash runs.
        {"'while' true; gh pr checks 1", false},
        {"X=1 while true; gh pr checks 1", false},
        {"while true; do gh pr checks 1; done", false, ShellDialect::Cmd},
        {"while true; do echo; done", false},
        // A separator right after a word ends it, as it does for the shell.
        {"while true; do gh run list; sleep 5; done", true},
        {"while true; do gh pr checks; sleep 5; done", true},
        {"while :; do gh run view&& sleep 5; done", true},
        {"while true; do gh run list|head -1; sleep 5; done", true},
        {"while true; do (gh run list); sleep 5; done", true},
        {"until (gh run view 5); do sleep 5; done", true},
        {"while(1) { gh pr checks; sleep 5 }", true, ShellDialect::PowerShell},
        // Quoted or escaped, the separator is part of the word: gh gets "list;".
        {"while true; do gh run 'list;'; done", false},
        {"while true; do gh run list\\;; done", false},
        // The shell removes a backslash and a backslash-newline.
        {"while true; do gh run li\\st; done", true},
        {"while true; do gh \\\n run list; done", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusal_of(c.text, c.dialect), c.refused ? std::optional(kPolling) : std::nullopt)
            << c.text;
}

TEST(GhHelpers, PositionalArgsAndStatusCommands) {
    EXPECT_EQ(gh_positional_args({"-R", "o/r", "pr", "--json=x", "", "checks", "--hostname"}),
              (Words{"pr", "", "checks"}));
    EXPECT_TRUE(is_gh_ci_status_command({"gh", "pr", "checks"}));
    EXPECT_TRUE(is_gh_ci_status_command({"gh", "run", "list"}));
    EXPECT_TRUE(is_gh_ci_status_command({"GH", "--repo", "x", "run", "view"}));
    EXPECT_TRUE(is_gh_ci_status_command({"gh", "pr", "view", "--json", "statusCheckRollup"}));
    EXPECT_FALSE(is_gh_ci_status_command({"gh", "pr", "view", "--json", "title"}));
    EXPECT_FALSE(is_gh_ci_status_command({"gh", "run", "watch"}));
    EXPECT_FALSE(is_gh_ci_status_command({"git", "pr", "checks"}));
    EXPECT_FALSE(is_gh_ci_status_command({}));
    // Fewer than two positional words name no status command.
    EXPECT_FALSE(is_gh_ci_status_command({"gh"}));
    EXPECT_FALSE(is_gh_ci_status_command({"gh", "-R", "o/r", "pr"}));
    EXPECT_EQ(find_json_flag({"--jsonx", "--json=a", "--json"}), "--json=a");
    EXPECT_EQ(find_json_flag({"--jsonx"}), std::nullopt);
    // gh takes no abbreviation.
    EXPECT_EQ(find_json_flag({"--jso", "a"}), std::nullopt);
    EXPECT_TRUE(words_mention_status_check_rollup({"a", "x.StatusCheckRollup"}));
}

TEST(PrPollingLoop, ManyGhWordsStayLinear) {
    // Every gh word starts a candidate command that skips "-R" values to the
    // end; the answer must still be found (or not) without rescanning.
    const auto loop = [](std::string_view unit, std::string_view end) {
        return [=](std::size_t n) {
            std::string text = "while true; do ";
            while (text.size() < n) text += unit;
            return text + std::string(end);
        };
    };
    const auto refuse = [](const std::string& text) { (void)refusal_of(text); };
    const std::size_t n = 1 << 12;
    EXPECT_EQ(refusal_of(loop("gh -R gh ", "done")(n)), std::nullopt);
    // The last "gh -R gh" skips its value and reads "pr checks".
    EXPECT_EQ(refusal_of(loop("gh -R gh ", "pr checks")(n)), kPolling);
    quor::testing::expect_linear_work("gh words", n, loop("gh -R gh ", "done"), refuse);
    quor::testing::expect_linear_work("gh words, then pr checks", n, loop("gh -R gh ", "pr checks"), refuse);

    // The same with the words ended by separators instead of blanks.
    EXPECT_EQ(refusal_of(loop("gh;-R|gh&", "done")(n)), std::nullopt);
    EXPECT_EQ(refusal_of(loop("gh;-R|gh&", "pr;checks")(n)), kPolling);
    quor::testing::expect_linear_work("gh words between separators", n, loop("gh;-R|gh&", "pr;checks"), refuse);
}

}  // namespace
}  // namespace quor::rules
