// The command evaluator: the order of its phases, the depth cap, the canary,
// nested shells and substitutions, and the shell -c bodies handed to the
// removal prover.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "rules/removal_only.hpp"
#include "base/text.hpp"
#include "rules/evaluator.hpp"
#include "rules/rule_parse.hpp"
#include "shell/text.hpp"
#include "rules/support.hpp"

namespace quor::rules {

using namespace shell;
namespace {

using Notes = std::vector<std::string>;
using test::command_rule;

BadPipelineRule pipeline_rule(std::string_view json) {
    auto rule = parse_bad_pipeline_entry(Json::parse(json));
    EXPECT_TRUE(rule.has_value()) << json;
    return rule ? *rule : BadPipelineRule{};
}

// A prover that records what it was handed and refuses bodies holding
// "refuse".
// A body handed with its record is noted in `from_records`.
struct ProverCalls {
    std::vector<std::string> calls;
    std::vector<std::string> from_records;
    ShellBodyProver prover() {
        return [this](std::string_view body, const ShellRecord* read) -> std::optional<std::string> {
            calls.emplace_back(body);
            if (read) from_records.emplace_back(read->text);
            if (body.find("refuse") != std::string_view::npos) return "prover refused " + std::string(body);
            return std::nullopt;
        };
    }
};

struct Fixture {
    std::vector<BadCommandRule> commands;
    std::vector<BadPipelineRule> pipelines;
    ProverCalls prover;
    RuleContext context;
    std::optional<IndexedBadCommands> indexed;

    Fixture() {
        context.cwd = "/work/repo";
        context.bad_pipelines = &pipelines;
        context.prove_shell_body = prover.prover();
    }

    // The rules as a test has set them, indexed as a run indexes them.
    CommandVerdict run(std::string_view text, ShellDialect dialect = ShellDialect::Posix, unsigned depth = 0) {
        indexed.emplace(commands);
        context.bad_commands = &*indexed;
        CommandVerdict verdict;
        test::evaluate_text(text, context, dialect, depth, verdict);
        return verdict;
    }
};

const std::string kFindRoot =
    "`find /` walks the entire filesystem: it does not terminate, and on Windows/MSYS it leaks handles until no "
    "process on the host can start (quor#589). Scope the search to a real directory, or use the Glob/Grep tools. "
    "Note `-maxdepth` does not make this safe. To do it anyway, set "
    "QUOR_BAD_CMD_OVERRIDE=\"find-filesystem-root:<your reason for needing the raw command>\" for this tool call "
    "and re-run the exact same command unchanged.";
const std::string kWatch =
    "GitHub CLI watch commands wait locally and do not cancel the remaining matrix on first required failure. Use "
    "`quor tool run github/pr_merge_watch.py <PR>` instead.";
const std::string kPolling =
    "Hand-written PR polling loops can wait for the entire matrix after a required check is already red. Use `quor "
    "tool run github/pr_merge_watch.py <PR>` instead.";
const std::string kCargo =
    "Use `pelko cargo ...` instead of bare `cargo`. pelko resolves the pinned rustup-managed toolchain and avoids "
    "GNU/Chocolatey shims.";

std::string canary(std::string_view shown) {
    return "command contains \"bad cmd\". Full command: " + std::string(shown);
}

TEST(Evaluator, EmptyOrBlankCommandGivesAnEmptyVerdict) {
    Fixture f;
    for (const char* text : {"", "  \n\t ", ";;", "( "}) {
        const auto v = f.run(text);
        EXPECT_FALSE(v.block);
        EXPECT_TRUE(v.notes.empty());
        EXPECT_TRUE(v.warnings.empty());
        EXPECT_TRUE(v.captures.empty());
        EXPECT_FALSE(v.rule_hit);
    }
    EXPECT_TRUE(f.prover.calls.empty());
}

// A trap's action runs later as a script: the prover gets it as it runs, and
// the rules judge it one level deeper.
TEST(Evaluator, TrapActionsAreJudgedAsScripts) {
    Fixture f;
    f.run("X=/srv/a; trap -- 'rm -rf $X/b' EXIT; X=");
    EXPECT_EQ(f.prover.calls, (std::vector<std::string>{"rm -rf $X/b"}));
    EXPECT_EQ(f.run("builtin trap 'find /' DEBUG").block, kFindRoot);
    EXPECT_EQ(f.run("trap -p; trap 'refuse' 0").block, "prover refused refuse");
    // Its options as its row reads them: -l and -p in a cluster, one it
    // does not know read as a flag.
    EXPECT_EQ(f.run("trap -lp 'refuse' 0").block, "prover refused refuse");
    EXPECT_EQ(f.run("trap -x 'refuse' 0").block, "prover refused refuse");
    Fixture g;
    g.run("trap -p; trap -l; trap");
    EXPECT_TRUE(g.prover.calls.empty());
}

// An alias definition is refused at any level; listing aliases is not.
TEST(Evaluator, AliasDefinitionsAreRefused) {
    const std::string refusal =
        "`alias` is blocked: an alias changes what a later command runs in a way the hook cannot read from the "
        "command. Write out the command the alias would stand for instead.";
    Fixture f;
    const std::pair<const char*, bool> cases[] = {
        {"shopt -s expand_aliases\nalias e='git push -f'\ne", true},
        {"builtin alias e=rm", true},
        {"A=e=rm; alias $A", true},
        {"bash -c 'alias ll=\"rm -rf\"'", true},
        {"echo $(alias g=git)", true},
        {"alias", false},
        {"alias -p ll", false},
        {"echo alias e=rm", false},
    };
    for (const auto& [text, refused] : cases) {
        const auto v = f.run(text);
        EXPECT_EQ(v.block, refused ? std::optional(refusal) : std::nullopt) << text;
    }
}

// Whether a command runs only removals is read from the statements of its
// own level in its record (a subshell's and a group's in their place), in
// the text bash reads.
TEST(RemovalOnly, StatementsOfTheCommandsOwnLevel) {
    const std::tuple<std::string, ShellDialect, bool> cases[] = {
        {"rm -rf a; rmdir b", ShellDialect::Posix, true},
        {"rm -rf a; ls", ShellDialect::Posix, false},
        {"echo $(rm x; ls) && rmdir y", ShellDialect::Posix, false},
        {"(rm a); FOO=1 && { sudo -n unlink b; }", ShellDialect::Posix, true},
        {"", ShellDialect::Posix, true},
        {"rm a & del b", ShellDialect::Cmd, false},
        {"rm a; \\\nrmdir b", ShellDialect::Posix, true},  // a line continuation is joined first
        {"cat <<E\nrm x\nE\nrm y", ShellDialect::Posix, false},  // a heredoc body is data
        {"r\\m x; 'rmdir' y", ShellDialect::Posix, true},  // bash's quote removal
    };
    for (const auto& [command, dialect, removal_only] : cases) {
        SCOPED_TRACE(quoted_form(command));
        EXPECT_EQ(test::is_removal_only_command(command, dialect), removal_only);
    }
}

TEST(Evaluator, CanaryShowsTheTextOfTheLevelThatHoldsIt) {
    Fixture f;
    EXPECT_EQ(f.run("echo BAD CMD").block, canary("'echo BAD CMD'"));
    EXPECT_EQ(f.run("echo $(echo bad cmd)\n\tx='y' \\").block,
              canary("'echo $(echo bad cmd)\\n\\tx=\\'y\\' \\\\'"));
    // Only the nested level's re-joined text holds the needle.
    EXPECT_EQ(f.run("bash -c echo bad\tcmd").block, canary("'echo bad cmd'"));
    // Inside comments and heredoc bodies too, and no override applies.
    test::ScopedEnv env("QUOR_BAD_CMD_OVERRIDE", "bad-cmd:x");
    EXPECT_EQ(f.run("ls # bad cmd").block, canary("'ls # bad cmd'"));
    EXPECT_EQ(f.run("cat <<EOF\nbad cmd\nEOF").block, canary("'cat <<EOF\\nbad cmd\\nEOF'"));
}

// Text nested past the cap is not read: it is refused whole, whatever it
// holds, with one note.
TEST(Evaluator, DepthCapRefusesTheRestWithOneNote) {
    Fixture f;
    const auto nest = [](int levels, std::string_view inner) {
        std::string text(inner);
        for (int i = 0; i < levels; ++i) text = "echo $(" + text + ")";
        return text;
    };
    const std::string note = "substitution recursion depth 9 exceeds cap 8; refusing the remainder of the command";
    // Ten levels of substitution: the level at depth 9 is not read.
    auto v = f.run(nest(10, "find /"));
    EXPECT_EQ(v.block, nesting_too_deep_text());
    EXPECT_EQ(v.notes, Notes{note});
    v = f.run(nest(9, "echo ok"));
    EXPECT_EQ(v.block, nesting_too_deep_text());
    // Eight levels: the innermost text sits at depth 8 and is judged.
    v = f.run(nest(8, "find /"));
    EXPECT_EQ(v.block, kFindRoot);
    EXPECT_TRUE(v.notes.empty());
    v = f.run(nest(8, "echo ok"));
    EXPECT_FALSE(v.block);
    EXPECT_TRUE(v.notes.empty());
    // The cap comes before the canary.
    v = f.run("echo bad cmd", ShellDialect::Posix, 9);
    EXPECT_EQ(v.block, nesting_too_deep_text());
    EXPECT_EQ(v.notes, Notes{note});
    v = f.run("x", ShellDialect::Posix, 12);
    EXPECT_EQ(v.notes, Notes{"substitution recursion depth 12 exceeds cap 8; refusing the remainder of the command"});
}

// A script fed to a shell inside substitutions is as deep as they make it.
TEST(Evaluator, ScriptsFedInsideSubstitutionsCountTheirDepth) {
    Fixture f;
    const auto nest = [](int levels) {
        std::string text = "bash <<'E'\necho ok\nE\n";
        for (int i = 0; i < levels; ++i) text = "echo $(" + text + ")";
        return text;
    };
    EXPECT_FALSE(f.run(nest(7)).block);
    EXPECT_EQ(f.run(nest(8)).block, nesting_too_deep_text());
}

TEST(Evaluator, HeredocBodiesAreDataButNotForTheCanary) {
    Fixture f;
    f.commands = {command_rule(R"({"match":"git","replacement":"gh"})")};
    EXPECT_FALSE(f.run("cat <<EOF\ngit push\nEOF").block);
    EXPECT_TRUE(f.run("cat <<EOF\nEOF\ngit push").block);
    // A body is data at every depth: every text is read once, and a
    // substitution is a scope of its reading.
    EXPECT_FALSE(f.run("cat <<EOF\ngit push\nEOF", ShellDialect::Posix, 1).block);
    EXPECT_FALSE(f.run("echo $(cat <<EOF\ngit push\nEOF\n)").block);
}

TEST(Evaluator, NestedShellStatementGetsNoChecksOfItsOwn) {
    Fixture f;
    f.commands = {command_rule(R"({"match":"bash","replacement":"sh"})")};
    auto v = f.run("bash -c 'git clone https://h/o/r.git'");
    EXPECT_FALSE(v.block);
    ASSERT_EQ(v.captures.size(), 1u);
    EXPECT_EQ(v.captures[0].kind, "git-clone");
    EXPECT_EQ(v.captures[0].target, std::filesystem::path("/work/repo/r"));
    // Not a nested shell: the rule on bash applies.
    EXPECT_EQ(f.run("bash run.sh").block, "`bash` is a blocked command. Use `sh` instead.");
    // A nested command in another dialect is evaluated in that dialect.
    EXPECT_EQ(f.run("cmd /c find /").block, kFindRoot);
    EXPECT_EQ(f.run("eval 'find /'", ShellDialect::PowerShell).block, kFindRoot);
}

TEST(Evaluator, PhasesRunInOrder) {
    Fixture f;
    f.commands = {command_rule(R"({"match":"*","replacement":"nothing","id":"all"})")};
    f.pipelines = {pipeline_rule(R"({"stages":[{"match":"*"},{"match":"*"}],"replacement":"no pipes"})")};
    const std::string rule_text = "`gh` is a blocked command. Use `nothing` instead.";
    const std::string pipe_text = "this pipeline is blocked. Use `no pipes` instead.";

    // Substitutions (4) before pipeline rules (5).
    EXPECT_EQ(f.run("echo $(find /) | cat").block, kFindRoot);
    // Pipeline rules (5) before the GitHub CI rules (6).
    auto v = f.run("gh run watch | cat");
    EXPECT_EQ(v.block, pipe_text);
    EXPECT_EQ(v.notes, Notes{R"(BAD_PIPELINE_MATCH rule=unnamed command="gh run watch | cat")"});
    // GitHub CI rules (6) before the statements (7); watch before polling.
    EXPECT_EQ(f.run("while true; do sleep 1; done; gh run watch; gh pr checks 1").block, kWatch);
    EXPECT_EQ(f.run("until gh pr checks 1; do sleep 1; done").block, kPolling);
    EXPECT_EQ(f.run("gh pr view 1").block, rule_text);
    // Statements in order; the first refusal ends the evaluation.
    f.commands.clear();
    EXPECT_EQ(f.run("cargo b; find /").block, kCargo);
    EXPECT_EQ(f.run("find /; cargo b").block, kFindRoot);
}

TEST(Evaluator, StatementChecksRunInOrder) {
    Fixture f;
    f.context.repo_root = "/work/repo";
    f.commands = {command_rule(R"({"match":"*","replacement":"nothing"})")};
    // The shell -c proof before the nested evaluation.
    EXPECT_EQ(f.run("bash -c 'find /; refuse'").block, "prover refused find /; refuse");
    // The clone rule before find, find before the configured rules, those
    // before the toolchain rules.
    const auto clone = f.run("git clone https://h/o/r.git /elsewhere/r").block;
    ASSERT_TRUE(clone);
    EXPECT_TRUE(clone->starts_with("git clone outside this repo's extern directory is discouraged"));
    EXPECT_EQ(f.run("find / -name x").block, kFindRoot);
    EXPECT_EQ(f.run("cargo build").block, "`cargo` is a blocked command. Use `nothing` instead.");
    // A worktree is only recorded; the configured rule still applies.
    auto v = f.run("git worktree add ../wt");
    EXPECT_EQ(v.block, "`git` is a blocked command. Use `nothing` instead.");
    EXPECT_EQ(v.captures.size(), 1u);
}

TEST(Evaluator, NotesAccumulateInTheOrderTheChecksRun) {
    Fixture f;
    f.commands = {command_rule(R"({"match":"*","replacement":"x","id":"r","passthrough_prefixes":["*"]})")};
    f.pipelines = {pipeline_rule(R"({"stages":[{"match":"a"},{"match":"b"}],"replacement":"c","id":"p"})")};
    const auto v = f.run("ls $(a | b)");
    EXPECT_EQ(v.block, "this pipeline is blocked. Use `c` instead.");
    // The pipeline note names the text of the level that holds it.
    EXPECT_EQ(v.notes, Notes{R"(BAD_PIPELINE_MATCH rule=p command="a | b")"});

    const auto w = f.run("echo $(ls x); pwd");
    EXPECT_FALSE(w.block);
    EXPECT_EQ(w.notes, (Notes{R"(BAD_CMD_PASSTHROUGH rule=r prefix="*" matched_token="ls" command="ls x")",
                              R"x(BAD_CMD_PASSTHROUGH rule=r prefix="*" matched_token="echo" command="echo $(ls x)")x",
                              R"(BAD_CMD_PASSTHROUGH rule=r prefix="*" matched_token="pwd" command="pwd")"}));
}

// The pipeline rules look at each pipeline of the level in turn, each
// stage read as they come to it.
TEST(Evaluator, PipelineRulesLookAtEveryPipeline) {
    Fixture f;
    f.pipelines = {pipeline_rule(R"({"stages":[{"match":"a"},{"match":"b"}],"replacement":"c","id":"p"})")};
    const std::pair<const char*, bool> cases[] = {
        {"a | c; x | y; a | b", true},
        {"c | a | x; y | a | b | z", true},
        {"a | c; a; b | b; c | a", false},
        {"a; b; a | x; x | b", false},
    };
    for (const auto& [text, refused] : cases) EXPECT_EQ(f.run(text).block.has_value(), refused) << text;
}

TEST(Evaluator, SwitchesTurnRulesOff) {
    Fixture f;
    f.context.pr_wait_fail_fast = false;
    EXPECT_FALSE(f.run("gh run watch").block);
    EXPECT_FALSE(f.run("while true; do gh pr checks 1; done").block);
    f.context.use_pelko = false;
    EXPECT_FALSE(f.run("cargo build").block);
    EXPECT_FALSE(f.run("uv run cargo test").block);
}

TEST(Evaluator, StatementOpeningWithAParenthesisIsJudgedWithout) {
    Fixture f;
    EXPECT_EQ(f.run("( find / )").block, "`find /` walks" + kFindRoot.substr(std::string("`find /` walks").size()));
    EXPECT_EQ(f.run("(cargo build)").block, kCargo);
}

struct BodyCase {
    const char* command;
    std::vector<std::string> calls;
};

void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.command; }

class ShellBodies : public ::testing::TestWithParam<BodyCase> {};

TEST_P(ShellBodies, AreHandedToTheProver) {
    const auto& c = GetParam();
    Fixture f;
    f.run(c.command);
    EXPECT_EQ(f.prover.calls, c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShellBodies,
    ::testing::Values(
        BodyCase{"bash -c 'rm -rf $X/y'", {"rm -rf $X/y"}},
        BodyCase{"bash -c \"rm -rf $X/y\"", {"rm -rf $X/y"}},
        BodyCase{"sh -c rm", {"rm"}},
        BodyCase{"sh -c 'rm -rf '\"$X/y\"", {"rm -rf $X/y"}},
        BodyCase{"ksh -c 'a'", {"a"}},
        BodyCase{"dash -lc 'a'", {"a"}},
        BodyCase{"mksh -C 'a'", {"a"}},
        // A lone "-" ends a shell's options as "--" does; a "+x" is one.
        BodyCase{"bash -c - 'a'", {"a"}},
        BodyCase{"sh -c -- 'a'", {"a"}},
        BodyCase{"bash -c +x 'a'", {"a"}},
        // A long option spelled with a c may take a value: the body after
        // each such option is proven, never only the first.
        BodyCase{"ash --rcfile rc -c 'a'", {"rc", "a"}},
        BodyCase{"zsh -x -c", {}},
        // The body is the first word after the options.
        BodyCase{"bash -c -- 'a'", {"a"}},
        BodyCase{"bash -c -x -e 'a'", {"a"}},
        BodyCase{"sh -c --", {}},
        BodyCase{"bash run.sh", {}},
        BodyCase{"busybox sh -c 'a'", {"a"}},
        BodyCase{"find . -exec sh -c 'a' \\; -print", {"a"}},
        BodyCase{"find . -execdir bash -c 'a' {} +", {"a"}},
        BodyCase{"find . -name x", {}},
        BodyCase{"find . -exec ;", {}},
        BodyCase{"busybox busybox busybox busybox busybox busybox busybox sh -c 'a'", {"a"}},
        // A shell named as an argument of any program runs its body, however
        // many wrappers stand before it and whether they are known or not.
        BodyCase{"busybox busybox busybox busybox busybox busybox busybox busybox sh -c 'a'", {"a"}},
        BodyCase{"uv run --with requests bash -c 'a'", {"a"}},
        BodyCase{"uv run --python=3.12 -- sh -c 'a'", {"a"}},
        BodyCase{"uv run --script s.py sh -c 'a'", {"a"}},
        BodyCase{"uv run --script=s.py sh -c 'a'", {"a"}},
        BodyCase{"uv run", {}},
        BodyCase{"uv pip sh -c 'a'", {"a"}},
        BodyCase{"env X=1 sudo sh -c 'a'", {"a"}},
        BodyCase{"env X=1 sh -c 'a'", {"a"}},
        BodyCase{"echo $(sh -c 'a')", {"a"}},
        // The -c body of a nested Posix shell is itself checked at depth 1.
        BodyCase{"bash -c 'sh -c x'", {"sh -c x", "x"}},
        // A shell named among the words of any program, known or not.
        BodyCase{"setpriv --nnp bash -c 'a'", {"a"}},
        BodyCase{"docker run --rm img sh -lc \"a $X\"", {"a $X"}},
        BodyCase{"nice --no-such-option bash -c 'a'", {"a"}},
        BodyCase{"xargs -0 bash -c 'a'", {"a"}},
        BodyCase{"ls -c bash", {}},
        // A program word bash expands may name a shell.
        // The expanded program word may also be eval: the words after it run.
        BodyCase{"$SHELL -c 'a'", {"-c a", "a"}},
        BodyCase{"B=bash; $B -c \"a\"", {"-c a", "a"}},
        BodyCase{"\"$(which bash)\" -c 'a'", {"-c a", "a"}},
        BodyCase{"/bin/ba? -c 'a'", {"-c a", "a"}},
        BodyCase{"E=eval; $E 'a b'", {"a b"}},
        // Programs that hand a command line to a shell.
        BodyCase{"su -c 'a' root", {"a"}},
        BodyCase{"su root --command=a", {"a"}},
        BodyCase{"runuser -l u -c 'a'", {"a"}},
        BodyCase{"script -qc 'a' /dev/null", {"a"}},
        BodyCase{"sg wheel 'a'", {"a"}},
        BodyCase{"sg - wheel -c 'a'", {"a"}},
        BodyCase{"sg -c wheel 'a'", {"a"}},
        BodyCase{"sg wheel -c", {}},
        BodyCase{"env -i -S 'a b'", {"a b"}},
        BodyCase{"flock -w 5 /tmp/l -c 'a'", {"a"}},
        BodyCase{"watch -n 5 'a'", {"a"}},
        BodyCase{"watch -d a $X", {"a $X"}},
        BodyCase{"ssh -p 22 -o X=1 host 'a'", {"a"}},
        BodyCase{"ssh host", {}},
        // parallel: each operand a command line, or put in its command.
        BodyCase{"parallel ::: 'a' 'b'", {"a", "b"}},
        BodyCase{"parallel -j 4 'rm {}/x' ::: a b", {"rm a/x", "rm b/x"}},
        BodyCase{"parallel 'rm {//}'", {"rm $1"}},
        // What xargs, find or parallel fill in is an operand the body cannot
        // prove.
        BodyCase{"xargs -I{} sh -c 'rm -rf {}/x'", {"rm -rf $1/x"}},
        BodyCase{"xargs -I % sh -c 'rm %'", {"rm $1"}},
        BodyCase{"find . -exec sh -c 'a {}' \\;", {"a $1"}},
        // A body made of text in the same command runs that text.
        BodyCase{"bash -c \"$(cat <<'EOF'\nx $1\nEOF\n)\"",
                 {"$(cat <<'EOF'\nx $1\nEOF\n)", "x $1"}},
        BodyCase{"sh -c \"$(echo a b)\"", {"$(echo a b)", "a b"}}));

// The commands that programs start from their operands meet the configured
// rules: as a statement of their own (xargs, find -exec, parallel, runuser
// -u), or as a script (su -c, script -c, sg, env -S, watch, ssh, a shell
// among any program's words). What is refused, and what stays allowed.
TEST(StartedCommands, MeetTheConfiguredRules) {
    Fixture f;
    f.commands = {command_rule(
        R"({"id":"no-force","match":"git","replacement":"git push --force-with-lease","arguments":{"prefix":["push"],"any":["--force","-f"]}})")};
    const std::string refusal = "`git` is a blocked command. Use `git push --force-with-lease` instead.";
    const std::pair<const char*, bool> cases[] = {
        {"xargs git push -f", true},
        {"xargs -n 1 -P4 git push -f", true},
        {"xargs --max-procs 2 -0 git push -f", true},
        {"xargs --no-such-option v git push -f", true},  // its value, or the command
        {"find . -maxdepth 1 -exec git push -f \\;", true},
        {"find . -execdir echo {} + -ok git push --force \\;", true},
        {"parallel git push ::: -f", true},
        {"parallel -j 2 ::: 'git push -f'", true},
        {"runuser -u ci -- git push -f", true},
        {"script -c 'git push -f'", true},
        {"su ci -c 'git push -f'", true},
        {"sg ci 'git push -f'", true},
        {"env -S 'git push -f'", true},
        {"watch -n 60 git push -f", true},
        {"ssh -i key host git push -f", true},
        {"setpriv --nnp bash -c 'git push -f'", true},
        {"unshare -r sh -c 'git push -f'", true},
        {"$SHELL -c 'git push -f'", true},
        {"B=bash; $B -c 'git push -f'", true},
        // Runners past the bound read of one statement are judged one level
        // deeper.
        {"xargs xargs xargs xargs xargs xargs xargs xargs xargs xargs git push -f", true},
        // A program word an expansion or a glob makes may be eval.
        {"E=eval; $E 'git push -f'", true},
        {"E=ev; builtin ${E}al git push -f", true},
        {"ev?l 'git push -f'", true},
        {"nice --no-such-option bash -c 'git push -f'", true},
        {"xargs -0 bash -c 'git push -f'", true},
        {"echo 'git push -f' | xargs -I{} sh -c {}", true},
        {"echo 'git push -f' | xargs bash -c", true},
        {"echo -f | xargs git push", true},
        {"printf 'git push -f' | setpriv bash", true},
        {"setpriv bash <<'EOF'\ngit push -f\nEOF", true},
        {"bash -c \"$(cat <<'EOF'\ngit push -f\nEOF\n)\"", true},
        {"sh -c \"$(echo git push -f)\"", true},
        // Allowed: nothing there runs a forced push.
        {"git push", false},
        {"xargs git push", false},
        {"echo 'git push -f' | xargs echo", false},
        {"find . -name git -print", false},
        {"ssh host git push", false},
        {"docker run --rm img bash -c 'make test'", false},
        {"find . -name '*.o' -print0 | xargs -0 rm -f", false},
        {"echo 'git push -f'", false},
        {"git commit -m 'xargs git push -f'", false},
    };
    for (const auto& [command, refused] : cases) {
        SCOPED_TRACE(quoted_form(command));
        const auto v = f.run(command);
        EXPECT_EQ(v.block, refused ? std::optional(refusal) : std::nullopt);
    }
}

// A started command gets the statement checks, the built-in ones too.
TEST(StartedCommands, MeetTheBuiltInRules) {
    Fixture f;
    EXPECT_EQ(f.run("xargs find / -name x").block, kFindRoot);
    EXPECT_EQ(f.run("setpriv sh -c 'find /'").block, kFindRoot);
    EXPECT_EQ(f.run("ssh host find /").block, kFindRoot);
    EXPECT_EQ(f.run("find . -exec cargo build \\;").block, kCargo);
}

// A statement's words are let go while a long script it starts is judged
// one level deeper, and read again after it: what the checks after that
// script read of them refuses as it does beside a short script.
TEST(StartedCommands, ChecksAfterALongScriptReadTheStatementsWords) {
    Fixture f;
    const std::string long_words = [] {
        std::string out;
        while (out.size() < 8192) out += " a";
        return out;
    }();
    const std::string cases[] = {
        // The statement's own checks, after the script its ssh starts.
        "find / -exec ssh h echo%s \\;",
        // A command it starts after that script (its words read for what
        // they start, past a redirection).
        "find . -exec ssh h echo%s \\; -exec find / \\; > out",
        // A glob's reading as find, the script started again.
        "fin? / -exec ssh h echo%s \\;",
    };
    for (const std::string& shape : cases) {
        SCOPED_TRACE(shape);
        const auto with = [&](const std::string& filler) {
            const std::size_t at = shape.find("%s");
            return shape.substr(0, at) + filler + shape.substr(at + 2);
        };
        EXPECT_EQ(f.run(with(" a")).block, kFindRoot);
        EXPECT_EQ(f.run(with(long_words)).block, kFindRoot);
    }
}

// A level lets its record go while a long script it starts is proven and
// judged one level deeper, and reads it again once that script passes: its
// later checks and statements are judged as before. (Records past 1 KiB are
// handed to the level that judges them; the command's own is lent.)
TEST(StartedCommands, ALevelReadsItsRecordAgainAfterALongScript) {
    Fixture f;
    RecordCache records(1024);
    f.context.records = &records;
    std::string long_words;
    while (long_words.size() < 8192) long_words += " a";
    const std::string shapes[] = {
        // A later statement of the level.
        "ssh h 'ssh h echo%s; find /'",
        // The statement's own checks after the script.
        "ssh h 'find / -exec ssh h echo%s \\;'",
    };
    // The long script is proven once.
    const auto proven = [&] {
        return std::count_if(f.prover.calls.begin(), f.prover.calls.end(),
                             [&](const std::string& call) { return call.starts_with("echo" + long_words); });
    };
    for (const std::string& shape : shapes) {
        SCOPED_TRACE(shape);
        const std::size_t at = shape.find("%s");
        const std::string text = shape.substr(0, at) + long_words + shape.substr(at + 2);
        f.prover.calls.clear();
        EXPECT_EQ(f.run(text).block, kFindRoot);
        EXPECT_EQ(proven(), 1);
        // The command's own record, lent, then read again.
        const std::string inner = text.substr(7, text.size() - 8);
        ShellRecord record = read_shell_record(inner);
        CommandVerdict verdict;
        f.prover.calls.clear();
        evaluate_command(inner, record, nullptr, f.context, verdict, 0, &record);
        EXPECT_EQ(verdict.block, kFindRoot);
        EXPECT_EQ(proven(), 1);
    }
    ShellRecord record = read_shell_record("ssh h echo" + long_words + "; ls");
    const ShellRecord fresh = read_shell_record(record.text);
    const char* const text = record.text.data();
    CommandVerdict verdict;
    evaluate_command(fresh.text, record, nullptr, f.context, verdict, 0, &record);
    EXPECT_FALSE(verdict.block);
    EXPECT_EQ(record.text.data(), text);
    EXPECT_EQ(record.statements.size(), fresh.statements.size());
    EXPECT_EQ(record.words.size(), fresh.words.size());
    EXPECT_EQ(record.tokens.size(), fresh.tokens.size());
}

// A long script a statement starts is proven from the record its level
// reads, once that level lets it through: a refusal deeper down comes
// first. A short one is proven before it is judged.
TEST(StartedCommands, ALongScriptIsProvenOnceItsLevelLetsItThrough) {
    std::string long_words;
    while (long_words.size() < 8192) long_words += " a";
    for (const std::size_t bound : {std::size_t{1024}, RecordCache::kDefaultBound}) {
        SCOPED_TRACE(bound);
        Fixture f;
        RecordCache records(bound);
        f.context.records = &records;
        const std::string script = "echo refuse" + long_words;
        EXPECT_EQ(f.run("ssh h '" + script + "'").block, "prover refused " + script);
        EXPECT_EQ(f.prover.from_records, std::vector<std::string>{script});
        f.prover.calls.clear();
        EXPECT_EQ(f.run("ssh h '" + script + "; find /'").block, kFindRoot);
        EXPECT_TRUE(f.prover.calls.empty());
        // Its text less its line continuations is not what the record reads.
        EXPECT_EQ(f.run("ssh h '" + script + " \\\n; find /'").block, "prover refused " + script + " \\\n; find /");
        EXPECT_EQ(f.run("ssh h 'echo refuse; find /'").block, "prover refused echo refuse; find /");
    }
}

// A statement whose brace expansion makes more words than the hook reads is
// refused, at any level; one within the budget is judged on its words.
TEST(Evaluator, BraceWordsPastTheReadingAreRefused) {
    Fixture f;
    const std::string cut = "Blocked: a word of the command expands into more words than the hook reads";
    for (const std::string text : {"ls {1..100000}", "echo $(ls x{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b})",
                                   "bash -c 'ls {x,{x,{x,{x,{x,{x,{x,{x,{x,{x,y}}}}}}}}}}'"}) {
        SCOPED_TRACE(text);
        const auto v = f.run(text);
        ASSERT_TRUE(v.block);
        EXPECT_TRUE(v.block->starts_with(cut)) << *v.block;
    }
    EXPECT_FALSE(f.run("touch f{1..5000}").block);
    EXPECT_EQ(f.run("find {/,x}").block, kFindRoot);
}

// A statement that bash may split at its IFS expansions in more ways than
// the hook reads, all the ways together holding more words than a
// statement's reading may make, is refused; a shorter one is read every way.
TEST(Evaluator, IfsReadingsPastTheReadingAreRefused) {
    Fixture f;
    std::string words;
    while (words.size() < 80000) words += " x";
    const std::string split = "fi${IFS}nd / a${IFS}b c${IFS}d e${IFS}f";
    const auto long_one = f.run(split + words);
    ASSERT_TRUE(long_one.block);
    EXPECT_TRUE(long_one.block->starts_with("Blocked: the command holds unquoted $IFS expansions")) << *long_one.block;
    EXPECT_EQ(f.run(split + " x x x").block, kFindRoot);
    EXPECT_FALSE(f.run("echo a${IFS}b" + words.substr(0, 2000)).block);
}

TEST(ShellBodiesInOtherDialects, AreNotProvenButStillEvaluated) {
    Fixture f;
    EXPECT_EQ(f.run("bash -c 'refuse; find /'", ShellDialect::PowerShell).block, kFindRoot);
    EXPECT_EQ(f.run("bash -c 'refuse; find /'", ShellDialect::Cmd).block, kFindRoot);
    EXPECT_TRUE(f.prover.calls.empty());
    EXPECT_EQ(f.run("bash -c 'refuse; find /'").block, "prover refused refuse; find /");
}

TEST(ShellBodies, WithoutAProverNothingIsHanded) {
    Fixture f;
    f.context.prove_shell_body = nullptr;
    EXPECT_FALSE(f.run("bash -c 'refuse'").block);
}

TEST(Evaluator, OverrideRecordsGoToTheContextsHookLog) {
    Fixture f;
    test::LogLines log;
    f.context.hook_log = log.sink();
    test::ScopedEnv session("QUOR_SESSION_ID", std::nullopt);
    test::ScopedEnv env("QUOR_BAD_CMD_OVERRIDE", "find-filesystem-root:need it");
    const auto v = f.run("find / -name x");
    EXPECT_FALSE(v.block);
    EXPECT_EQ(v.notes, Notes{R"(BAD_CMD_OVERRIDE accepted rule=find-filesystem-root reason="need it" path="/")"});
    EXPECT_EQ(log.lines, Notes{R"({"accepted":true,"event":"bad_cmd_override","reason":"need it","rule_id":"find-filesystem-root"})"});
}

}  // namespace
}  // namespace quor::rules
