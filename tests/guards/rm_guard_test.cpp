// The guard around the evaluator: truncating writes, heredoc bodies fed to
// interpreters and the whole-command proof with its notes.

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "base/text.hpp"
#include "guards/removal_operands.hpp"
#include "guards/rm_guard.hpp"
#include "rules/rule_parse.hpp"
#include "rules/support.hpp"

namespace quor::guards {
namespace {

using Targets = std::vector<TruncationTarget>;

rules::CommandVerdict guard(std::string_view command, rules::ShellDialect dialect = rules::ShellDialect::Posix,
                            bool shell_tool = true) {
    GuardInputs in;
    in.command = command;
    in.cwd = "/tmp";
    in.dialect = dialect;
    in.is_shell_tool = shell_tool;
    return evaluate_command_with_rm_guard(in);
}

std::string truncation_text(std::string_view target) {
    return "Blocked unsafe truncating write: the target " + quoted_form(target) +
           " begins with a path variable that could not be proven to contain one nonempty literal path, so this "
           "write could truncate or clobber a file under a filesystem root. Retry using a validated literal path "
           "directly.";
}

const std::string kUnprovableSlash =
    format_generic_block_message("a removal operand starts with an unprovable expansion followed by a slash");
const std::string kControlFlow = format_generic_block_message("control flow prevents proving one value on every path");
const std::string kSharedPipeline =
    format_generic_block_message("a removal shares a pipeline with a `$VAR/` path that could not be proven safe");

Targets redirections_of(std::string_view command) { return redirection_targets(GuardText(command)); }
Targets dd_and_truncate_of(std::string_view command) { return dd_and_truncate_targets(GuardText(command)); }

TEST(RedirectionTargets, Forms) {
    EXPECT_EQ(redirections_of("echo hi > $OUT/log.txt"), (Targets{{"$OUT/log.txt", 8}}));
    EXPECT_EQ(redirections_of("echo hi >> $OUT/x"), Targets{});
    EXPECT_EQ(redirections_of("cmd 2>&1 >&2"), Targets{});
    EXPECT_EQ(redirections_of("a >| $OUT/x"), (Targets{{"$OUT/x", 2}}));
    EXPECT_EQ(redirections_of("a &> $OUT/x"), (Targets{{"$OUT/x", 3}}));
    EXPECT_EQ(redirections_of("echo '>' x"), Targets{});
    EXPECT_EQ(redirections_of("echo >a>b"), (Targets{{"a", 5}, {"b", 7}}));
    EXPECT_EQ(redirections_of("echo > \"$OUT/f\" x"), (Targets{{"\"$OUT/f\"", 5}}));
    EXPECT_EQ(redirections_of("echo > a\\ b;c"), (Targets{{"a\\ b", 5}}));
    EXPECT_EQ(redirections_of("echo >"), Targets{});
    // Opened for reading and writing, the file is not truncated.
    EXPECT_EQ(redirections_of("cat <>$OUT/x"), Targets{});
    EXPECT_EQ(redirections_of("echo $(echo x > $OUT/x)"), (Targets{{"$OUT/x", 14}}));
    EXPECT_EQ(redirections_of("echo > ;"), Targets{});
    // Comments and $'...' strings are read as the shell reads them.
    EXPECT_EQ(redirections_of("# it's done\necho x > $D/etc/passwd"), (Targets{{"$D/etc/passwd", 19}}));
    EXPECT_EQ(redirections_of("echo x # > $D/y"), Targets{});
    EXPECT_EQ(redirections_of("echo $'it\\'s' > $D/y"), (Targets{{"$D/y", 14}}));
    EXPECT_EQ(redirections_of("echo a#b > $D/y"), (Targets{{"$D/y", 9}}));
    // A "#" that goes on with a word starts no comment, as in bash.
    EXPECT_EQ(redirections_of("echo \"$(echo a )\"#> $D/x"), (Targets{{"$D/x", 18}}));
    EXPECT_EQ(redirections_of("echo $(echo b)#> $D/x"), (Targets{{"$D/x", 15}}));
    EXPECT_EQ(redirections_of("echo \\ #> $D/x"), (Targets{{"$D/x", 8}}));
    // "$$" is a parameter, so the quote after it is a single quote.
    EXPECT_EQ(redirections_of("echo $$'\\' > $D/x #'"), (Targets{{"$D/x", 11}}));
}

TEST(DdAndTruncateTargets, Words) {
    EXPECT_EQ(dd_and_truncate_of("dd if=/dev/zero of=$IMG/disk.img"), (Targets{{"$IMG/disk.img", 0}}));
    EXPECT_EQ(dd_and_truncate_of("dd of= if=x"), Targets{});
    EXPECT_EQ(dd_and_truncate_of("ls; truncate -s 0 $LOG/app.log"), (Targets{{"$LOG/app.log", 4}}));
    EXPECT_EQ(dd_and_truncate_of("truncate --size=0 $LOG/a"), (Targets{{"$LOG/a", 0}}));
    EXPECT_EQ(dd_and_truncate_of("truncate -r ref --reference r2 a b"), (Targets{{"a", 0}, {"b", 0}}));
    // A subshell's write happens in the subshell.
    EXPECT_EQ(dd_and_truncate_of("( dd of=\"$X/y\" )"), (Targets{{"$X/y", 2}}));
    EXPECT_EQ(dd_and_truncate_of("x=$(truncate -s0 $L/a); dd of=$X/y"), (Targets{{"$L/a", 4}, {"$X/y", 24}}));
}

TEST(TruncationCandidate, Shapes) {
    EXPECT_TRUE(is_truncation_candidate("$OUT/f"));
    EXPECT_TRUE(is_truncation_candidate("${OUT}/f"));
    EXPECT_TRUE(is_truncation_candidate("${OUT:-/tmp}/f"));
    EXPECT_TRUE(is_truncation_candidate("\"$OUT/f\""));
    EXPECT_FALSE(is_truncation_candidate("$OUT"));
    EXPECT_FALSE(is_truncation_candidate("$OUT.txt"));
    EXPECT_FALSE(is_truncation_candidate("$/x"));
    EXPECT_FALSE(is_truncation_candidate("x$OUT/f"));
}

struct GuardCase {
    std::string command;
    std::optional<std::string> block;
    std::optional<std::string> rewritten;
    std::string note;
};

void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.command; }

class Guard : public ::testing::TestWithParam<GuardCase> {};

TEST_P(Guard, Verdict) {
    const auto& c = GetParam();
    const auto v = guard(c.command);
    EXPECT_EQ(v.block, c.block) << c.command;
    EXPECT_EQ(v.rewritten, c.rewritten) << c.command;
    EXPECT_EQ(v.notes, std::vector<std::string>{c.note}) << c.command;
}

const std::string kHeredocDenied = "rm_variable_resolution=heredoc_body_denied";
const std::string kTruncationDenied = "rm_variable_resolution=truncation_denied";

INSTANTIATE_TEST_SUITE_P(
    Cases, Guard,
    ::testing::Values(
        GuardCase{"echo hi > $OUT/log.txt", truncation_text("$OUT/log.txt"), std::nullopt, kTruncationDenied},
        GuardCase{"OUT=/srv/app/run; echo hi > $OUT/log.txt", std::nullopt, std::nullopt,
                  "rm_variable_resolution=unchanged"},
        GuardCase{"a=1; b=2; ls > $D/x", truncation_text("$D/x"), std::nullopt, kTruncationDenied},
        GuardCase{"ls > \"$OUT/f\"", truncation_text("\"$OUT/f\""), std::nullopt, kTruncationDenied},
        GuardCase{"ls > ${OUT:-/tmp}/f", truncation_text("${OUT:-/tmp}/f"), std::nullopt, kTruncationDenied},
        GuardCase{"ls >> $OUT/f", std::nullopt, std::nullopt, "rm_variable_resolution=unchanged"},
        GuardCase{"ls > $OUT.txt", std::nullopt, std::nullopt, "rm_variable_resolution=unchanged"},
        GuardCase{"dd if=/dev/zero of=$IMG/disk.img", truncation_text("$IMG/disk.img"), std::nullopt,
                  kTruncationDenied},
        GuardCase{"truncate -s 0 $LOG/app.log", truncation_text("$LOG/app.log"), std::nullopt, kTruncationDenied},
        // Redirection targets come first.
        GuardCase{"truncate -s 0 $A/x > $B/y", truncation_text("$B/y"), std::nullopt, kTruncationDenied},
        GuardCase{"ls > $A/x > $B/y", truncation_text("$A/x"), std::nullopt, kTruncationDenied},
        // Only assignments that certainly run before the write, in this shell.
        GuardCase{"echo x > $D/etc/passwd; D=/tmp/s", truncation_text("$D/etc/passwd"), std::nullopt,
                  kTruncationDenied},
        GuardCase{"false || D=/tmp/s; : > $D/x", truncation_text("$D/x"), std::nullopt, kTruncationDenied},
        GuardCase{"D=/tmp/s | true; : > $D/x", truncation_text("$D/x"), std::nullopt, kTruncationDenied},
        GuardCase{"D=/tmp/s; : > $D/x", std::nullopt, std::nullopt, "rm_variable_resolution=unchanged"},
        GuardCase{"D=/tmp/s && : > $D/x", std::nullopt, std::nullopt, "rm_variable_resolution=unchanged"},
        GuardCase{"# it's done\necho x > $D/etc/passwd", truncation_text("$D/etc/passwd"), std::nullopt,
                  kTruncationDenied},
        // Heredoc bodies fed to interpreters.
        GuardCase{"bash <<'EOF'\nrm -rf $X/y\nEOF", kUnprovableSlash, std::nullopt, kHeredocDenied},
        GuardCase{"cat <<'EOF' | sh\nrm -rf $X/y\nEOF", kUnprovableSlash, std::nullopt, kHeredocDenied},
        GuardCase{"cat <<'EOF' > notes.txt\nrm -rf $X/y\nEOF", std::nullopt, std::nullopt,
                  "rm_variable_resolution=unchanged"},
        GuardCase{"busybox sh <<'EOF'\nrm -rf $X/y\nEOF", kUnprovableSlash, std::nullopt, kHeredocDenied},
        GuardCase{"busybox cat <<'EOF'\nrm -rf $X/y\nEOF", std::nullopt, std::nullopt,
                  "rm_variable_resolution=unchanged"},
        GuardCase{"python3 <<'EOF'\nrm -rf $X/y\nEOF\necho ok", kUnprovableSlash, std::nullopt, kHeredocDenied},
        GuardCase{"bash <<-'EOF'\nrm -rf $X/y\n\tEOF\r", kUnprovableSlash, std::nullopt, kHeredocDenied},
        GuardCase{"bash <<'EOF'\necho\nrm -rf $X/y", kUnprovableSlash, std::nullopt, kHeredocDenied},
        GuardCase{"bash <<'EOF'\nX=/srv/app/build\nrm -rf $X/*\nEOF", std::nullopt, std::nullopt,
                  "rm_variable_resolution=unchanged"},
        // Unquoted: the outer shell expands $X before bash reads the body.
        GuardCase{"bash <<EOF\nX=/srv/app/build\nrm -rf $X/*\nEOF", kUnprovableSlash, std::nullopt, kHeredocDenied},
        GuardCase{"bash <<EOF\nrm -rf \\$X/*\nEOF", kUnprovableSlash, std::nullopt, kHeredocDenied},
        GuardCase{"bash <<'EOF'\nX=/srv/a &\nrm -rf $X/*\nEOF", kUnprovableSlash, std::nullopt, kHeredocDenied},
        // The whole command.
        GuardCase{"OUT=/srv/app/build; rm -rf $OUT/cache", std::nullopt,
                  "OUT=/srv/app/build; rm -rf '/srv/app/build'/cache", "rm_variable_resolution=rewritten"},
        GuardCase{"rm -rf $OUT/cache", kUnprovableSlash, std::nullopt, "rm_variable_resolution=denied"},
        GuardCase{"git status", std::nullopt, std::nullopt, "rm_variable_resolution=unchanged"},
        GuardCase{"# don't worry\nrm -rf $X/*", kUnprovableSlash, std::nullopt, "rm_variable_resolution=denied"},
        // An assignment after the removal proves nothing, whatever the
        // variable's name or the words before it.
        GuardCase{"if true; then rm -rf $DIR/; fi; DIR=/tmp/a/b", kControlFlow, std::nullopt,
                  "rm_variable_resolution=denied"},
        GuardCase{"if true; then rm -rf 'a' $D/; fi; D=/tmp/a/b", kControlFlow, std::nullopt,
                  "rm_variable_resolution=denied"},
        GuardCase{"cat $D/ | xargs rm -rf; D=/tmp/a/b", kSharedPipeline, std::nullopt,
                  "rm_variable_resolution=denied"},
        // What echo pipes into xargs is judged as the operands of its removal
        // before the statements are proven.
        GuardCase{"echo $D/ | xargs rm -rf; D=/tmp/a/b", kUnprovableSlash, std::nullopt, kHeredocDenied}));

TEST(Guard, DialectsOtherThanPosixApplyOnlyForShellTools) {
    EXPECT_EQ(guard("rm -rf $X/y", rules::ShellDialect::PowerShell, true).block, kUnprovableSlash);
    const auto v = guard("rm -rf $X/y", rules::ShellDialect::PowerShell, false);
    EXPECT_FALSE(v.block);
    EXPECT_TRUE(v.notes.empty());
}

TEST(ProveShellBody, AsItRuns) {
    EXPECT_EQ(prove_shell_body("X=/srv/a; rm -rf $X/b", false), std::nullopt);
    EXPECT_EQ(prove_shell_body("X=/srv/a; rm -rf $X/b", true), kUnprovableSlash);
    EXPECT_EQ(prove_shell_body("rm -rf /tmp/x", true), std::nullopt);
}

// Cases that need the real evaluator on both sides of the guard.

const std::string kFindRoot =
    "`find /` walks the entire filesystem: it does not terminate, and on Windows/MSYS it leaks handles until no "
    "process on the host can start (quor#589). Scope the search to a real directory, or use the Glob/Grep tools. "
    "Note `-maxdepth` does not make this safe. To do it anyway, set "
    "QUOR_BAD_CMD_OVERRIDE=\"find-filesystem-root:<your reason for needing the raw command>\" for this tool call "
    "and re-run the exact same command unchanged.";

TEST(GuardWithEvaluator, EvaluatorRefusalLeavesNoNote) {
    // Each of these would also meet a guard of its own.
    const char* commands[] = {"find /; rm -rf $X/y", "find / > $OUT/x", "find /; bash <<'EOF'\nrm -rf $X/y\nEOF",
                              "OUT=/srv/app; rm -rf $OUT/c; find /"};
    for (const char* command : commands) {
        const auto v = guard(command);
        EXPECT_EQ(v.block, kFindRoot) << command;
        EXPECT_TRUE(v.notes.empty()) << command;
        EXPECT_EQ(v.rewritten, std::nullopt) << command;
    }
}

TEST(GuardWithEvaluator, SecondEvaluationRefusesTheRewrite) {
    // A configured rule that only the literal path of the rewrite meets.
    auto rule = rules::parse_bad_command_entry(
        Json::parse(R"({"match":"rm","replacement":"trash","id":"srv","arguments":{"any":["/srv/*"]}})"), 0);
    ASSERT_TRUE(rule);
    const std::vector<rules::BadCommandRule> rules = {*rule};
    GuardInputs in;
    in.command = "OUT=/srv/app/build; rm -rf $OUT/cache";
    in.cwd = "/tmp";
    in.bad_commands = &rules;
    const auto v = evaluate_command_with_rm_guard(in);
    EXPECT_EQ(v.block, "`rm` is a blocked command. Use `trash` instead.");
    EXPECT_EQ(v.rewritten, std::nullopt);
    EXPECT_EQ(v.notes, std::vector<std::string>{"rm_variable_resolution=rewritten"});
    ASSERT_TRUE(v.rule_hit);
    EXPECT_EQ(v.rule_hit->rule_id, "srv");

    // The canary meets the literal the rewrite writes out.
    const auto c = guard("D=/srv/bad\\ cmd; rm -rf \"$D\"/x");
    EXPECT_EQ(c.block, "command contains \"bad cmd\". Full command: 'D=/srv/bad\\\\ cmd; rm -rf \"/srv/bad cmd\"/x'");
    EXPECT_EQ(c.rewritten, std::nullopt);
    EXPECT_EQ(c.notes, std::vector<std::string>{"rm_variable_resolution=rewritten"});
}

TEST(GuardWithEvaluator, RewriteCarriesOnlyTheSecondEvaluationsResults) {
    test::TempDir tree;
    tree.file("proj/pyproject.toml");
    tree.file("proj/Cargo.toml");
    const std::string root = std::filesystem::canonical(tree.path() / "proj").string();
    GuardInputs in;
    in.command = "OUT=/srv/app/build; rm -rf $OUT/cache; uv run pytest; git worktree add ../wt";
    in.cwd = tree.path() / "proj";
    in.uv_rust_allow_all = true;
    const auto v = evaluate_command_with_rm_guard(in);
    EXPECT_EQ(v.block, std::nullopt);
    EXPECT_EQ(v.rewritten, "OUT=/srv/app/build; rm -rf '/srv/app/build'/cache; uv run pytest; git worktree add ../wt");
    // One warning, one bypass note and one capture: the first evaluation's are gone.
    EXPECT_EQ(v.warnings.size(), 1u);
    EXPECT_EQ(v.notes, (std::vector<std::string>{"QUOR_UV_RUST_ALLOW_ALL=1 bypassed hybrid block at " + root,
                                                 "rm_variable_resolution=rewritten"}));
    EXPECT_EQ(v.captures.size(), 1u);
}

TEST(GuardWithEvaluator, ScriptsFedToShellsAreReadFromTheTextEachCheckReads) {
    // The rules read the command with its line continuations removed, the
    // guards as written; each finds the scripts fed to shells in its own text.
    auto rule = rules::parse_bad_command_entry(Json::parse(R"({"match":"telnet","replacement":"ssh"})"), 0);
    ASSERT_TRUE(rule);
    const std::vector<rules::BadCommandRule> rules = {*rule};
    const std::string kTelnet = "`telnet` is a blocked command. Use `ssh` instead.";
    const std::string kHeredoc = format_generic_block_message(
        "a removal operand starts with an unprovable expansion followed by a slash");
    struct Case {
        const char* command;
        std::optional<std::string> block;
    };
    const Case cases[] = {
        {"bash <<E\ntelnet host\nE", kTelnet},
        {"ba\\\nsh <<E\ntelnet host\nE", kTelnet},
        {"bash \\\n<<E\ntelnet host\nE", kTelnet},
        {"cat <<E\ntelnet host\nE", std::nullopt},
        // Under a quoted delimiter a backslash-newline stays in the body: the
        // body ends at the first terminator and telnet runs after it.
        {"bash <<'E'\nx\\\nE\ntelnet\nE", kTelnet},
        {"bash <<'E'\nrm -rf $X/y\nE", kHeredoc},
        {"echo 'rm -rf $X/y' | bash", kHeredoc},
        {"X=/srv/a; rm -rf $X/y; bash <<'E'\ntelnet\nE", kTelnet},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        GuardInputs in;
        in.command = c.command;
        in.cwd = "/tmp";
        in.bad_commands = &rules;
        const auto v = evaluate_command_with_rm_guard(in);
        EXPECT_EQ(v.block, c.block);
    }
}

TEST(GuardWithEvaluator, ShellBodiesAreProvenAsTheyRun) {
    struct Case {
        const char* command;
        std::optional<std::string> block;
        std::vector<std::string> notes;
    };
    const std::string wrapped =
        format_generic_block_message("a nested or wrapped removal command cannot be proven safely");
    const Case cases[] = {
        // Single-quoted: the body's own assignment proves it; the whole-command
        // proof then refuses the wrapped removal.
        {"bash -c 'X=/srv/a; rm -rf $X/b'", wrapped, {"rm_variable_resolution=denied"}},
        {"dash -c 'X=/srv/a; rm -rf $X/b'", wrapped, {"rm_variable_resolution=denied"}},
        // Double-quoted: the outer shell expands $X before the body runs.
        {"bash -c \"X=/srv/a; rm -rf $X/b\"", kUnprovableSlash, {}},
        {"dash -c \"X=/srv/a; rm -rf $X/b\"", kUnprovableSlash, {}},
        {"busybox sh -c 'rm -rf $X/b'", kUnprovableSlash, {}},
        {"find . -exec sh -c 'rm -rf $X/b' \\;", kUnprovableSlash, {}},
        {"dash -c 'X=/srv/a & rm -rf $X/b'", kUnprovableSlash, {}},
    };
    for (const auto& c : cases) {
        const auto v = guard(c.command);
        EXPECT_EQ(v.block, c.block) << c.command;
        EXPECT_EQ(v.notes, c.notes) << c.command;
    }
}

}  // namespace
}  // namespace quor::guards
