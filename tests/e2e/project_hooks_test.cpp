// Whole runs of quor-hook with project hooks: real repositories with hook
// declarations and small hook scripts on disk, each command written for the
// system's own shell (sh on POSIX, cmd on Windows).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "e2e/harness.hpp"
#include "helpers/test_os.hpp"
#include "settings/hook_trust.hpp"

namespace quor::e2e {

namespace {

namespace fs = std::filesystem;
using Log = std::vector<std::string>;
using nlohmann::json;
using test_os::shell_lines;
using test_os::ShellText;

// The Codex configuration that trusts a project (keyed as Codex keys it on
// Windows: a drive path in lower case).
std::string codex_trust(const fs::path& project) {
    // The key sits in single quotes, a TOML literal string, so backslashes of a Windows path are
    // taken as they stand rather than read as escapes.
    return "[projects.'" + settings::windows_path_key(project.string()) + "']\ntrust_level = \"trusted\"\n";
}

// A command text in this system's shell.
std::string here(const ShellText& text) { return *text.here(); }

// A command that says `reason` on standard error and refuses.
ShellText refusing(const std::string& reason) {
    // The cmd form puts no space before `>&2`, since cmd's echo would write that space into the
    // reason; `&` chains the exit after the echo on one line.
    return {"echo " + reason + " >&2; exit 2", "echo " + reason + ">&2& exit 2"};
}

// A command that appends a line holding `word` to the file.
// (cmd's line ends with a space, which an echo last on it would write too.)
ShellText appending(const std::string& word, const std::string& file) {
    // In the sh form the spaces around `>>` are only syntax; in the cmd form `word>>file` keeps
    // the space out, and the trailing `& exit 0` makes the line end there.
    return {"echo " + word + " >> " + file, "echo " + word + ">>" + file + "& exit 0"};
}

// The test child program, as cmd runs it.
std::string child_in_cmd() { return "\"" + fs::path(QUOR_TEST_CHILD).make_preferred().string() + "\""; }

// A command that runs for 30 seconds.
ShellText sleeping() { return {"sleep 30", child_in_cmd() + " sleep:30000"}; }

// The quoted form of a text without characters that need escapes beyond
// backslash and double quote.
std::string q(const std::string& text) {
    // Only `"` and `\` get a backslash before them; every other character, control characters
    // included, is copied as is. For example `a"b\` becomes `"a\"b\\"`. This matches the log's
    // quoted paths and commands only for texts free of other characters that need escapes.
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

// Each test gets a fresh temporary home with a git repository at `home/proj`; `NoProjectNoHooks`
// shows that a folder outside any git repository gets no project hooks.
class ProjectHooks : public ::testing::Test {
   protected:
    void SetUp() override {
        proj_ = home_.path() / "proj";
        fs::create_directories(proj_);
        // A failed `git init` is a fatal failure in SetUp, so the test body is not run on a folder
        // that is not a repository.
        ASSERT_EQ(run_program({"git", "init", "-q"}, proj_), 0);
    }

    // A script under the project in this system's shell, ".hooks/<name>.sh"
    // or ".hooks\<name>.cmd" (which echoes no command); gives the command
    // that runs it.
    std::string script(const std::string& name, const ShellText& body) const {
        // The sh script is run as `sh .hooks/NAME.sh`, a path relative to the project. That works
        // because hooks run with the hook root as their directory, as `TheProcessContract` checks.
        if (test_os::command_shell() == test_os::CommandShell::Sh) {
            write_file(proj_ / ".hooks" / (name + ".sh"), "#!/bin/sh\n" + *body.sh + "\n");
            return "sh .hooks/" + name + ".sh";
        }
        // `@echo off` keeps cmd from echoing each command of the batch file onto standard output.
        // That output is the hook's own and, for a refusing hook, would be passed through.
        write_file(proj_ / ".hooks" / (name + ".cmd"), shell_lines("@echo off\n" + *body.cmd + "\n"));
        return ".hooks\\" + name + ".cmd";
    }

    void hooks_json(const fs::path& root, const json& hooks) const {
        // The file is written again on each call, so a test that calls this twice judges its
        // second run by the second declarations only.
        write_file(root / ".quor" / "hooks.json", json{{"hooks", hooks}}.dump());
    }

    std::string payload(const std::string& tool, const json& input, const fs::path& cwd) const {
        // `dump()` writes compact JSON with the keys in sorted order. Its length is therefore
        // exactly the byte count that `head` expects after `raw_stdin_bytes=`.
        return json{{"tool_name", tool}, {"tool_input", input}, {"cwd", cwd.string()}}.dump();
    }
    // The working directory is always the project root, so these payloads find `proj_` as the
    // project.
    std::string bash(const std::string& command) const { return payload("Bash", {{"command", command}}, proj_); }

    // The log lines every tool-call run starts with.
    Log head(const std::string& payload_text, const std::string& tool, const std::string& command) const {
        // The third line is fixed at `unchanged`, so `head` fits only runs where the binary logs
        // no variable resolution for the command.
        return {"raw_stdin_bytes=" + std::to_string(payload_text.size()),
                "tool_name=" + q(tool) + " cwd=" + q(proj_.string()) + " command=" + q(command),
                "rm_variable_resolution=unchanged"};
    }
    // `a` is taken by value and returned with `b` appended; neither caller's log is changed.
    static Log concat(Log a, const Log& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }

    // A new temporary home for every test; `run` on it starts the built binary with that home.
    HookHome home_;
    fs::path proj_;
};

TEST_F(ProjectHooks, ARefusalWithAReasonOnStandardError) {
    // The sh body drains the payload from standard input before it speaks. The reason goes to
    // standard error and exit 2 makes it a refusal.
    const std::string deny = script("deny", {"cat >/dev/null\necho 'no force pushes here' >&2\nexit 2",
                                             "echo no force pushes here>&2\nexit 2"});
    // The `Bash` matcher selects this hook because `bash` sends a tool name of `Bash`.
    hooks_json(proj_, {{"PreToolUse", {{{"command", deny}, {"matcher", "Bash"}}}}});
    const std::string p = bash("git push --force");
    const auto r = home_.run(p);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, deny_line("no force pushes here"));
    const std::string line = "[quor hooks] PreToolUse hook refused \"Bash\": no force pushes here";
    EXPECT_EQ(r.err, line + "\n");
    // After the three opening lines, a refusal logs the run with its exit code, then the block,
    // then the same line that standard error got, prefixed with `BLOCKED: `.
    EXPECT_EQ(r.log, concat(head(p, "Bash", "git push --force"),
                            {"quor_hook_ran command=" + q(deny) + " exit=2", "quor_hook_blocked command=" + q(deny),
                             "BLOCKED: " + line}));
}

// A refusing hook's own standard output replaces the verdict object, byte
// for byte (as lines: carriage returns before line feeds and empty lines
// are not kept by the capture).
TEST_F(ProjectHooks, ARefusingHooksOwnOutputIsPassedThrough) {
    // The reason inside ends in two spaces, and the file adds a second indented line. Exact
    // equality below therefore shows that nothing is trimmed from standard output.
    const std::string own = R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny",)"
                            R"("permissionDecisionReason":"from the hook  "}})";
    write_file(proj_ / ".hooks" / "out.json", own + "\n  second line\n");
    hooks_json(proj_, {{"PreToolUse",
                        {{{"command", here({"cat .hooks/out.json; echo why >&2; exit 2",
                                            "type .hooks\\out.json& echo why>&2& exit 2"})}}}}});
    const auto r = home_.run(bash("make"));
    EXPECT_EQ(r.status, 2);
    // Standard error still carries the reason taken from the hook's standard error, even though
    // standard output was replaced.
    EXPECT_EQ(r.out, own + "\n  second line\n");
    EXPECT_EQ(r.err, "[quor hooks] PreToolUse hook refused \"Bash\": why\n");

    // Without a reason on standard error, the trimmed output is the reason.
    hooks_json(proj_, {{"PreToolUse",
                        {{{"command", here({"cat .hooks/out.json; exit 2", "type .hooks\\out.json& exit 2"})}}}}});
    const auto r2 = home_.run(bash("make"));
    EXPECT_EQ(r2.out, own + "\n  second line\n");
    // The reason here is the output trimmed: its final line feed is dropped and its inner line
    // feed and indent stay, then the message line adds its own line feed.
    EXPECT_EQ(r2.err, "[quor hooks] PreToolUse hook refused \"Bash\": " + own + "\n  second line\n");
}

TEST_F(ProjectHooks, ASilentRefusalNamesTheHook) {
    // A bare `exit 2` needs no script; the same text is quoted back in the reason below as the
    // hook's name.
    hooks_json(proj_, {{"PreToolUse", {{{"command", "exit 2"}}}}});
    const auto r = home_.run(bash("ls"));
    const std::string reason =
        "Blocked by the project hook \"exit 2\" (declared in .quor/hooks.json), which exited 2 without explaining why.";
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, deny_line(reason));
    EXPECT_EQ(r.err, "[quor hooks] PreToolUse hook refused \"Bash\": " + reason + "\n");
}

TEST_F(ProjectHooks, AllowingHooksLeaveNoTrace) {
    // One hook writes `all good` to standard output and exits 0. The empty `r.out` below shows
    // that an allowing hook's output is not passed on.
    const std::string ok = script("ok", {"cat >/dev/null\necho 'all good'\nexit 0", "echo all good\nexit 0"});
    hooks_json(proj_, {{"PreToolUse", {{{"command", ok}}, {{"command", here({"true", "exit 0"})}}}}});
    const std::string p = bash("ls");
    const auto r = home_.run(p);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    // In this all-allow run the log holds no hook lines. In
    // `ConfiguredChildRootsRunAfterTheProject`, where a later hook refuses, an exit-0 hook is
    // logged.
    EXPECT_EQ(r.log, concat(head(p, "Bash", "ls"), {"allowed"}));
}

TEST_F(ProjectHooks, WarningsTimeoutsAndTheNextHook) {
    const std::string boom = script("boom", {"echo boom >&2\nexit 1", "echo boom>&2\nexit 1"});
    const std::string hang = script("hang", sleeping());
    const std::string last = script("last", {"echo last ran > .hooks/last.txt", "echo last ran> .hooks\\last.txt"});
    // A `timeout` of 1 stops the 30-second sleeper after about a second, so the test is not held
    // for the full sleep.
    hooks_json(proj_, {{"PreToolUse",
                        {{{"command", boom}},
                         {{"command", hang}, {"timeout", 1}},
                         {{"command", "exit 4"}},
                         {{"command", last}}}}});
    const std::string p = bash("ls");
    const auto r = home_.run(p);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // Exits 1 and 4 only warn, and the warning quotes the hook's standard error when there is any.
    // The time-out also warns, and none of the three stops the run.
    EXPECT_EQ(r.err,
              "[quor] warning: hook " + q(boom) + " exited 1 (only exit 2 blocks); continuing. Output: boom\n"
              "[quor] warning: hook " + q(hang) + " was stopped after 1s: process timed out\n"
              "[quor] warning: hook \"exit 4\" exited 4 (only exit 2 blocks); continuing.\n");
    // Of the three failures only the time-out reaches the log; the exit-1 and exit-4 warnings
    // appear on standard error alone.
    EXPECT_EQ(r.log, concat(head(p, "Bash", "ls"),
                            {"quor_hook_timeout command=" + q(hang) + " after=1s error=process timed out", "allowed"}));
    // `last.txt` lands under the project's `.hooks`, which shows that the fourth hook still ran
    // after the three failures.
    EXPECT_EQ(read_file(proj_ / ".hooks" / "last.txt"), shell_lines("last ran\n"));
}

TEST_F(ProjectHooks, TheFirstRefusalStopsTheRun) {
    const std::string hang = script("hang", sleeping());
    const std::string first = here(refusing("first"));
    // The order matters: the time-out comes first and must not stop the run, the refusal second,
    // and the third hook is there to prove that nothing after a refusal runs.
    hooks_json(proj_, {{"PreToolUse",
                        {{{"command", hang}, {"timeout", 1}},
                         {{"command", first}},
                         {{"command", here({"touch second-ran", "type nul > second-ran"})}}}}});
    const std::string p = bash("ls");
    const auto r = home_.run(p);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, deny_line("first"));
    EXPECT_EQ(r.err,
              "[quor] warning: hook " + q(hang) + " was stopped after 1s: process timed out\n"
              "[quor hooks] PreToolUse hook refused \"Bash\": first\n");
    EXPECT_EQ(r.log, concat(head(p, "Bash", "ls"),
                            {"quor_hook_timeout command=" + q(hang) + " after=1s error=process timed out",
                             "quor_hook_ran command=" + q(first) + " exit=2", "quor_hook_blocked command=" + q(first),
                             "BLOCKED: [quor hooks] PreToolUse hook refused \"Bash\": first"}));
    // `second-ran` would be created in the project root if the third hook had run.
    EXPECT_FALSE(fs::exists(proj_ / "second-ran"));
}

// What a hook process sees: the payload exactly as received, the hook root
// as its directory and as QUOR_PROJECT_DIR (one such variable only; on
// Windows, where names in the environment are case-blind, the stale ones
// are that same variable).
TEST_F(ProjectHooks, TheProcessContract) {
    // cmd has no `cat`, so the test child program copies standard input. `set quor_project_dir`
    // lists the variables whose names start with that text, whatever their case.
    const std::string record =
        script("record", {"cat > .hooks/stdin.bin\npwd > .hooks/cwd.txt\nenv | grep -i '^quor_project_dir=' > .hooks/env.txt",
                          child_in_cmd() + " cat > .hooks\\stdin.bin\ncd > .hooks\\cwd.txt\n"
                                           "set quor_project_dir>.hooks\\env.txt"});
    hooks_json(proj_, {{"PreToolUse", {{{"command", record}}}}});
    fs::create_directories(proj_ / "src" / "deep");
    // Leading blanks and trailing empty lines in the payload, and a working directory two levels
    // below the root, check that the hook gets the payload byte for byte but runs from the root.
    const std::string p = "  " + payload("Bash", {{"command", "ls"}}, proj_ / "src" / "deep") + "\n\n";
    // Two stale variables in other cases go in; the single line expected below, under `grep -i`,
    // shows that none of them reach the hook beside the binary's own upper-case one.
    const auto r = home_.run(p, {{"quor_project_dir", "stale"}, {"Quor_Project_Dir", "stale too"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(proj_ / ".hooks" / "stdin.bin"), p);
    EXPECT_EQ(read_file(proj_ / ".hooks" / "cwd.txt"), shell_lines(proj_.string() + "\n"));
    EXPECT_EQ(read_file(proj_ / ".hooks" / "env.txt"), shell_lines("QUOR_PROJECT_DIR=" + proj_.string() + "\n"));
}

TEST_F(ProjectHooks, Matchers) {
    // For a `Bash` call: `Write` misses, ` * ` matches, the alternation matches, lower-case `bash`
    // misses, an unmatched paren misses without ending the run, and no matcher at all matches.
    hooks_json(proj_, {{"PreToolUse",
                        {{{"command", here(appending("write", "ran.txt"))}, {"matcher", "Write"}},
                         {{"command", here(appending("any", "ran.txt"))}, {"matcher", " * "}},
                         {{"command", here(appending("alternation", "ran.txt"))}, {"matcher", "Bash|Edit"}},
                         {{"command", here(appending("lower", "ran.txt"))}, {"matcher", "bash"}},
                         {{"command", here(appending("unmatched-paren", "ran.txt"))}, {"matcher", "Bash("}},
                         {{"command", here(appending("none", "ran.txt"))}}}}});
    EXPECT_EQ(home_.run(bash("ls")).status, 0);
    // All hooks append to one file in the project root, so its lines give both which hooks ran and
    // in what order.
    EXPECT_EQ(read_file(proj_ / "ran.txt"), shell_lines("any\nalternation\nnone\n"));

    // A payload without a tool name: only hooks without a real matcher run.
    fs::remove(proj_ / "ran.txt");
    // The payload carries only `cwd`, so there is no tool name and no command.
    EXPECT_EQ(home_.run(json{{"cwd", proj_.string()}}.dump()).status, 0);
    EXPECT_EQ(read_file(proj_ / "ran.txt"), shell_lines("any\nnone\n"));
}

TEST_F(ProjectHooks, DispatchSwitchAndEvents) {
    hooks_json(proj_, {{"PreToolUse", {{{"command", here(appending("pre", "ran.txt"))}}}},
                       {"Stop",
                        {{{"command", here({"echo stop >> ran.txt; echo stop says no >&2; exit 2",
                                            "echo stop>>ran.txt& echo stop says no>&2& exit 2"})}}}}});
    const std::string p = bash("ls");

    // Set, whatever its value, it turns the dispatch off unless the event
    // is named.
    for (const std::string value : {"0", "", "1"}) {
        // `run` takes extra environment variables, then command-line arguments. An empty value
        // counts as set here.
        const auto r = home_.run(p, {{"QUOR_HOOK_DISPATCH", value}});
        EXPECT_EQ(r.status, 0);
        EXPECT_FALSE(fs::exists(proj_ / "ran.txt")) << value;
    }
    // Naming the event with `--event` runs only that event's hooks even while the variable turns
    // dispatch off; the `Stop` hook does not write.
    EXPECT_EQ(home_.run(p, {{"QUOR_HOOK_DISPATCH", "0"}}, {"--event", "PreToolUse"}).status, 0);
    EXPECT_EQ(read_file(proj_ / "ran.txt"), shell_lines("pre\n"));

    // Another event: a refusal without output prints no verdict object.
    const auto r = home_.run(p, {{"QUOR_HOOK_DISPATCH", "0"}}, {"--event=Stop"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // The message names the tool from the payload, even for a `Stop` event.
    EXPECT_EQ(r.err, "[quor hooks] Stop hook refused \"Bash\": stop says no\n");
    EXPECT_EQ(read_file(proj_ / "ran.txt"), shell_lines("pre\nstop\n"));

    // With output of its own, that output is passed through for any event.
    hooks_json(proj_, {{"Stop", {{{"command", here({"printf '{\"decision\":\"block\"}'; exit 2",
                                                   "echo {\"decision\":\"block\"}& exit 2"})}}}}});
    // The environment is empty here, so dispatch is not turned off, and the event is still named
    // on the command line.
    const auto r2 = home_.run(p, {}, {"--event", "Stop"});
    EXPECT_EQ(r2.status, 2);
    // The sh form's printf writes no line feed, yet on both shells the output ends in one.
    EXPECT_EQ(r2.out, "{\"decision\":\"block\"}\n");
}

TEST_F(ProjectHooks, ARefusalWinsOverARewrite) {
    hooks_json(proj_, {{"PreToolUse", {{{"command", here(refusing("not today"))}}}}});
    // The command sets and then uses a variable, but the hook's exit 2 alone decides: the output
    // is the deny line and carries no rewritten command.
    const auto r = home_.run(bash("OUT=/srv/a && rm -rf $OUT/c"));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, deny_line("not today"));
}

TEST_F(ProjectHooks, NoProjectNoHooks) {
    const fs::path outside = home_.path() / "plain";
    fs::create_directories(outside);
    // `plain` is not inside a git repository, so its `hooks.json` is not read and the refusing
    // hook never runs.
    hooks_json(outside, {{"PreToolUse", {{{"command", "exit 2"}}}}});
    const std::string p = payload("Bash", {{"command", "ls"}}, outside);
    const auto r = home_.run(p);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.log.back(), "allowed");

    // CLAUDE_PROJECT_DIR names the project; a file or a missing folder there
    // falls back to the git root of the working directory.
    EXPECT_EQ(home_.run(p, {{"CLAUDE_PROJECT_DIR", outside.string()}}).status, 2);
    hooks_json(proj_, {{"PreToolUse", {{{"command", here(refusing("from git root"))}}}}});
    write_file(home_.path() / "a-file", "x");
    // Both a regular file and a missing folder fall back to `proj_`, the git root of the payload's
    // working directory.
    for (const fs::path& named : {home_.path() / "a-file", home_.path() / "missing"}) {
        const auto r2 = home_.run(bash("ls"), {{"CLAUDE_PROJECT_DIR", named.string()}});
        EXPECT_EQ(r2.err, "[quor hooks] PreToolUse hook refused \"Bash\": from git root\n") << named;
    }
}

TEST_F(ProjectHooks, UnusableDeclarationsAreReportedAndSkipped) {
    // An empty command, a non-object entry and a non-array event are each reported and skipped.
    // Nothing usable is left, so the call is allowed.
    write_file(proj_ / ".quor" / "hooks.json", "{\"hooks\": {\"PreToolUse\": [{\"command\": \"\"}, 5],"
                                               " \"Stop\": {\"command\": \"x\"}}}");
    const auto r = home_.run(bash("ls"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "quor: hooks.json PreToolUse[0] ignored: entry needs a non-empty string `command`\n"
              "quor: hooks.json PreToolUse[1] ignored: entry must be an object\n"
              "quor: hooks.json event Stop must be an array; ignoring it\n");

    // The truncated text `{"hooks": ` is ten characters long, and the parse error is reported at
    // column 10, its end. The file is ignored and the call is allowed.
    write_file(proj_ / ".quor" / "hooks.json", "{\"hooks\": ");
    const auto r2 = home_.run(bash("ls"));
    EXPECT_EQ(r2.status, 0);
    EXPECT_TRUE(r2.err.starts_with("quor: failed to parse " + (proj_ / ".quor" / "hooks.json").string() + ": "))
        << r2.err;
    EXPECT_TRUE(r2.err.ends_with(" at line 1 column 10; ignoring\n")) << r2.err;
}

// ---- roots outside the project itself -------------------------------------------

class ExternRoots : public ProjectHooks {
   protected:
    void SetUp() override {
        ProjectHooks::SetUp();
        // The extern checkout is a separate git repository beside `proj`, with an `origin` remote
        // that the trust entry must match.
        lib_ = home_.path() / "proj-extern" / "lib";
        fs::create_directories(lib_);
        ASSERT_EQ(run_program({"git", "init", "-q"}, lib_), 0);
        ASSERT_EQ(run_program({"git", "remote", "add", "origin", "https://example.com/lib.git"}, lib_), 0);
        // The extern checkout declares its hooks in a front-end file.
        write_file(lib_ / ".claude" / "settings.json",
                   json{{"hooks",
                         {{"PreToolUse",
                           {{{"matcher", "Write|Edit"},
                             {"hooks", {{{"type", "command"}, {"command", here(refusing("lib refuses"))}}}}}}}}}}
                       .dump());
        // The project also refuses, so an exit status of 0 or the reason text shows which root's
        // hooks actually ran.
        hooks_json(proj_, {{"PreToolUse", {{{"command", here(refusing("project refuses"))}}}}});
    }
    void trust_codex() const {
        write_file(home_.path() / ".codex" / "config.toml",
                   codex_trust(proj_));
    }
    void trust_lib(const std::string& origin) const {
        // Each call rewrites the local settings with one extern entry keyed by name and origin.
        write_file(proj_ / ".quor" / "settings.local.json",
                   json{{"hook_trust", {{"extern", {{{"name", "lib"}, {"origin", origin}}}}}}}.dump());
    }
    std::string write_into_lib() const {
        // The target file does not exist; only its path inside the extern checkout matters to root
        // selection.
        return payload("Write", {{"file_path", (lib_ / "src" / "a.rs").string()}, {"content", "x"}}, proj_);
    }

    fs::path lib_;
};

TEST_F(ExternRoots, CodexTrustComesFirst) {
    const std::string p = write_into_lib();
    const auto r = home_.run(p);
    EXPECT_EQ(r.status, 0);
    const std::string path = q(lib_.string());
    EXPECT_EQ(r.err, "[quor] not running the hooks of extern " + path +
                         ": this codex project is not trusted yet. Trust the project in ~/.codex/config.toml (or run "
                         "`quor --fix-hooks`)\n");
    // The second-to-last log line names the gate that stopped the extern hooks; the last line
    // shows the call was still allowed.
    EXPECT_EQ(r.log.at(r.log.size() - 2), "tier_b_hooks_skipped kind=extern path=" + path +
                                              " reason=codex_project_untrusted");
    EXPECT_EQ(r.log.back(), "allowed");

    // CLAUDE_PROJECT_DIR set: the Codex trust is not consulted, the extern
    // trust still is.
    const auto r2 = home_.run(p, {{"CLAUDE_PROJECT_DIR", proj_.string()}});
    // With the Codex trust not consulted, the next gate, the extern's own trust, is what now holds
    // its hooks back.
    EXPECT_EQ(r2.err, "[quor] extern checkout \"lib\" declares hooks, but is not trusted; they are not running. Trust "
                      "it with: quor extern trust lib\n");
}

// toml++ 3.3.0 cannot test a soft hyphen (U+00AD) for white space: outside
// strings and comments it makes the Codex configuration malformed, so the
// project is not trusted; inside them the configuration reads.
TEST_F(ExternRoots, CodexTrustAndSoftHyphens) {
    const std::string p = write_into_lib();
    const fs::path config = home_.path() / ".codex" / "config.toml";
    const std::string project = codex_trust(proj_);
    // Appended after the table, outside any string or comment.
    write_file(config, project + "\xC2\xAD\n");
    const auto malformed = home_.run(p);
    EXPECT_EQ(malformed.status, 0);
    EXPECT_EQ(malformed.log.at(malformed.log.size() - 2),
              "tier_b_hooks_skipped kind=extern path=" + q(lib_.string()) + " reason=codex_project_untrusted");

    write_file(config, "# soft\xC2\xADhyphen\n" + project + "note = \"\xC2\xAD\" # \xC2\xAD\n");
    const auto reads = home_.run(p);
    EXPECT_EQ(reads.status, 0);
    // The configuration now reads and trusts the project, so the run gets past that gate and stops
    // at the extern's own trust instead.
    EXPECT_EQ(reads.log.at(reads.log.size() - 2), "extern_hooks_skipped name=\"lib\" reason=untrusted");
}

TEST_F(ExternRoots, ExternTrustNeedsNameAndOrigin) {
    trust_codex();
    const std::string p = write_into_lib();
    const auto untrusted = home_.run(p);
    EXPECT_EQ(untrusted.status, 0);
    EXPECT_EQ(untrusted.err, "[quor] extern checkout \"lib\" declares hooks, but is not trusted; they are not "
                             "running. Trust it with: quor extern trust lib\n");
    EXPECT_EQ(untrusted.log.at(untrusted.log.size() - 2), "extern_hooks_skipped name=\"lib\" reason=untrusted");

    trust_lib("https://example.com/elsewhere.git");
    // An origin that differs from the checkout's remote leaves it untrusted: no hook runs and the
    // call is allowed.
    EXPECT_EQ(home_.run(p).status, 0);

    trust_lib("https://example.com/lib.git");
    const auto trusted = home_.run(p);
    // The nested matcher `Write|Edit` selects the lib hook for this `Write` call.
    EXPECT_EQ(trusted.status, 2);
    // Only the extern root is selected: the project's own hook does not run.
    EXPECT_EQ(trusted.err, "[quor hooks] PreToolUse hook refused \"Write\": lib refuses\n");
    EXPECT_EQ(trusted.out, deny_line("lib refuses"));
}

TEST_F(ExternRoots, AnUntrustedRootReportsEvenForOtherEvents) {
    trust_codex();
    // Now the extern declares only a `SessionStart` hook, which a `PreToolUse` run would not
    // execute.
    write_file(lib_ / ".claude" / "settings.json",
               json{{"hooks", {{"SessionStart", {{{"hooks", {{{"command", "exit 2"}}}}}}}}}}.dump());
    const auto r = home_.run(write_into_lib());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "[quor] extern checkout \"lib\" declares hooks, but is not trusted; they are not running. Trust "
                     "it with: quor extern trust lib\n");
}

TEST_F(ExternRoots, ACdIntoTheCheckoutSelectsIt) {
    trust_codex();
    trust_lib("https://example.com/lib.git");
    // Written in flat form, with no `hooks` wrapper; with the `.claude` file removed, this is the
    // checkout's only declaration.
    write_file(lib_ / ".codex" / "hooks.json",
               json{{"PreToolUse", {{{"command", here(refusing("codex file refuses"))}}}}}.dump());
    fs::remove(lib_ / ".claude" / "settings.json");
    // The path is relative to `proj_`, the payload's working directory, and it leads into the
    // extern checkout.
    const auto r = home_.run(bash("cd ../proj-extern/lib && make"));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "[quor hooks] PreToolUse hook refused \"Bash\": codex file refuses\n");
}

// A cd into a configured child root selects the project first and the child
// after it; the project's hooks run first.
TEST_F(ProjectHooks, ConfiguredChildRootsRunAfterTheProject) {
    const fs::path sub = proj_ / "sub";
    // The child is named by an unnormalised path that still resolves to `sub`; `sub` itself is
    // only created when its `hooks.json` is written.
    write_file(proj_ / ".quor" / "settings.json", R"({"hook_roots":{"children":["sub/../sub"]}})");
    const std::string project = here(appending("project", "order.txt"));
    // The child's hook runs in `sub`, so `../order.txt` is the same file the project's hook
    // appends to.
    const std::string child = here({"echo child >> ../order.txt; echo child refuses >&2; exit 2",
                                    "echo child>>..\\order.txt& echo child refuses>&2& exit 2"});
    hooks_json(proj_, {{"PreToolUse", {{{"command", project}}}}});
    hooks_json(sub, {{"PreToolUse", {{{"command", child}}}}});
    write_file(home_.path() / ".codex" / "config.toml",
               codex_trust(proj_));
    const std::string p = bash("cd sub && make");
    const auto r = home_.run(p);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "[quor hooks] PreToolUse hook refused \"Bash\": child refuses\n");
    EXPECT_EQ(read_file(proj_ / "order.txt"), shell_lines("project\nchild\n"));
    EXPECT_EQ(r.log, concat(head(p, "Bash", "cd sub && make"),
                            {"quor_hook_ran command=" + q(project) + " exit=0",
                             "quor_hook_ran command=" + q(child) + " exit=2", "quor_hook_blocked command=" + q(child),
                             "BLOCKED: [quor hooks] PreToolUse hook refused \"Bash\": child refuses"}));

    // A write to a file of the project outside the child: only the
    // project's own hooks.json is read.
    fs::remove(proj_ / "order.txt");
    // A refusing declaration in the project's `.claude` settings; the exit 0 below shows that it
    // was not read for this call.
    write_file(proj_ / ".claude" / "settings.json", R"({"hooks":{"PreToolUse":[{"command":"exit 2"}]}})");
    const auto w = home_.run(payload("Write", {{"file_path", "notes.md"}, {"content", ""}}, proj_));
    EXPECT_EQ(w.status, 0);
    EXPECT_EQ(read_file(proj_ / "order.txt"), shell_lines("project\n"));
}

TEST_F(ProjectHooks, HookRootsFromTheEnvironment) {
    const fs::path other = home_.path() / "elsewhere" / "tool";
    hooks_json(other, {{"PreToolUse", {{{"command", here({"echo \"$QUOR_PROJECT_DIR\" >&2; exit 2",
                                                        "echo %QUOR_PROJECT_DIR%>&2& exit 2"})}}}}});
    write_file(home_.path() / ".codex" / "config.toml",
               codex_trust(proj_));
    // The second entry has no path. It adds no message, and the run still refuses through the
    // first entry.
    const std::string roots = json::array({{{"path", other.string()}, {"kind", "child"}}, {{"kind", "child"}}}).dump();
    const std::string p = payload("Edit", {{"file_path", (other / "x.txt").string()}}, proj_);
    const auto r = home_.run(p, {{"QUOR_HOOK_ROOTS", roots}});
    EXPECT_EQ(r.status, 2);
    // The hook prints its `QUOR_PROJECT_DIR`, which is the root from the environment, not `proj_`.
    EXPECT_EQ(r.err, "[quor hooks] PreToolUse hook refused \"Edit\": " + other.string() + "\n");

    const auto r2 = home_.run(p, {{"QUOR_HOOK_ROOTS", "["}});
    EXPECT_EQ(r2.status, 0);
    // Unparsable JSON is reported once and the variable is ignored, so no hook of `other` runs.
    EXPECT_EQ(r2.err, "quor: ignoring unparsable QUOR_HOOK_ROOTS\n");
}

}  // namespace
}  // namespace quor::e2e
