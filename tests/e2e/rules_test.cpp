// The built-in rules of the command evaluator through the real binary:
// refusal texts, warnings on standard error, notes and override records in
// the hook log, with real project folders and real git repositories.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "e2e/harness.hpp"

namespace quor::e2e {
namespace {

using Log = std::vector<std::string>;
namespace fs = std::filesystem;

// Builds the hook's standard input as compact JSON holding tool_name, tool_input.command and cwd.
// Callers pass this same string to expect_refused, so the byte count it expects in the first log
// line matches what was actually sent. cwd defaults to /tmp, which every Refused case also names
// as the expected cwd.
std::string payload(const std::string& command, const fs::path& cwd = "/tmp", const std::string& tool = "Bash") {
    nlohmann::json p = {{"tool_name", tool}, {"tool_input", {{"command", command}}}, {"cwd", cwd.string()}};
    return p.dump();
}

// The second hook-log line the tests expect. Tool name and cwd are JSON-encoded, so their quotes
// and backslashes come out escaped; the command goes through the harness's quoted_form instead.
// For example, "Bash" and "/tmp" give tool_name="Bash" cwd="/tmp" command=… followed by the quoted
// command.
std::string tool_line(const std::string& command, const fs::path& cwd = "/tmp", const std::string& tool = "Bash") {
    return "tool_name=" + nlohmann::json(tool).dump() + " cwd=" + nlohmann::json(cwd.string()).dump() +
           " command=" + quoted_form(command);
}

// The prefix each refusal carries, both on standard error and after "BLOCKED: " in the log. The
// tool name is put between double quotes without any escaping, so only plain names such as Bash
// suit it.
std::string refusing(const std::string& reason, const std::string& tool = "Bash") {
    return "[block-bad-cmd hook] refusing to run \"" + tool + "\": " + reason;
}

// The first log line: the payload's length in bytes, counted by std::string::size. A multi-byte
// UTF-8 character therefore adds one per byte, so a payload holding a two-byte character counts
// two for it.
std::string raw_bytes(const std::string& p) { return "raw_stdin_bytes=" + std::to_string(p.size()); }

// Expects a refusal with exactly these hook-log messages between the tool
// line and the BLOCKED line.
void expect_refused(const HookResult& r, const std::string& p, const std::string& command, const fs::path& cwd,
                    const std::string& reason, const Log& between = {}, const std::string& err_before = "") {
    // Exit status 2 is a refusal. Each check streams the command into its failure message, so a
    // failing case of a parameterised suite or a loop names itself.
    EXPECT_EQ(r.status, 2) << command;
    EXPECT_EQ(r.out, deny_line(reason)) << command;
    // err_before holds what the hook writes before the refusal, such as the bypass warning, which
    // must come first on standard error.
    EXPECT_EQ(r.err, err_before + refusing(reason) + "\n") << command;
    // The whole log is compared, so any extra, missing or reordered line fails. The between lines
    // are spliced in after the two fixed opening lines and before the BLOCKED line.
    Log log = {raw_bytes(p), tool_line(command, cwd)};
    log.insert(log.end(), between.begin(), between.end());
    log.push_back("BLOCKED: " + refusing(reason));
    EXPECT_EQ(r.log, log) << command;
}

// One text for every watch-style command: gh pr checks --watch, gh pr merge --auto=…, and gh run
// watch even behind a qel wrapper.
const std::string kWatch =
    "GitHub CLI watch commands wait locally and do not cancel the remaining matrix on first required failure. Use "
    "`quor tool run github/pr_merge_watch.py <PR>` instead.";
// For while and until loops whose body or condition queries pull-request or run status. A for loop
// over a fixed list stays allowed, as the Allowed test shows.
const std::string kPolling =
    "Hand-written PR polling loops can wait for the entire matrix after a required check is already red. Use `quor "
    "tool run github/pr_merge_watch.py <PR>` instead.";

std::string find_text(const std::string& word) {
    return "`find " + word +
           "` walks the entire filesystem: it does not terminate, and on Windows/MSYS it leaks handles until no "
           "process on the host can start (quor#589). Scope the search to a real directory, or use the Glob/Grep "
           "tools. Note `-maxdepth` does not make this safe. To do it anyway, set "
           "QUOR_BAD_CMD_OVERRIDE=\"find-filesystem-root:<your reason for needing the raw command>\" for this tool "
           "call and re-run the exact same command unchanged.";
}

// key is the program as the rule reports it, lower case and without directory or extension.
// /home/me/.cargo/bin/RUSTC.EXE yields rustc, and the wrapped cargo inside bash -lc yields cargo.
std::string bare(const std::string& key) {
    return "Use `pelko " + key + " ...` instead of bare `" + key +
           "`. pelko resolves the pinned rustup-managed toolchain and avoids GNU/Chocolatey shims.";
}

// Wraps one specific cause inside the rm-variable refusal text; kUnprovableSlash is the only cause
// used in these tests.
std::string generic(const std::string& reason) {
    return "Blocked unsafe removal: a path variable could not be proven to contain one nonempty literal path. " +
           reason + ". Retry using the validated literal path directly.";
}

const std::string kUnprovableSlash = generic("a removal operand starts with an unprovable expansion followed by a slash");

// name becomes each test's suffix through the lambda closing INSTANTIATE_TEST_SUITE_P, so it must
// be unique and made only of letters, digits and underscores.
struct RefusalCase {
    const char* name;
    std::string command;
    std::string reason;
};

class Refused : public ::testing::TestWithParam<RefusalCase> {};

// Each case gets a fresh HookHome, so no log or settings carry over from another case. The between
// list is left empty, meaning no note may appear between the tool line and BLOCKED.
TEST_P(Refused, WithTheRulesText) {
    const auto& c = GetParam();
    HookHome home;
    const std::string p = payload(c.command);
    expect_refused(home.run(p), p, c.command, "/tmp", c.reason);
}

// The canary matches "bad cmd" regardless of case, so BAD CMD is caught. The quoted command in its
// text escapes single quotes as \' and newlines as \n, as the heredoc case shows.
INSTANTIATE_TEST_SUITE_P(
    BuiltIn, Refused,
    ::testing::Values(
        RefusalCase{"Canary", "echo BAD CMD", "command contains \"bad cmd\". Full command: 'echo BAD CMD'"},
        RefusalCase{"CanaryInHeredoc", "cat <<'EOF'\nthe bad cmd\nEOF",
                    "command contains \"bad cmd\". Full command: 'cat <<\\'EOF\\'\\nthe bad cmd\\nEOF'"},
        RefusalCase{"PrChecksWatch", "gh pr checks 42 --watch", kWatch},
        RefusalCase{"PrMergeAuto", "gh -R org/repo pr merge 42 --auto=squash", kWatch},
        RefusalCase{"RunWatch", "qel gh run watch 7", kWatch},
        RefusalCase{"PollingLoop", "while true; do gh pr checks 42; sleep 30; done", kPolling},
        // The separator right after "list" ends the word, as it does for the shell.
        RefusalCase{"PollingLoopSeparatorAttached", "while true; do gh run list; sleep 5; done", kPolling},
        RefusalCase{"PollingLoopSubstitution", "until [ \"$(gh run view 7 --json status)\" = done ]; do sleep 5; done",
                    kPolling},
        RefusalCase{"FindRoot", "find / -name '*.log' -maxdepth 2", find_text("/")},
        RefusalCase{"FindDriveRoot", "find -L 'C:\\' -type f", find_text("C:\\")},  // the word as argv holds it
        RefusalCase{"FindSecondStartPath", "find . /.. -name x", find_text("/..")},
        RefusalCase{"FindInSubstitution", "echo $(find / -name x)", find_text("/")},
        // bash reads each "#" here as part of a word, so no comment hides the find.
        RefusalCase{"FindAfterEscapedBlankAndHash", "echo \\ #; find /", find_text("/")},
        RefusalCase{"FindAfterSubstitutionAndHash", "echo $(echo b)#; find /", find_text("/")},
        RefusalCase{"FindAfterArithmeticAndHash", "echo $((1+2))#; find /", find_text("/")},
        RefusalCase{"FindAfterNoBreakSpaceAndHash", "echo a\xC2\xA0#; find /", find_text("/")},
        RefusalCase{"FindAfterVerticalTabAndHash", "echo a\v#; find /", find_text("/")},
        RefusalCase{"CargoBare", "cargo build --release", bare("cargo")},
        RefusalCase{"RustcFullPath", "/home/me/.cargo/bin/RUSTC.EXE main.rs", bare("rustc")},
        RefusalCase{"LegacyTrampoline", "_cargo test",
                    "Use `pelko cargo ...` instead of legacy `_cargo`. The root Rust trampolines bypass pelko's "
                    "toolchain selection."},
        RefusalCase{"UvRunTool", "uv run --with maturin cargo test",
                    "Use `pelko cargo ...` instead of `uv run cargo ...`. `uv run <rust-tool>` bypasses pelko's "
                    "toolchain selection."},
        RefusalCase{"NestedShell", "bash -lc 'cd x && cargo test'", bare("cargo")},
        // Shell -c bodies are proven by the evaluator: no guard note.
        RefusalCase{"ShellBody", "bash -c 'rm -rf $X/y'", kUnprovableSlash},
        RefusalCase{"DoubleQuotedShellBody", "dash -c \"X=/srv/a; rm -rf $X/y\"", kUnprovableSlash},
        RefusalCase{"BusyboxShellBody", "busybox sh -c 'rm -rf $X/y'", kUnprovableSlash},
        RefusalCase{"FindExecShellBody", "find . -exec sh -c 'rm -rf $X/y' \\;", kUnprovableSlash},
        // An evaluator refusal wins over the guards and leaves no note.
        RefusalCase{"BeforeTruncatingWrite", "find / > $OUT/x", find_text("/")}),
    [](const auto& info) { return std::string(info.param.name); });

// Counterparts of refused cases: gh queries without --watch or outside polling loops, pelko, find
// scoped to the current directory, uv pip, and a heredoc whose cargo is data. Each must exit 0
// with empty standard output and standard error.
TEST(Allowed, PelkoAndQueriesOutsideLoops) {
    HookHome home;
    for (const std::string command : {"pelko cargo build", "gh pr checks 42", "gh pr merge 42 --squash",
                                      "for x in 1 2; do gh pr checks $x; done", "find . -name x", "uv pip install x",
                                      "cat <<EOF\ncargo build\nEOF"}) {
        const std::string p = payload(command);
        const auto r = home.run(p);
        EXPECT_EQ(r.status, 0) << command << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }
}

TEST(DepthCap, RefusesTheRestWithItsNote) {
    HookHome home;
    std::string command = "cargo build";
    // After ten passes the command is echo $( wrapped ten times around cargo build. Depth 9 is the
    // first level past the cap of 8, so the hook stops there: it refuses with the depth text, not
    // the cargo text.
    for (int i = 0; i < 10; ++i) command = "echo $(" + command + ")";
    const std::string p = payload(command);
    const auto r = home.run(p);
    const std::string reason =
        "Blocked: the command nests commands more than 8 levels deep (command or process substitutions, backquotes, "
        "eval, shell -c bodies, scripts fed to a shell), and the hook does not read past that depth, so what runs "
        "there could not be checked. Flatten the command: run the inner commands first, or as tool calls of their "
        "own.";
    // The depth note must be the only line between the tool line and BLOCKED.
    expect_refused(r, p, command, "/tmp", reason,
                   {"substitution recursion depth 9 exceeds cap 8; refusing the remainder of the command"});
}

TEST(Override, FindRootWithReasonIsAllowedAndAudited) {
    HookHome home;
    const std::string command = "find / -name core";
    const std::string p = payload(command);
    // The reason after the colon is trimmed of its blanks to "full inventory" in both the JSON
    // record and the text note. session_id is copied from QUOR_SESSION_ID.
    const auto r = home.run(p, {{"QUOR_BAD_CMD_OVERRIDE", "find-filesystem-root: full inventory "},
                                {"QUOR_SESSION_ID", "sess-1"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    // The JSON audit record comes first and the readable note second, with the start path "/"
    // JSON-quoted. After them, the rm guard reports no change and the run ends with "allowed".
    EXPECT_EQ(r.log,
              (Log{raw_bytes(p), tool_line(command),
                   R"({"accepted":true,"event":"bad_cmd_override","reason":"full inventory","rule_id":"find-filesystem-root","session_id":"sess-1"})",
                   R"(BAD_CMD_OVERRIDE accepted rule=find-filesystem-root reason="full inventory" path="/")",
                   "rm_variable_resolution=unchanged", "allowed"}));
}

TEST(Override, RejectedOverrideIsAuditedAndRefused) {
    struct Case {
        std::string value;
        std::string record;
    };
    // A rule id in the wrong case is rejected as id_mismatch, and the record keeps the id as
    // typed. A reason of blanks only and an empty value are both missing_reason. With
    // QUOR_SESSION_ID empty, no record carries a session_id key.
    const Case cases[] = {
        {"Find-Filesystem-Root:x",
         R"({"accepted":false,"attempted_rule_id":"Find-Filesystem-Root","event":"bad_cmd_override","rejection_reason":"id_mismatch","rule_id":"find-filesystem-root"})"},
        {"find-filesystem-root:  ",
         R"({"accepted":false,"event":"bad_cmd_override","rejection_reason":"missing_reason","rule_id":"find-filesystem-root"})"},
        {"",
         R"({"accepted":false,"event":"bad_cmd_override","rejection_reason":"missing_reason","rule_id":"find-filesystem-root"})"},
    };
    for (const auto& c : cases) {
        HookHome home;
        const std::string command = "find /";
        const std::string p = payload(command);
        const auto r = home.run(p, {{"QUOR_BAD_CMD_OVERRIDE", c.value}, {"QUOR_SESSION_ID", ""}});
        // Each rejected record is the single line between the tool line and BLOCKED, and the
        // refusal text stays the plain find text.
        expect_refused(r, p, command, "/tmp", find_text("/"), {c.record});
    }
}

// A project folder holding both pyproject.toml and Cargo.toml, with a
// working directory below it.
struct HybridProject {
    TempDir dir;
    fs::path root;
    fs::path cwd;
    HybridProject() {
        write_file(dir.path() / "proj" / "pyproject.toml", "[project]\nname = \"x\"\n");
        write_file(dir.path() / "proj" / "Cargo.toml", "[package]\nname = \"x\"\n");
        fs::create_directories(dir.path() / "proj" / "python" / "pkg");
        // root is canonical because the hook's messages name the project root with links resolved.
        // cwd is left as built, since the payload carries it unresolved.
        root = fs::canonical(dir.path() / "proj");
        cwd = dir.path() / "proj" / "python" / "pkg";
    }
};

// root is the folder holding both markers, found from the working directory two levels below it,
// python/pkg.
std::string hybrid_text(const fs::path& root) {
    return "this hook fired because " + root.string() +
           " contains both pyproject.toml and Cargo.toml (a Python+Rust hybrid project). `uv run` without "
           "--no-project / --no-sync / --frozen triggers the project auto-sync, which on a Rust-backed wheel is a "
           "full native rebuild. Pass `--no-project` for pure-Python scripts, `--no-sync` to use the existing venv, "
           "or `--frozen` to lock to the existing lockfile. Escape hatch for a legitimate full-rebuild: run `./test` "
           "(or `bash ./test`) - the canonical full-build entrypoint. Set QUOR_UV_RUST_ALLOW_ALL=1 to bypass this "
           "gate with a warning. See orvane/pelko#805.";
}

// Yellow ANSI colour codes wrap the warning, which spans three lines. The tests expect one more
// newline after the reset code.
std::string bypass_warning(const fs::path& root) {
    return "\x1b[33mWARNING: AUTO COMPILING RUST because of uv run\nQUOR_UV_RUST_ALLOW_ALL=1 is set, so the "
           "auto-sync gate at " +
           root.string() +
           " was bypassed.\nDIRECTIVE TO AGENT: the next `uv run` in this project root will trigger a full native "
           "rebuild (can take minutes). If you don't need a fresh build, pass `--no-sync` (use existing venv), "
           "`--no-project` (pure-Python script), or `--frozen` (lock to existing lockfile) to skip the auto-sync. If "
           "you DO need a clean rebuild, prefer `./test` (or `bash ./test`) - the canonical full-build "
           "entrypoint.\x1b[0m";
}

TEST(UvHybrid, RefusedInAProjectWithBothMarkers) {
    HybridProject project;
    HookHome home;
    // Only the exact value 1 bypasses the gate. Unset (the empty entry), true, and 1 followed by a
    // blank all still refuse.
    for (const std::string value : {"", "true", "1 "}) {
        const std::string command = "uv run pytest -q";
        const std::string p = payload(command, project.cwd);
        std::map<std::string, std::string> env;
        if (!value.empty()) env["QUOR_UV_RUST_ALLOW_ALL"] = value;
        // The home, and with it the log file, is reused across iterations. Removing the log lets
        // expect_refused see only this run's lines.
        fs::remove(home.log_path());
        expect_refused(home.run(p, env), p, command, project.cwd, hybrid_text(project.root));
    }
}

TEST(UvHybrid, OptOutsAndOtherFoldersAreAllowed) {
    HybridProject project;
    HookHome home;
    // Each opt-out passes whether it sits before or after the script name, and also in the
    // --flag=value form.
    for (const std::string command : {"uv run --no-sync pytest", "uv run pytest --frozen", "uv run --no-project=1 x"}) {
        const auto r = home.run(payload(command, project.cwd));
        EXPECT_EQ(r.status, 0) << command;
    }
    // A folder with only one of the markers.
    TempDir cargo_only;
    write_file(cargo_only.path() / "Cargo.toml", "");
    // A folder with only Cargo.toml does not trigger the hybrid gate.
    EXPECT_EQ(home.run(payload("uv run pytest", cargo_only.path())).status, 0);
}

TEST(UvHybrid, AllowAllWarnsAndNotes) {
    HybridProject project;
    HookHome home;
    const std::string command = "uv run pytest";
    const std::string p = payload(command, project.cwd);
    const auto r = home.run(p, {{"QUOR_UV_RUST_ALLOW_ALL", "1"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, bypass_warning(project.root) + "\n");
    // The bypass note comes before the rm guard line; the warning goes only to standard error,
    // never to standard output.
    EXPECT_EQ(r.log, (Log{raw_bytes(p), tool_line(command, project.cwd),
                          "QUOR_UV_RUST_ALLOW_ALL=1 bypassed hybrid block at " + project.root.string(),
                          "rm_variable_resolution=unchanged", "allowed"}));
}

TEST(UvHybrid, WarningsReachStandardErrorEvenWhenTheRunIsRefused) {
    HybridProject project;
    HookHome home;
    const std::string command = "uv run pytest; cargo build";
    const std::string p = payload(command, project.cwd);
    // The uv part is bypassed with its warning and note, then cargo build is refused. Standard
    // error carries the warning first, then the refusal.
    const auto r = home.run(p, {{"QUOR_UV_RUST_ALLOW_ALL", "1"}});
    expect_refused(r, p, command, project.cwd, bare("cargo"),
                   {"QUOR_UV_RUST_ALLOW_ALL=1 bypassed hybrid block at " + project.root.string()},
                   bypass_warning(project.root) + "\n");
}

// A real repository, so that the hook's git query finds its root.
struct Repository {
    TempDir dir;
    fs::path repo;
    Repository() {
        // The repository sits at dir/app, so the sibling app-extern folder and other ../ targets
        // stay inside the temporary tree.
        repo = dir.path() / "app";
        fs::create_directories(repo);
        EXPECT_EQ(run_program({"git", "init", "-q"}, repo), 0);
    }
};

// The expected home for checkouts is the repository's parent (as the harness's shown prints it),
// then "/", the repository's name and -extern. For dir/app that is <dir>/app-extern/<name>.
std::string clone_refusal(const fs::path& repo) {
    return "git clone outside this repo's extern directory is discouraged: cross-repo checkouts belong beside the "
           "repo, at " +
           shown(repo.parent_path().string()) + "/" + repo.filename().string() +
           "-extern/<name>, so quor can reclaim them and so linters and build scripts pointed at the repo never walk "
           "into them. Set QUOR_BAD_CMD_OVERRIDE=\"git-clone-outside-extern-repos:<your reason for needing the raw "
           "command>\" to clone elsewhere anyway.";
}

// The registration of an allowed checkout when no daemon runs and none may
// be started.
std::string registration_refused(const std::string& kind, const fs::path& target) {
    // The log note when an allowed checkout cannot be registered because no daemon may be spawned.
    // The path is JSON-quoted.
    return "git_path_capture_daemon_insert_failed kind=" + kind + " path=" + nlohmann::json(target.string()).dump() +
           " error=daemon spawn is not allowed from this quor mode; only a normal quor launch may set "
           "QUOR_ALLOW_DAEMON_SPAWN=1";
}

TEST(GitClone, OutsideTheExternFoldersIsRefused) {
    Repository r;
    HookHome home;
    // Three forms: a plain clone into the working directory, one behind cd and sudo into ../other,
    // and one inside a bash -c body. All share one text because cwd is the repository.
    for (const std::string command : {"git clone https://example.invalid/org/tool.git",
                                      "cd x && sudo -u me git clone --depth 1 https://example.invalid/t ../other",
                                      "bash -c 'git clone u/r /elsewhere/r'"}) {
        const std::string p = payload(command, r.repo);
        fs::remove(home.log_path());
        expect_refused(home.run(p), p, command, r.repo, clone_refusal(r.repo));
    }
}

TEST(GitClone, InsideTheExternFoldersOrWorktreesAreAllowed) {
    Repository r;
    HookHome home;
    const std::pair<std::string, std::string> captured[] = {
        {"git clone https://example.invalid/org/tool.git ../app-extern/tool",
         registration_refused("git-clone", r.dir.path() / "app-extern" / "tool")},
        {"git clone https://example.invalid/org/tool.git .extern-repos/tool",
         registration_refused("git-clone", r.repo / ".extern-repos" / "tool")},
        {"git worktree add -b topic ../wt", registration_refused("git-worktree-add", r.dir.path() / "wt")},
        {"git clone https://example.invalid/org/tool.git /tmp/x && git worktree add /tmp/y", ""}};
    for (const auto& [command, registration] : captured) {
        const std::string p = payload(command, r.repo);
        fs::remove(home.log_path());
        const auto result = home.run(p);
        // The mixed case refuses the clone to /tmp/x, so only its status is checked; its empty
        // registration string is never compared.
        if (command.find("/tmp/x") != std::string::npos) {
            // The clone is refused; the worktree is only recorded.
            EXPECT_EQ(result.status, 2) << command;
            continue;
        }
        EXPECT_EQ(result.status, 0) << command << result.err;
        // Targets are resolved against the repository. ../app-extern/tool becomes
        // dir/app-extern/tool, .extern-repos/tool stays inside repo, and ../wt becomes dir/wt. The
        // registration line comes after the rm guard line.
        EXPECT_EQ(result.log, (Log{raw_bytes(p), tool_line(command, r.repo), "rm_variable_resolution=unchanged",
                                   registration, "allowed"}));
    }
}

TEST(GitClone, OutsideARepositoryNothingIsRefused) {
    TempDir plain;
    HookHome home;
    // No git repository surrounds plain, so the clone rule has no root to measure against and lets
    // the clone through.
    const auto result = home.run(payload("git clone https://example.invalid/org/tool.git", plain.path()));
    EXPECT_EQ(result.status, 0) << result.err;
}

TEST(GitClone, OverrideRecordsAndNotes) {
    Repository r;
    HookHome home;
    const std::string command = "git clone https://example.invalid/org/tool.git ../vendor";
    const std::string p = payload(command, r.repo);
    const auto result = home.run(p, {{"QUOR_BAD_CMD_OVERRIDE", "git-clone-outside-extern-repos:vendoring"}});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::string target = (r.dir.path() / "vendor").string();
    // With no session id, the record has no session_id key. The overridden clone still tries to
    // register its target, dir/vendor, after the rm guard line.
    EXPECT_EQ(result.log,
              (Log{raw_bytes(p), tool_line(command, r.repo),
                   R"({"accepted":true,"event":"bad_cmd_override","reason":"vendoring","rule_id":"git-clone-outside-extern-repos"})",
                   "BAD_CMD_OVERRIDE accepted rule=git-clone-outside-extern-repos reason=\"vendoring\" path=" +
                       nlohmann::json(target).dump(),
                   "rm_variable_resolution=unchanged", registration_refused("git-clone", target), "allowed"}));
}

// The guard around the evaluator, with the real evaluator on both sides of a
// rewrite.

TEST(GuardAndEvaluator, SecondEvaluationRefusesTheRewrite) {
    HookHome home;
    // D holds "/srv/BAD CMD", but its quotes keep the canary out of the written text, so the first
    // evaluation passes. The guard rewrites "$D/x" to the literal path, and the second evaluation
    // of that text finds "bad cmd" and refuses.
    const std::string command = "D=/srv/BAD' 'CMD; rm -rf \"$D/x\"";
    const std::string p = payload(command);
    const std::string reason =
        "command contains \"bad cmd\". Full command: 'D=/srv/BAD\\' \\'CMD; rm -rf \"/srv/BAD CMD/x\"'";
    // The rewrite note is the only line between the tool line and BLOCKED, which shows the refusal
    // came after the rewrite.
    expect_refused(home.run(p), p, command, "/tmp", reason, {"rm_variable_resolution=rewritten"});
}

TEST(GuardAndEvaluator, RewriteCarriesOnlyTheSecondEvaluationsWarnings) {
    HybridProject project;
    HookHome home;
    const std::string command = "OUT=/srv/app/build; rm -rf $OUT/cache; uv run pytest";
    const std::string p = payload(command, project.cwd);
    const auto r = home.run(p, {{"QUOR_UV_RUST_ALLOW_ALL", "1"}});
    EXPECT_EQ(r.status, 0);
    // The guard turns $OUT/cache into the single-quoted literal path. Because the compound holds
    // other statements (uv run), the verdict is "ask" with the rewritten input rather than a
    // silent allow.
    nlohmann::json verdict = {
        {"hookSpecificOutput",
         {{"hookEventName", "PreToolUse"},
          {"permissionDecision", "ask"},
          {"updatedInput", {{"command", "OUT=/srv/app/build; rm -rf '/srv/app/build'/cache; uv run pytest"}}}}}};
    EXPECT_EQ(r.out, verdict.dump() + "\n");
    // The bypass warning and its note each appear once, although the text is evaluated before and
    // after the rewrite.
    EXPECT_EQ(r.err, bypass_warning(project.root) + "\n");  // once, not once per evaluation
    EXPECT_EQ(r.log,
              (Log{raw_bytes(p), tool_line(command, project.cwd),
                   "QUOR_UV_RUST_ALLOW_ALL=1 bypassed hybrid block at " + project.root.string(),
                   "rm_variable_resolution=rewritten",
                   "rm_variable_resolution=rewrite_scoped_to_ask (compound has unvetted statements)", "allowed"}));
}

// A body runs as written: its own assignment proves nothing, and the
// evaluator refuses it before the guards' own steps.
TEST(GuardAndEvaluator, SingleQuotedShellBodyIsProvenAsWritten) {
    HookHome home;
    const std::string command = "dash -c 'X=/srv/a; rm -rf $X/y'";
    const std::string p = payload(command);
    const auto r = home.run(p);
    EXPECT_EQ(r.status, 2) << r.err;
    // Only three lines: raw bytes, the tool line, and BLOCKED holding the evaluator's reason. No
    // guard note appears between them.
    ASSERT_EQ(r.log.size(), 3u);
    EXPECT_NE(r.log[2].find("a removal operand starts with an unprovable expansion followed by a slash"),
              std::string::npos);
}

}  // namespace
}  // namespace quor::e2e
