// Matching the configured rules: programs behind wrappers, passthrough
// prefixes, argument predicates, flag letters, pipeline windows, block texts,
// notes, the rule hit and the per-call override.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/text.hpp"
#include "rules/rule_match.hpp"
#include "rules/rule_override.hpp"
#include "rules/rule_parse.hpp"
#include "helpers/shell_views.hpp"
#include "rules/support.hpp"

namespace quor::rules {

using namespace shell;
namespace {

using test::LogLines;
using test::ScopedEnv;
using test::command_rule;

// Table-driven tests for match_bad_commands, match_bad_pipelines, ArgumentsPredicate::matches,
// collect_flag_letters, bad_command_message and rule_pattern_matches. Each row pairs input words
// or shell text with a rule parsed from JSON and the expected outcome. The parsing helpers record
// a non-fatal failure when JSON yields no rule, then return a default-constructed one so the row's
// own expectation still runs. Command rows go through match_words, which can copy out the
// verdict's notes and rule hit. Override rows set environment variables through ScopedEnv and
// capture logged records with LogLines, so each variable is set before the match call in its
// scope.
BadPipelineRule pipeline_rule(std::string_view json) {
    auto rule = parse_bad_pipeline_entry(Json::parse(json));
    EXPECT_TRUE(rule.has_value()) << json;
    return rule ? *rule : BadPipelineRule{};
}

// Parses with 0 as the second argument. On failure it reports the JSON text and returns an empty
// predicate, so a bad row fails once instead of aborting the table.
ArgumentsPredicate predicate(std::string_view json) {
    auto p = parse_arguments_predicate(Json::parse(json), 0);
    EXPECT_TRUE(p.has_value()) << json;
    return p ? *p : ArgumentsPredicate{};
}

// The block text of the first blocking rule, with a fresh verdict.
std::optional<std::string> match_words(const Words& words, const std::vector<BadCommandRule>& rules,
                                       CommandVerdict* out = nullptr) {
    CommandVerdict verdict;
    // A null sink is passed, so no override record can be logged here; tests that check the log
    // call match_bad_commands themselves.
    auto result = match_bad_commands(statement_of(words), rules, verdict, nullptr);
    // The verdict is copied out only after matching, so the caller sees exactly the notes and hit
    // this one call left.
    if (out) *out = verdict;
    return result;
}

// Baseline rule with no wrapper list, id, reason or passthrough, so every row using it shows
// default behaviour.
const std::string kGitRule = R"({"match":"git","replacement":"gh"})";

TEST(MatchBadCommands, ProgramBehindWrappers) {
    const auto plain = command_rule(kGitRule);
    const auto through_sudo = command_rule(R"({"match":"git","replacement":"gh","through_wrappers":["sudo"]})");
    const auto through_env = command_rule(R"({"match":"git","replacement":"gh","through_wrappers":["env"]})");
    struct Case {
        Words words;
        const BadCommandRule* rule;
        bool blocks;
    };
    // The Windows row shows that directory, extension and letter case are set aside before
    // comparing the program with "git". The nice/timeout row shows that wrapper options with their
    // own values ("-n 5", "-s KILL 9") are stepped over. Under through_sudo, nice is not listed
    // and stays the program, so nothing matches.
    const std::vector<Case> cases = {
        {{"git", "push"}, &plain, true},
        {{"C:\\Tools\\Git.EXE", "push"}, &plain, true},
        // A rule without a wrapper list sees through every wrapper program.
        {{"sudo", "-u", "admin", "git", "push"}, &plain, true},
        {{"nice", "-n", "5", "timeout", "-s", "KILL", "9", "git", "push"}, &plain, true},
        {{"nice", "git", "push"}, &through_sudo, false},  // a list keeps its own meaning
        {{"sudo", "-u", "admin", "git", "push"}, &through_sudo, true},
        {{"sudo", "git", "push"}, &through_env, false},  // sudo is not listed: it stays the program
        {{"git", "push"}, &through_sudo, true},          // no wrapper leads: the words as they stand
        {{"env", "FOO=1", "git", "push"}, &plain, true},  // env is always looked through
        {{"pelko", "git", "push"}, &plain, true},
        {{"pelko"}, &plain, false},
        {{"pelko", "pelko", "git"}, &plain, false},  // only one leading pelko word is set aside
        {{"gitx", "push"}, &plain, false},
        {{}, &plain, false},
    };
    // Rows are labelled by their words joined with spaces, so a failing row can be found by its
    // input.
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& w : c.words) joined += w + " ";
        // The rule is copied into a one-element vector, so each row is judged against that single
        // rule alone.
        EXPECT_EQ(match_words(c.words, {*c.rule}).has_value(), c.blocks) << joined;
    }
}

TEST(MatchBadCommands, EachRuleSeesTheWordsOfItsOwnWrapperList) {
    // Rules with different lists over one statement, in either order: each
    // is judged on the words its own list leaves.
    const auto listed_env = command_rule(R"({"match":"git","replacement":"a","id":"env-only","through_wrappers":["env"]})");
    const auto plain = command_rule(R"({"match":"git","replacement":"b","id":"plain"})");
    const auto sudo_key = command_rule(R"({"match":"sudo","replacement":"c","id":"sudo","through_wrappers":["env"]})");
    struct Case {
        Words words;
        std::vector<BadCommandRule> rules;
        std::optional<std::string> hit;
    };
    // Trace of the first rows: listed_env does not look through sudo, so it sees program "sudo"
    // and misses, while plain sees "git"; plain wins in either order. sudo_key matches the word
    // "sudo" itself, so the earlier of sudo_key and plain in the list is the hit. After the
    // leading pelko word is set aside, listed_env still faces "sudo" and gives no hit. The busybox
    // row expects no hit from plain for a git that only appears after "sh -c".
    const Case cases[] = {
        {{"sudo", "git", "push"}, {listed_env, plain}, "plain"},
        {{"sudo", "git", "push"}, {plain, listed_env}, "plain"},
        {{"sudo", "git", "push"}, {sudo_key, plain}, "sudo"},
        {{"sudo", "git", "push"}, {plain, sudo_key}, "plain"},
        {{"env", "A=1", "git"}, {sudo_key, listed_env, plain}, "env-only"},
        {{"git", "push"}, {sudo_key, listed_env}, "env-only"},
        {{"pelko", "sudo", "git"}, {sudo_key, plain}, "sudo"},
        {{"pelko", "sudo", "git"}, {listed_env}, std::nullopt},
        {{"busybox", "sh", "-c", "git"}, {plain}, std::nullopt},
    };
    for (const auto& c : cases) {
        std::string row;
        for (const auto& w : c.words) row += w + " ";
        // Every rule in this table has an id, so dereferencing it for the label is sound here.
        for (const auto& r : c.rules) row += "| " + *r.id + " ";
        SCOPED_TRACE(row);
        CommandVerdict verdict;
        match_words(c.words, c.rules, &verdict);
        // An empty hit means no rule blocked. This compares ids, so the order cases check which
        // rule won, not just that one did.
        EXPECT_EQ(verdict.rule_hit ? verdict.rule_hit->rule_id : std::nullopt, c.hit);
    }
}

TEST(MatchBadCommands, SevenSudoLayersAreLookedThroughButNotEight) {
    // The trace below pins the bound at exactly seven layers: with eight leading sudo words the
    // rule no longer matches at all.
    const auto rule = command_rule(R"({"match":"git","replacement":"gh","through_wrappers":["sudo"]})");
    Words seven(7, "sudo");
    seven.push_back("git");
    Words eight(8, "sudo");
    eight.push_back("git");
    EXPECT_TRUE(match_words(seven, {rule}));
    EXPECT_FALSE(match_words(eight, {rule}));
}

TEST(MatchBadCommands, BlockTextAndRuleHit) {
    // The second argument becomes the hit's entry_index (3 below). The source is assigned after
    // parsing and must come back unchanged in the hit.
    auto rule = command_rule(R"({"match":"g*t","replacement":"gh pr","id":"no-git","reason":"No git here."})", 3);
    rule.source = RuleSource{"/repo/.quor/settings.json", "repo"};
    CommandVerdict verdict;
    const auto text = match_words({"env", "A=1", "/usr/bin/Git", "push"}, {rule}, &verdict);
    // With a reason, the block text is the reason followed by " Use `<replacement>` instead.".
    EXPECT_EQ(text, "No git here. Use `gh pr` instead.");
    ASSERT_TRUE(verdict.rule_hit);
    // The hit keeps the token as written ("/usr/bin/Git") and, separately, the program key it was
    // compared as ("git").
    EXPECT_EQ(verdict.rule_hit->matched_token, "/usr/bin/Git");
    EXPECT_EQ(verdict.rule_hit->normalized_program, "git");
    EXPECT_EQ(verdict.rule_hit->rule_match, "g*t");
    EXPECT_EQ(verdict.rule_hit->rule_id, "no-git");
    EXPECT_EQ(verdict.rule_hit->source, rule.source);
    EXPECT_EQ(verdict.rule_hit->entry_index, 3u);
    EXPECT_FALSE(verdict.rule_hit->is_regex);
    // A plain block leaves no notes; notes come only from passthroughs and overrides.
    EXPECT_TRUE(verdict.notes.empty());

    // Without a reason the first sentence names the program key.
    const auto bare = command_rule(R"({"match":"^g.t$","match_mode":"regex","replacement":"gh"})");
    CommandVerdict v2;
    // The message names the normalized key "git" even though the token was "GIT", and the leading
    // pelko word is set aside before the regex is tried.
    EXPECT_EQ(match_words({"pelko", "GIT"}, {bare}, &v2), "`git` is a blocked command. Use `gh` instead.");
    ASSERT_TRUE(v2.rule_hit);
    EXPECT_EQ(v2.rule_hit->matched_token, "GIT");
    EXPECT_TRUE(v2.rule_hit->is_regex);
    EXPECT_EQ(v2.rule_hit->rule_id, std::nullopt);
}

TEST(MatchBadCommands, FirstBlockingRuleWinsAndReplacesAnEarlierHit) {
    const auto first = command_rule(R"({"match":"git","replacement":"a","id":"first"})", 0);
    const auto second = command_rule(R"({"match":"*","replacement":"b","id":"second"})", 1);
    CommandVerdict verdict;
    // The verdict starts with a stale hit whose fields are all "old" or 9. Afterwards every
    // checked field must come from the rule that blocked.
    verdict.rule_hit = RuleHit{"old", "old", "old", std::string("old"), std::nullopt, 9, true};
    // "second" matches any program ("*"), but "first" is earlier and blocks, so matching stops
    // there and the hit names it with index 0.
    EXPECT_EQ(match_bad_commands(statement_of({"git"}), {first, second}, verdict, nullptr), "`git` is a blocked command. Use `a` instead.");
    EXPECT_EQ(verdict.rule_hit->rule_id, "first");
    EXPECT_EQ(verdict.rule_hit->entry_index, 0u);
}

TEST(MatchBadCommands, PassthroughExemptsFromThatRuleOnly) {
    const auto exempted = command_rule(R"({"match":"*","replacement":"x","id":"all","passthrough_prefixes":["l?"]})");
    const auto later = command_rule(R"({"match":"ls","replacement":"dir"})");
    CommandVerdict verdict;
    // "LS" lowercases to "ls", which fits the glob "l?". So rule "all" steps aside with a note,
    // and the later "ls" rule produces the block text.
    EXPECT_EQ(match_words({"LS", "-la", "a b"}, {exempted, later}, &verdict), "`ls` is a blocked command. Use `dir` instead.");
    // The note gives the token lowercased but the command as written, with the word "a b" kept
    // inside it.
    EXPECT_EQ(verdict.notes, (std::vector<std::string>{
                                 R"(BAD_CMD_PASSTHROUGH rule=all prefix="l?" matched_token="ls" command="LS -la a b")"}));

    // Without an id the note names the rule by its match text.
    const auto unnamed = command_rule(R"({"match":"l*","replacement":"x","passthrough_prefixes":["ls"]})");
    CommandVerdict v2;
    EXPECT_FALSE(match_words({"ls"}, {unnamed}, &v2));
    EXPECT_EQ(v2.notes, (std::vector<std::string>{
                            R"(BAD_CMD_PASSTHROUGH rule=l* prefix="ls" matched_token="ls" command="ls")"}));
}

TEST(MatchBadCommands, UncompilablePassthroughExemptsOnlyItsOwnText) {
    // "[" does not compile as a glob, so the prefix only exempts a word equal to that text.
    const auto rule = command_rule(R"({"match":"*","replacement":"x","passthrough_prefixes":["["]})");
    CommandVerdict verdict;
    EXPECT_TRUE(match_words({"ls"}, {rule}, &verdict));
    EXPECT_TRUE(verdict.notes.empty());
    // The verdict is reused from the first call, which added no notes, so the count of one is this
    // call's passthrough note.
    EXPECT_FALSE(match_words({"["}, {rule}, &verdict));
    EXPECT_EQ(verdict.notes.size(), 1u);

    // In regex mode the fallback compares without regard to ASCII case.
    const auto regex = command_rule(R"({"match":".*","match_mode":"regex","replacement":"x","passthrough_prefixes":["Ab("]})");
    // "Ab(" does not compile as a regex. The fallback still exempts "ab(" because letter case is
    // ignored.
    EXPECT_FALSE(match_words({"ab("}, {regex}));
}

TEST(MatchBadCommands, OverrideLiftsOnlyTheNamedRule) {
    const auto rule = command_rule(R"({"match":"git","replacement":"gh","id":"no-git","allow_override":true})");
    const std::string override_sentence =
        " To intentionally bypass this rule for this one command, set the real environment variable "
        "QUOR_BAD_CMD_OVERRIDE=\"no-git:<your reason for needing the raw command>\" for this tool call (not text "
        "prepended to the command itself) and re-run the exact same command unchanged.";
    // The session variable is cleared so the accepted log line below carries no session_id; the
    // pipeline test sets it and sees one.
    ScopedEnv session(kSessionIdVar, std::nullopt);
    {
        ScopedEnv env(kBadCmdOverrideVar, std::nullopt);
        LogLines log;
        CommandVerdict verdict;
        // With the override variable unset, the rule blocks and its text gains the override
        // sentence because it has both an id and allow_override. Nothing is logged.
        EXPECT_EQ(match_bad_commands(statement_of({"git", "push"}), {rule}, verdict, log.sink()),
                  "`git` is a blocked command. Use `gh` instead." + override_sentence);
        EXPECT_TRUE(log.lines.empty());
    }
    {
        // The reason after the colon is trimmed of surrounding blanks before it is noted and
        // logged ("  hotfix  " becomes "hotfix").
        ScopedEnv env(kBadCmdOverrideVar, "no-git:  hotfix  ");
        LogLines log;
        CommandVerdict verdict;
        EXPECT_FALSE(match_bad_commands(statement_of({"git", "push"}), {rule}, verdict, log.sink()));
        EXPECT_EQ(verdict.notes, (std::vector<std::string>{
                                     R"(BAD_CMD_OVERRIDE accepted rule=no-git reason="hotfix" command="git push")"}));
        EXPECT_EQ(log.lines, (std::vector<std::string>{
                                 R"({"accepted":true,"event":"bad_cmd_override","reason":"hotfix","rule_id":"no-git"})"}));
        // An accepted override leaves no rule hit, because no rule blocked.
        EXPECT_FALSE(verdict.rule_hit);
    }
    {
        // Two overridable rules, the variable names one: one record each, the
        // other rule still blocks.
        const auto other = command_rule(R"({"match":"git","replacement":"hub","id":"other","allow_override":true})");
        ScopedEnv env(kBadCmdOverrideVar, "no-git:x");
        LogLines log;
        CommandVerdict verdict;
        // Each overridable rule asks once, giving two log records. Only "no-git" is lifted, so
        // "other" blocks, and its own id appears in the sentence.
        const auto text = match_bad_commands(statement_of({"git"}), {rule, other}, verdict, log.sink());
        ASSERT_TRUE(text);
        EXPECT_TRUE(text->ends_with("QUOR_BAD_CMD_OVERRIDE=\"other:<your reason for needing the raw command>\" for "
                                    "this tool call (not text prepended to the command itself) and re-run the exact "
                                    "same command unchanged."));
        EXPECT_EQ(log.lines.size(), 2u);
        EXPECT_EQ(verdict.rule_hit->rule_id, "other");
    }
}

TEST(MatchBadCommands, OverrideNeedsAnIdAndThePermission) {
    ScopedEnv env(kBadCmdOverrideVar, "no-git:x");
    const auto no_id = command_rule(R"({"match":"git","replacement":"gh","allow_override":true})");
    const auto not_allowed = command_rule(R"({"match":"git","replacement":"gh","id":"no-git"})");
    // Either missing piece (no id, or allow_override absent) means the variable is never
    // consulted. The text then lacks the override sentence and nothing is logged.
    for (const auto& rule : {no_id, not_allowed}) {
        LogLines log;
        CommandVerdict verdict;
        EXPECT_EQ(match_bad_commands(statement_of({"git"}), {rule}, verdict, log.sink()), "`git` is a blocked command. Use `gh` instead.");
        EXPECT_TRUE(log.lines.empty());  // the override was not asked
    }
}

// Words that bash splits at an unquoted IFS expansion meet the rules as
// split, and as each expansion may read with an IFS the command sets by
// means no list holds. Each refused row runs `git push -f` (or `--force`) in
// bash, with the IFS it sets where it sets one.
TEST(MatchBadCommands, WordsAsBashSplitsThemAtIfs) {
    const auto force = command_rule(R"({"match":"git","replacement":"git push --force-with-lease",
                                        "arguments":{"prefix":["push"],"any":["--force","-f"]}})");
    const auto named = command_rule(R"({"match":"git","replacement":"git pull",
                                        "arguments":{"contiguous":["push","origin"]}})");
    const auto kept = command_rule(R"({"match":"git","replacement":"x","passthrough_prefixes":["git"],
                                       "arguments":{"prefix":["push"]}})");
    struct Case {
        std::string command;
        const BadCommandRule* rule;
        bool blocks;
    };
    // Default IFS is space, tab and newline, which is why these rows trace as they do. "${IFS:+e}"
    // yields "e", completing "--force". "${IFS:3}" and "${IFS##*}" yield nothing, joining "-" and
    // "f". Quoted or escaped expansions keep "push" and "-f" in one word, which the predicate does
    // not accept. The kept rule's "git" passthrough exempts both split readings.
    const std::vector<Case> cases = {
        {"git push${IFS}-f", &force, true},
        {"git push$IFS-f", &force, true},
        {"git push${IFS:0:1}-f", &force, true},
        {"git push${IFS%?}-f", &force, true},
        {"git push${IFS: -1}--force", &force, true},
        {"git${IFS}push${IFS^^}-f", &force, true},
        {"git push origin${IFS:-x}-f", &force, true},
        {"sudo${IFS}git push -f", &force, true},
        {"git push $IFS origin", &named, true},  // the word of blanks is gone
        {"(git push${IFS}-f)", &force, true},
        {"echo x; git push${IFS}-f", &force, true},
        // Bash's default IFS gives letters or nothing: the word goes on.
        {"git push --forc${IFS:+e}", &force, true},
        {"git push -${IFS:3}f", &force, true},
        {"git push -${IFS##*}f", &force, true},
        // Forms not worked out: a split or empty.
        {"git push${IFS/ /}-f", &force, true},
        {"git push${X:-$IFS}-f", &force, true},
        {"git push$(printf %s \"$IFS\")-f", &force, true},
        // IFS set by the command, in spellings of a setter no list holds.
        {"IFS=; git push -${IFS}f", &force, true},
        {"declare I\\FS=; git push -${IFS}f", &force, true},
        {"printf -v \"I\"FS ''; git push -$IFS'f'", &force, true},
        {"declare I\\FS=e; git${IFS:+e}push -${IFS:3}f", &force, true},
        // Quoted or escaped, or another rule's exemption: as written.
        {"git push\"$IFS\"-f", &force, false},
        {"git push'${IFS}'-f", &force, false},
        {"git push\\${IFS}-f", &force, false},
        {"git${IFS}push", &kept, false},
        {"git push${IFS}-f", &kept, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // The whole command is read once; each statement index at the record's level is then
        // matched separately.
        const ShellRecord record = read_shell_record(c.command);
        bool blocked = false;
        for (const std::uint32_t index : record.level_statements()) {
            CommandVerdict verdict;
            // Each statement gets a fresh verdict. The || stops matching once any statement has
            // blocked, and the row passes if any one did.
            blocked = blocked || match_bad_commands(read_statement(record, index), {*c.rule}, verdict, nullptr);
        }
        EXPECT_EQ(blocked, c.blocks);
    }
}

TEST(ArgumentsPredicate, Lists) {
    struct Case {
        const char* predicate;
        Words args;
        bool holds;
    };
    // As the rows show: prefix compares leading words ignoring case; ordered needs the words in
    // order with gaps allowed; contiguous needs them adjacent. Short-flag letters are compared
    // with case, so "F" is not found in "-rf". "--x" gives no letters. A regex pattern matches
    // "-X12" against a lowercase x, so case is ignored there too.
    const std::vector<Case> cases = {
        {R"({"prefix":["a","b"]})", {"a"}, false},
        {R"({"prefix":["a","b"]})", {"A", "B", "c"}, true},
        {R"({"prefix":["a","b"]})", {"x", "a", "b"}, false},
        {R"({"ordered":["a","b"]})", {"a", "x", "b"}, true},
        {R"({"ordered":["a","b"]})", {"b", "a"}, false},
        {R"({"contiguous":["a","b"]})", {"x", "a", "b"}, true},
        {R"({"contiguous":["a","b"]})", {"a", "x", "b"}, false},
        {R"({"any":["--force","-f"]})", {"x", "-f"}, true},
        {R"({"any":["--force","-f"]})", {"x"}, false},
        {R"({"all":["a","b"]})", {"b", "x", "a"}, true},
        {R"({"all":["a","b"]})", {"a"}, false},
        {R"({"none":["--dry-run"]})", {"x"}, true},
        {R"({"none":["--dry-run"]})", {"--DRY-RUN"}, false},
        {R"({"short_flags_all":["r","f"]})", {"rm", "-rf", "--force", "--", "x"}, true},
        {R"({"short_flags_all":["r","F"]})", {"-rf"}, false},
        {R"({"short_flags_any":["F","r"]})", {"-r"}, true},
        {R"({"short_flags_any":["x"]})", {"-r", "--x"}, false},
        {R"({"any_of":[{"any":["a"]},{"any":["b"]}]})", {"b"}, true},
        {R"({"any_of":[{"any":["a"]},{"any":["b"]}]})", {"c"}, false},
        // Every non-empty list must hold.
        {R"({"any":["a"],"none":["b"]})", {"a", "b"}, false},
        {R"({"any":["a"],"none":["b"]})", {"a"}, true},
        {R"({"any":[{"match":"^-x[0-9]+$","match_mode":"regex"}]})", {"-X12"}, true},
    };
    // Each row's predicate is parsed fresh, so rows share no state.
    for (const auto& c : cases) EXPECT_EQ(predicate(c.predicate).matches(c.args), c.holds) << c.predicate;
}

TEST(ArgumentsPredicate, NoArgumentWordsHoldOnlyForNone) {
    const char* failing[] = {R"({"prefix":["a"]})",          R"({"ordered":["a"]})",       R"({"contiguous":["a"]})",
                             R"({"any":["*"]})",             R"({"all":["*"]})",           R"({"short_flags_any":["a"]})",
                             R"({"short_flags_all":["a"]})", R"({"any_of":[{"any":["*"]}]})"};
    for (const char* p : failing) EXPECT_FALSE(predicate(p).matches({})) << p;
    // With no argument words, "none" holds vacuously while every other list, even with "*", fails.
    EXPECT_TRUE(predicate(R"({"none":["*"]})").matches({}));
}

TEST(ArgumentsPredicate, UncompilablePatternMatchesNothing) {
    ArgumentsPredicate p;
    // The second field true selects regex matching, as the last test shows. An uncompilable glob
    // in any matches nothing, not even its own text.
    p.any = {ArgPattern{"[", false}};
    EXPECT_FALSE(p.matches({"["}));
    p = ArgumentsPredicate{};
    // An uncompilable regex in none excludes nothing, so the predicate holds even for the word
    // "(".
    p.none = {ArgPattern{"(", true}};
    EXPECT_TRUE(p.matches({"("}));
}

TEST(CollectFlagLetters, SingleDashWordsOnly) {
    EXPECT_EQ(collect_flag_letters({"rm", "-rf", "--force", "--", "x"}), (std::set<char32_t>{U'r', U'f'}));
    // Only words of one dash followed by letters count: "-" alone and "a-b" give nothing. Letters
    // keep their case, and a non-ASCII letter like "é" is kept as one char32_t.
    EXPECT_EQ(collect_flag_letters({"-", "-Ré", "a-b"}), (std::set<char32_t>{U'R', U'é'}));
    EXPECT_TRUE(collect_flag_letters({}).empty());
}

TEST(BadCommandMessage, OverrideSentenceOnlyWithIdAndFlag) {
    // The override sentence needs both an id and the flag; missing either leaves just the reason
    // and the Use clause.
    EXPECT_EQ(bad_command_message("No.", "y", std::nullopt, true), "No. Use `y` instead.");
    EXPECT_EQ(bad_command_message("No.", "y", "r", false), "No. Use `y` instead.");
    EXPECT_EQ(bad_command_message("No.", "y", "r", true),
              "No. Use `y` instead. To intentionally bypass this rule for this one command, set the real environment "
              "variable QUOR_BAD_CMD_OVERRIDE=\"r:<your reason for needing the raw command>\" for this tool call (not "
              "text prepended to the command itself) and re-run the exact same command unchanged.");
}

// Splits shell text into pipelines under POSIX rules, as match_bad_pipelines expects its first
// argument.
std::vector<Pipeline> pipes(std::string_view text) { return quor::testing::split_pipelines(text, ShellDialect::Posix); }

TEST(MatchBadPipelines, WindowsOfAdjacentSegments) {
    const auto cat_grep = pipeline_rule(
        R"({"stages":[{"match":"cat"},{"match":"grep"}],"replacement":"grep b a","id":"cat-grep","reason":"Useless cat."})");
    struct Case {
        const char* text;
        bool blocks;
    };
    // A window is a run of adjacent segments within one pipeline. "x | cat a | grep b" matches at
    // its second window, while "cat a; grep b" is two pipelines and has no window. Stages here
    // look through sudo, env with an assignment, and command.
    const std::vector<Case> cases = {
        {"cat a | grep b", true},
        {"x | cat a | grep b", true},  // the second window
        {"cat a | x | grep b", false},
        {"cat a; grep b", false},
        {"echo; sudo cat a | env X=1 grep b", true},  // a stage without a wrapper list sees through sudo
        {"echo; command cat a | env X=1 grep b", true},
    };
    for (const auto& c : cases) {
        CommandVerdict verdict;
        const auto text = match_bad_pipelines(pipes(c.text), c.text, {cat_grep}, verdict, nullptr);
        EXPECT_EQ(text.has_value(), c.blocks) << c.text;
        if (c.blocks) {
            EXPECT_EQ(*text, "Useless cat. Use `grep b a` instead.");
            // The note quotes the whole pipeline text with quoted_form; pipeline matches never set
            // rule_hit.
            EXPECT_EQ(verdict.notes, (std::vector<std::string>{"BAD_PIPELINE_MATCH rule=cat-grep command=" +
                                                               quoted_form(c.text)}));
        }
        EXPECT_FALSE(verdict.rule_hit);
    }
}

TEST(MatchBadPipelines, LongerRuleIsPassedOverAndUnnamedRuleHasDefaultText) {
    const auto three = pipeline_rule(R"({"stages":[{"match":"a"},{"match":"b"},{"match":"c"}],"replacement":"x"})");
    const auto unnamed = pipeline_rule(
        R"({"stages":[{"match":"a"},{"match":"b","arguments":{"any":["-v"]}}],"replacement":"b2"})");
    CommandVerdict verdict;
    // The three-stage rule cannot fit two segments, and "unnamed" needs "-v" on its second stage,
    // so nothing blocks.
    EXPECT_FALSE(match_bad_pipelines(pipes("a | b"), "a | b", {three, unnamed}, verdict, nullptr));
    EXPECT_EQ(match_bad_pipelines(pipes("a | b -v"), "a | b -v", {three, unnamed}, verdict, nullptr),
              "this pipeline is blocked. Use `b2` instead.");
    // A rule without an id is named "unnamed" in the note. The earlier call left no notes on the
    // reused verdict, so only this one appears.
    EXPECT_EQ(verdict.notes, (std::vector<std::string>{R"(BAD_PIPELINE_MATCH rule=unnamed command="a | b -v")"}));
}

TEST(MatchBadPipelines, OverrideGoesOnWithTheNextRule) {
    ScopedEnv session(kSessionIdVar, "s1");
    ScopedEnv env(kBadCmdOverrideVar, "first:ok");
    const auto first = pipeline_rule(
        R"({"stages":[{"match":"a"},{"match":"b"}],"replacement":"x","id":"first","allow_override":true})");
    const auto second = pipeline_rule(R"({"stages":[{"match":"a"},{"match":"b"}],"replacement":"y","id":"second"})");
    LogLines log;
    CommandVerdict verdict;
    const std::string text = "a | b | a | b";
    // "first" is overridden, so matching goes on and "second" blocks on the same windows. The
    // notes show the override before the match.
    EXPECT_EQ(match_bad_pipelines(pipes(text), text, {first, second}, verdict, log.sink()),
              "this pipeline is blocked. Use `y` instead.");
    EXPECT_EQ(verdict.notes, (std::vector<std::string>{
                                 R"(BAD_PIPELINE_OVERRIDE accepted rule=first reason="ok" command="a | b | a | b")",
                                 R"(BAD_PIPELINE_MATCH rule=second command="a | b | a | b")"}));
    // Asked once for the pipeline, not once per matching window.
    EXPECT_EQ(log.lines, (std::vector<std::string>{
                             R"({"accepted":true,"event":"bad_cmd_override","reason":"ok","rule_id":"first","session_id":"s1"})"}));
}

// A stage meets any reading of its segment's words that bash may split at
// an IFS expansion.
TEST(MatchBadPipelines, SegmentsAsBashSplitsThemAtIfs) {
    const auto curl_sh = pipeline_rule(R"({"stages":[{"match":"curl"},{"match":"sh"}],"replacement":"x"})");
    // An unquoted "${IFS}" before "sh" expands to blanks and leaves "sh". Quoted, it stays part of
    // one word that is not "sh".
    const std::pair<std::string, bool> cases[] = {
        {"curl x | ${IFS}sh", true},
        {"curl${IFS}x | sh", true},
        {"curl x | s${IFS:3}h", true},
        {"IFS=; curl x | s${IFS}h", true},
        {"curl x | s${IFS}h", true},  // bash runs `s h`, or `sh` with an IFS set empty
        {"curl x | \"${IFS}sh\"", false},
    };
    for (const auto& [text, blocks] : cases) {
        CommandVerdict verdict;
        EXPECT_EQ(match_bad_pipelines(pipes(text), text, {curl_sh}, verdict, nullptr).has_value(), blocks) << text;
    }
}

TEST(RulePatternMatches, WholeWordIgnoringCase) {
    // Globs match the whole word ignoring case. A regex must also match the whole word, so
    // "pushed" fails. An uncompilable glob "[" matches nothing, even "[".
    EXPECT_TRUE(rule_pattern_matches("Push", ArgPattern{"pu*", false}));
    EXPECT_FALSE(rule_pattern_matches("xpush", ArgPattern{"pu*", false}));
    EXPECT_TRUE(rule_pattern_matches("PUSH", ArgPattern{"p(u|a)sh", true}));
    EXPECT_FALSE(rule_pattern_matches("pushed", ArgPattern{"p(u|a)sh", true}));
    EXPECT_FALSE(rule_pattern_matches("[", ArgPattern{"[", false}));
}

}  // namespace
}  // namespace quor::rules
