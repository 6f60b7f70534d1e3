// Whole runs of quor-hook through the cd policy: real repositories with
// their settings and the agent front-ends' hook files on disk, each shell
// dialect, the per-call override, and the CwdChanged event.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "e2e/harness.hpp"
#include "helpers/test_os.hpp"

namespace quor::e2e {
namespace {

namespace fs = std::filesystem;
using Log = std::vector<std::string>;
using nlohmann::json;

// The quoted form of a text whose only control characters are line feeds.
std::string q(const std::string& text) {
    // Wraps the text in double quotes, puts a backslash before each quote and backslash, and
    // writes a line feed as \n. For example a"b becomes "a\"b", the form the hook log uses for
    // tool names, commands and paths.
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

// The test child program, as cmd runs it.
// A path as a bash word: single-quoted, so that bash keeps the backslashes
// of a Windows path.
std::string bash_word(const fs::path& path) { return "'" + path.string() + "'"; }

// make_preferred turns the separators into the platform's own, and the double quotes keep a path
// with spaces as one word for cmd.
std::string child_in_cmd() { return "\"" + fs::path(QUOR_TEST_CHILD).make_preferred().string() + "\""; }

// a is taken by value and extended, so a head(...) list can be followed by the lines a run must
// end with.
Log concat(Log a, const Log& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The exact Relaxed refusal text; roots is the comma-separated list of registered roots as the
// hook prints it.
std::string relaxed_text(const std::string& label, const std::string& roots) {
    return "Blocked `cd " + label + "`: it moves the session cwd outside the registered repos (" + shown(roots) +
           ") for every later tool call, where repo-relative tooling stops resolving and the session loses its "
           "orientation. Use `(cd DIR && CMD)`, `git -C DIR ...`, or an absolute path instead; a subshell `cd` is "
           "always allowed because it cannot leak. To change the policy set `bash.block_cd` in .quor/settings.json, "
           "or bypass this one call with QUOR_BAD_CMD_OVERRIDE=block-cd:<reason>.";
}

// The two reasons a Strict refusal can give: the target resolves but is not a root, or it cannot
// be resolved without running the shell.
const std::string kNotRoot = "it is not a registered repo root";
const std::string kUnresolvable = "its target cannot be resolved without running the shell";

std::string strict_text(const std::string& label, const std::string& reason, const std::string& roots,
                        const std::string& note = "") {
    // The sentence about a cwd-sensitive hook is added only when a note is given, which happens
    // when a declared hook finds its script by a relative path.
    const std::string note_part =
        note.empty() ? ""
                     : " This repo has a cwd-sensitive hook (" + note +
                           "), which resolves its script path against whatever cwd it inherits, so any drift breaks it.";
    return "Blocked `cd " + label + "`: it mutates the session cwd for every later tool call, and " + reason + "." +
           note_part +
           " Run the command without moving the session instead — `(cd DIR && CMD)`, `git -C DIR ...`, "
           "`cargo --manifest-path DIR/Cargo.toml ...`, or an absolute path; a subshell `cd` is always allowed "
           "because it cannot leak. `cd` back to a registered root (" +
           shown(roots) +
           ") stays allowed as the way to recover. To change the policy set `bash.block_cd` in .quor/settings.json, "
           "or bypass this one call with QUOR_BAD_CMD_OVERRIDE=block-cd:<reason>.";
}

// The line that follows "BLOCKED: " in the log and is written to stderr on a refusal.
std::string refusing_line(const std::string& tool, const std::string& reason) {
    return "[block-bad-cmd hook] refusing to run " + q(tool) + ": " + reason;
}

// Each test gets a fresh HookHome with a git-initialised proj/src checkout. The git repository
// matters: without a git root the cd policy is Off (see NoGitRootMeansOff).
class CdPolicy : public ::testing::Test {
   protected:
    void SetUp() override {
        proj_ = home_.path() / "proj";
        fs::create_directories(proj_ / "src");
        ASSERT_EQ(run_program({"git", "init", "-q"}, proj_), 0);
    }

    void block_cd(const json& value) const {
        // Replaces the whole settings file, so any other key written there earlier is dropped.
        write_file(proj_ / ".quor" / "settings.json", json{{"bash", {{"block_cd", value}}}}.dump());
    }
    // A front-end hook file declaring one command for the event.
    static void frontend_hook(const fs::path& file, const std::string& command, const std::string& event = "Stop") {
        // Replaces the whole file, writing the command under the event in the nested hooks layout
        // these front-end files use; the default event is Stop.
        write_file(file, json{{"hooks", {{event, {{{"hooks", {{{"type", "command"}, {"command", command}}}}}}}}}}.dump());
    }
    void quor_hook(const std::string& event, const std::string& command) const {
        // One command in .quor/hooks.json; declaring any hook there is what turns the default Auto
        // policy into Relaxed.
        write_file(proj_ / ".quor" / "hooks.json", json{{"hooks", {{event, {{{"command", command}}}}}}}.dump());
    }

    // One run with a fresh hook log.
    HookResult run(const HookRun& value_reader) const {
        // The error_code overload keeps a missing log from throwing; clearing it makes r.log hold
        // only this run's lines.
        std::error_code ec;
        fs::remove(home_.log_path(), ec);
        return home_.run(value_reader);
    }
    HookResult run(const std::string& payload_text, std::map<std::string, std::string> env = {}) const {
        // Only stdin and the environment are set, so the remaining HookRun fields keep their
        // defaults.
        HookRun value_reader;
        value_reader.stdin_data = payload_text;
        value_reader.env = std::move(env);
        return run(value_reader);
    }

    std::string payload(const std::string& tool, const std::string& command, const fs::path& cwd) const {
        // The call's cwd is given in the payload, and the cd policy resolves targets against it.
        return json{{"tool_name", tool}, {"tool_input", {{"command", command}}}, {"cwd", cwd.string()}}.dump();
    }

    // The log lines every run of a call from the project starts with.
    Log head(const std::string& payload_text, const std::string& tool, const std::string& command,
             const fs::path& cwd) const {
        // raw_stdin_bytes is the payload's byte count; the third line says no rm variable was
        // rewritten.
        return {"raw_stdin_bytes=" + std::to_string(payload_text.size()),
                "tool_name=" + q(tool) + " cwd=" + q(cwd.string()) + " command=" + q(command),
                "rm_variable_resolution=unchanged"};
    }

    // Runs a call; checks it ended allowed and returns the result.
    HookResult expect_allowed(const std::string& tool, const std::string& command,
                              std::map<std::string, std::string> env = {}) const {
        // Allowed means status 0, nothing on stdout, and a log that is exactly the head followed
        // by "allowed", so no cd-policy line may appear.
        const std::string p = payload(tool, command, proj_);
        auto r = run(p, std::move(env));
        EXPECT_EQ(r.status, 0) << tool << ": " << command << "\n" << r.err;
        EXPECT_EQ(r.out, "") << command;
        EXPECT_EQ(r.log, concat(head(p, tool, command, proj_), {"allowed"})) << command;
        return r;
    }

    // Runs a call; checks it was refused by the cd policy with `reason`.
    void expect_refused(const std::string& tool, const std::string& command, const std::string& policy,
                        const std::string& reason, std::map<std::string, std::string> env = {}) const {
        // Refused means status 2, the deny line on stdout, the refusing line on stderr, and a log
        // ending with the policy name and the BLOCKED line.
        const std::string p = payload(tool, command, proj_);
        const auto r = run(p, std::move(env));
        const std::string line = refusing_line(tool, reason);
        EXPECT_EQ(r.status, 2) << command;
        EXPECT_EQ(r.out, deny_line(reason)) << command;
        EXPECT_EQ(r.err, line + "\n") << command;
        EXPECT_EQ(r.log, concat(head(p, tool, command, proj_), {"block_cd_denied policy=" + policy, "BLOCKED: " + line}))
            << command;
    }

    HookHome home_;
    fs::path proj_;
};

// ---- Strict -----------------------------------------------------------------------

TEST_F(CdPolicy, StrictAllowsOnlyARegisteredRoot) {
    // true selects Strict: only a registered root may be the target of a top-level cd.
    block_cd(true);
    const std::string roots = proj_.string();
    // src lies inside the repo, yet Strict still refuses it because it is not a root itself.
    expect_refused("Bash", "cd src", "Strict", strict_text("src", kNotRoot, roots));
    expect_refused("Bash", "make && cd .. && ls", "Strict", strict_text("..", kNotRoot, roots));
    // "cd -" and a variable target cannot be resolved statically, so they get the second reason.
    expect_refused("Bash", "cd -", "Strict", strict_text("-", kUnresolvable, roots));
    expect_refused("Bash", "cd \"$BUILD_DIR\"", "Strict", strict_text("$BUILD_DIR", kUnresolvable, roots));
    // A bare cd is labelled <home>, and HOME (which "cd ~/proj" below resolves against) is not a
    // root.
    expect_refused("Bash", "cd", "Strict", strict_text("<home>", kNotRoot, roots));
    expect_refused("Bash", "cd ~/proj/src", "Strict", strict_text("~/proj/src", kNotRoot, roots));
    // The first failing cd decides.
    expect_refused("Bash", "cd " + bash_word(proj_) + " && cd src; cd /", "Strict", strict_text("src", kNotRoot, roots));

    // Targets are normalised before comparing: ".", "src/..", "$HOME/x/../proj/" and "~/proj" all
    // land on proj itself.
    expect_allowed("Bash", "cd .");
    expect_allowed("Bash", "cd " + bash_word(proj_) + "/src/.. && make");
    expect_allowed("Bash", "cd ~/proj");
    expect_allowed("Bash", "cd $HOME/x/../proj/");
    expect_allowed("Bash", "cd \"''\"");
}

TEST_F(CdPolicy, SubshellsAndSubstitutionsNeverCount) {
    // The string "strict" selects the same policy as true.
    block_cd("strict");
    // A cd inside a subshell, a $( ) or backquote substitution, a comment, a heredoc body or a
    // quoted string is not a top-level command. Words that only contain cd, such as abcd or
    // cd-tool, are not cd words.
    expect_allowed("Bash", "(cd src && make)");
    expect_allowed("Bash", "echo $(cd / && pwd)");
    expect_allowed("Bash", "echo `cd / && pwd`");
    expect_allowed("Bash", "ls # cd /");
    expect_allowed("Bash", "cat <<EOF\ncd /\nEOF");
    expect_allowed("Bash", "echo 'cd /'");
    expect_allowed("Bash", "abcd /; cd-tool /");
    // A top-level cd after a subshell still counts.
    expect_refused("Bash", "(cd src) && cd src", "Strict", strict_text("src", kNotRoot, proj_.string()));
}

// A verdict that would be rewritten is refused by the cd policy instead.
TEST_F(CdPolicy, TheCdPolicyRefusesBeforeARewrite) {
    block_cd(true);
    // The rm with a variable would otherwise be handled by the rewrite path; the trailing cd /
    // must refuse the call first.
    const std::string command = "OUT=/srv/a && rm -rf $OUT/c && cd /";
    const std::string p = payload("Bash", command, proj_);
    const auto r = run(p);
    const std::string reason = strict_text("/", kNotRoot, proj_.string());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, deny_line(reason));
    // Only the last two log lines are compared, since the lines before them are not fixed here.
    ASSERT_GE(r.log.size(), 3u);
    EXPECT_EQ(Log(r.log.end() - 2, r.log.end()),
              (Log{"block_cd_denied policy=Strict", "BLOCKED: " + refusing_line("Bash", reason)}));
}

// ---- Auto: the project's hooks decide ---------------------------------------------

TEST_F(CdPolicy, AutoWithoutHooksIsOff) {
    // With no settings at all and with an explicit "auto", a project that declares no hooks leaves
    // cd unchecked.
    expect_allowed("Bash", "cd /");
    block_cd("auto");
    expect_allowed("Bash", "cd /");
    // A hooks.json that declares nothing does not count.
    write_file(proj_ / ".quor" / "hooks.json", R"({"hooks":{"PreToolUse":[],"Stop":[]}})");
    expect_allowed("Bash", "cd /");
}

TEST_F(CdPolicy, RelaxedRefusesLeavingTheRoots) {
    // The declared Stop hook makes Auto resolve to Relaxed, which refuses only targets outside
    // every registered repo.
    quor_hook("Stop", "true");
    const std::string roots = proj_.string();
    expect_refused("Bash", "cd ..", "Relaxed", relaxed_text("..", roots));
    expect_refused("Bash", "cd src && cd /tmp", "Relaxed", relaxed_text("/tmp", roots));
    expect_refused("Bash", "cd", "Relaxed", relaxed_text("<home>", roots));
    // The sibling proj + "x" shares the root's text as a prefix but is outside it, so containment
    // is decided by path components.
    expect_refused("Bash", "cd " + bash_word(proj_.string() + "x"), "Relaxed", relaxed_text(proj_.string() + "x", roots));
    // Relaxed allows any target inside the repo, even one that does not exist. Unlike Strict it
    // also lets through targets it cannot resolve, such as "cd -" and a variable.
    expect_allowed("Bash", "cd src/deeper/still");
    expect_allowed("Bash", "cd -");
    expect_allowed("Bash", "cd $SOMEWHERE");
    expect_allowed("Bash", "cd " + bash_word(proj_));
}

// Front-end hook commands count as declared hooks; one that finds its
// script by a relative path makes the policy Strict and is named.
TEST_F(CdPolicy, FrontendHooksDecideBetweenRelaxedAndStrict) {
    const fs::path claude = proj_ / ".claude" / "settings.json";
    // A hook given by absolute path does not depend on the cwd, so the policy is only Relaxed.
    frontend_hook(claude, "/opt/hooks/check.sh");
    expect_refused("Bash", "cd ..", "Relaxed", relaxed_text("..", proj_.string()));

    // A relative script path makes the policy Strict. The note quotes the command with its run of
    // spaces collapsed and names the file that declared it.
    frontend_hook(proj_ / ".claude" / "settings.local.json", "bash   .claude/hooks/check.sh --fast");
    expect_refused("Bash", "cd src", "Strict",
                   strict_text("src", kNotRoot, proj_.string(),
                               "`bash .claude/hooks/check.sh --fast` in " + shown(proj_.string()) +
                                   "/.claude/settings.local.json"));

    // A long command is cut to 60 characters.
    const std::string long_command = "python3 tools/hooks/" + std::string(50, 'x') + ".py";
    // Both settings files now hold a relative command; the note names settings.json, and the
    // command is cut after 60 characters and followed by an ellipsis.
    frontend_hook(claude, long_command);
    expect_refused("Bash", "cd src", "Strict",
                   strict_text("src", kNotRoot, proj_.string(),
                               "`" + long_command.substr(0, 60) + "…` in " + shown(claude.string())));
}

TEST_F(CdPolicy, TheUsersOwnHooksCountToo) {
    // Hook files in the user's home are read too; "sh hooks/user.sh" is relative, so Strict.
    frontend_hook(home_.path() / ".codex" / "hooks.json", "sh hooks/user.sh");
    const fs::path codex = home_.path() / ".codex" / "hooks.json";
    expect_refused("Bash", "cd src", "Strict",
                   strict_text("src", kNotRoot, proj_.string(), "`sh hooks/user.sh` in " + shown(codex.string())));
    // Written under a top-level event key, without the "hooks" wrapper.
    write_file(codex, json{{"Stop", {{{"hooks", {{{"command", "/abs/user.sh"}}}}}}}}.dump());
    // With only an absolute command left the policy drops back to Relaxed.
    expect_refused("Bash", "cd /", "Relaxed", relaxed_text("/", proj_.string()));
}

// Unusable front-end files are passed over without a word.
TEST_F(CdPolicy, UnusableFrontendFilesAreSkippedSilently) {
    // Cut-off JSON, bytes that are not valid text, a directory where a file should be, whitespace
    // only, and an array at top level. None of them declares a hook, so Auto stays Off and nothing
    // is written to stderr.
    write_file(proj_ / ".claude" / "settings.json", "{\"hooks\": ");
    write_file(proj_ / ".claude" / "settings.local.json", "\xff\xfe not text");
    fs::create_directories(proj_ / ".codex" / "hooks.json");
    write_file(home_.path() / ".claude" / "settings.json", "   ");
    write_file(home_.path() / ".codex" / "hooks.json", "[1, 2]");
    const auto r = expect_allowed("Bash", "cd /");
    EXPECT_EQ(r.err, "");
}

// A malformed .quor/hooks.json is reported by its reader and declares
// nothing, so Auto stays Off.
TEST_F(CdPolicy, AMalformedQuorHooksFileIsReportedAndIgnored) {
    // Unlike the front-end files, a malformed .quor/hooks.json is reported on stderr, but the call
    // is still allowed.
    write_file(proj_ / ".quor" / "hooks.json", "{\"hooks\": ");
    const std::string p = payload("Bash", "cd /", proj_);
    const auto r = run(p);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.log, concat(head(p, "Bash", "cd /", proj_), {"allowed"}));
    // Only the start and end of the message are fixed; the middle is the JSON parser's own error
    // text.
    const std::string prefix = "quor: failed to parse " + (proj_ / ".quor" / "hooks.json").string() + ": ";
    EXPECT_TRUE(r.err.starts_with(prefix)) << r.err;
    EXPECT_TRUE(r.err.ends_with("; ignoring\n")) << r.err;
}

// ---- Off ----------------------------------------------------------------------------

TEST_F(CdPolicy, OffNeverLooks) {
    // The relative front-end hook would make Auto Strict; false, "off" and " NEVER " (trimmed, any
    // case) switch the policy off, so even unresolvable cds pass.
    frontend_hook(proj_ / ".claude" / "settings.json", "bash .claude/hooks/check.sh");
    for (const json& value : {json(false), json("off"), json(" NEVER ")}) {
        block_cd(value);
        expect_allowed("Bash", "cd / && cd $X && cd -");
    }
}

TEST_F(CdPolicy, NoGitRootMeansOff) {
    // plain is never git-initialised, so block_cd: true has no effect there.
    const fs::path plain = home_.path() / "plain";
    write_file(plain / ".quor" / "settings.json", R"({"bash":{"block_cd":true}})");
    const std::string p = payload("Bash", "cd /", plain);
    const auto r = run(p);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.log, concat(head(p, "Bash", "cd /", plain), {"allowed"}));
}

// ---- dialects ----------------------------------------------------------------------

TEST_F(CdPolicy, PowerShell) {
    // The tool names PowerShell, pwsh and shell use the PowerShell dialect. Set-Location, sl and
    // CHDIR (in any case) are cd words there, and after -Path the next word is the target, even
    // "-odd".
    block_cd(true);
    const std::string roots = proj_.string();
    expect_refused("PowerShell", "Set-Location ..", "Strict", strict_text("..", kNotRoot, roots));
    expect_refused("pwsh", "sl src", "Strict", strict_text("src", kNotRoot, roots));
    expect_refused("shell", "Get-Item x; CHDIR -Path -odd", "Strict", strict_text("-odd", kNotRoot, roots));
    // $env:TEMP cannot be resolved, while $env:USERPROFILE resolves to a directory that is not a
    // root.
    expect_refused("PowerShell", "cd $env:TEMP", "Strict", strict_text("$env:TEMP", kUnresolvable, roots));
    expect_refused("PowerShell", "Set-Location $env:USERPROFILE", "Strict", strict_text("$env:USERPROFILE", kNotRoot, roots));
    expect_allowed("PowerShell", "Set-Location -LiteralPath '" + proj_.string() + "'");
    expect_allowed("PowerShell", "cd");  // does not move
    expect_allowed("PowerShell", "Set-Location ~\\proj");
    // A bare backquote opens a stretch that never closes: the cd after it is
    // not a command of its own.
    expect_allowed("PowerShell", "echo `x; cd /");
    // Not a cd word in the Posix dialect.
    expect_allowed("Bash", "Set-Location / ; sl /");
}

// cmd and CommandPrompt use the cmd dialect: chdir is a cd word, & separates commands and the /d
// switch is skipped. %TEMP% is unresolvable, while %USERPROFILE% and %HOME% resolve.
TEST_F(CdPolicy, Cmd) {
    block_cd(true);
    const std::string roots = proj_.string();
    expect_refused("cmd", "chdir src", "Strict", strict_text("src", kNotRoot, roots));
    expect_refused("cmd", "dir & cd /d %TEMP%", "Strict", strict_text("%TEMP%", kUnresolvable, roots));
    expect_refused("CommandPrompt", "cd %USERPROFILE%", "Strict", strict_text("%USERPROFILE%", kNotRoot, roots));
    expect_allowed("cmd", "cd /d " + proj_.string());
    expect_allowed("cmd", "cd");
    expect_allowed("cmd", "cd %HOME%/proj");
    // '#' starts no comment in cmd.
    expect_refused("cmd", "cd #x", "Strict", strict_text("#x", kNotRoot, roots));
    // "chdir" is no cd word for a Posix shell.
    expect_allowed("Bash", "chdir /");
}

// ---- hook roots --------------------------------------------------------------------

TEST_F(CdPolicy, EveryHookRootIsRegistered) {
    // Roots come from several places here: the hook_roots children in settings (src), the
    // QUOR_HOOK_ROOTS environment entry (elsewhere), and the two directories created on disk,
    // proj-extern/lib and .extern-repos/tool.
    block_cd(true);
    const fs::path lib = home_.path() / "proj-extern" / "lib";
    const fs::path vendored = proj_ / ".extern-repos" / "tool";
    const fs::path other = home_.path() / "elsewhere";
    fs::create_directories(lib);
    fs::create_directories(vendored);
    // Rewriting the settings file keeps block_cd true alongside hook_roots, since block_cd() would
    // replace the file.
    write_file(proj_ / ".quor" / "settings.json", R"({"bash":{"block_cd":true},"hook_roots":{"children":["src"]}})");
    const std::map<std::string, std::string> env{
        {"QUOR_HOOK_ROOTS", json::array({{{"path", other.string()}, {"kind", "extern"}}}).dump()}};

    expect_allowed("Bash", "cd ../proj-extern/lib", env);
    expect_allowed("Bash", "cd .extern-repos/tool", env);
    expect_allowed("Bash", "cd src", env);
    expect_allowed("Bash", "cd " + bash_word(other), env);

    // Deepest first (then by components), as the hook roots are collected.
    const std::string roots = vendored.string() + ", " + proj_.string() + "/src, " + lib.string() + ", " +
                              other.string() + ", " + proj_.string();
    expect_refused("Bash", "cd /", "Strict", strict_text("/", kNotRoot, roots), env);

    // An unparsable QUOR_HOOK_ROOTS is reported and left out.
    const std::string p = payload("Bash", "cd " + bash_word(other), proj_);
    // With the variable unparsable, elsewhere is no longer a root, so the same cd is now refused.
    const auto r = run(p, {{"QUOR_HOOK_ROOTS", "not json"}});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.starts_with("quor: ignoring unparsable QUOR_HOOK_ROOTS\n")) << r.err;
}

// ---- the per-call override ------------------------------------------------------------

TEST_F(CdPolicy, TheOverrideLetsOneCallThrough) {
    block_cd(true);
    const std::string command = "cd /";
    const std::string p = payload("Bash", command, proj_);

    // The reason after "block-cd:" is trimmed before it is logged, and the session id is copied
    // into the JSON record; an accepted override writes nothing to stderr.
    const auto accepted = run(p, {{"QUOR_BAD_CMD_OVERRIDE", "block-cd:  one-off migration  "},
                                        {"QUOR_SESSION_ID", "s-1"}});
    EXPECT_EQ(accepted.status, 0);
    EXPECT_EQ(accepted.out, "");
    EXPECT_EQ(accepted.err, "");
    EXPECT_EQ(accepted.log,
              concat(head(p, "Bash", command, proj_),
                     {R"({"accepted":true,"event":"bad_cmd_override","reason":"one-off migration","rule_id":"block-cd","session_id":"s-1"})",
                      "block_cd_override_accepted policy=Strict reason=one-off migration", "allowed"}));

    // Another rule's id: the record says so, and the cd is still refused.
    const std::string reason = strict_text("/", kNotRoot, proj_.string());
    // The rule id is compared case-sensitively, so "Block-CD" is a mismatch and is logged as
    // attempted_rule_id.
    const auto mismatch = run(p, {{"QUOR_BAD_CMD_OVERRIDE", "Block-CD:x"}});
    EXPECT_EQ(mismatch.status, 2);
    EXPECT_EQ(mismatch.out, deny_line(reason));
    EXPECT_EQ(mismatch.log,
              concat(head(p, "Bash", command, proj_),
                     {R"({"accepted":false,"attempted_rule_id":"Block-CD","event":"bad_cmd_override","rejection_reason":"id_mismatch","rule_id":"block-cd"})",
                      "block_cd_denied policy=Strict", "BLOCKED: " + refusing_line("Bash", reason)}));

    // No reason.
    const auto bare = run(p, {{"QUOR_BAD_CMD_OVERRIDE", "block-cd:   "}});
    EXPECT_EQ(bare.status, 2);
    // Index 3 is the line right after the three head lines, where the override record is written.
    EXPECT_EQ(bare.log.at(3),
              R"({"accepted":false,"event":"bad_cmd_override","rejection_reason":"missing_reason","rule_id":"block-cd"})");

    // A cd the policy allows never asks.
    const auto quiet = expect_allowed("Bash", "cd src/..", {{"QUOR_BAD_CMD_OVERRIDE", "block-cd:x"}});
    // The target resolves to the root, so the override is never consulted and nothing is reported.
    EXPECT_EQ(quiet.err, "");
}

TEST_F(CdPolicy, TheOverrideNamesTheRelaxedMode) {
    quor_hook("Stop", "true");
    const std::string p = payload("Bash", "cd ..", proj_);
    const auto r = run(p, {{"QUOR_BAD_CMD_OVERRIDE", "block-cd:needed"}});
    EXPECT_EQ(r.status, 0);
    // The accepted line names the policy that was in force, here Relaxed from the declared Stop
    // hook.
    EXPECT_EQ(Log(r.log.end() - 2, r.log.end()), (Log{"block_cd_override_accepted policy=Relaxed reason=needed", "allowed"}));
}

// ---- CwdChanged -------------------------------------------------------------------

std::string drift_warning(const std::string& cwd, const std::string& reason, const std::string& roots) {
    // The expected stderr warning for a CwdChanged event whose new cwd breaks the policy; the
    // event's exit status stays 0.
    return "[quor] CwdChanged: the session cwd moved to " + shown(cwd) + ", " + reason + " (" + shown(roots) +
           "). A chdir from an alias or a script can bypass the PreToolUse scanner, which is why this event exists. "
           "Nothing was blocked and quor's hooks stay correctly rooted (containment is resolved per path), but `cd` "
           "back into a registered repo to restore the invariant. This is a hygiene warning; to silence it set "
           "`bash.block_cd` to false or migrate every hook to .quor/hooks.json.\n";
}
const std::string kStrictReason = "which the `bash.block_cd` policy pins to a registered root";
const std::string kRelaxedReason = "outside the registered repos the `bash.block_cd` policy pins the session to";

// Runs the binary with --event CwdChanged and an explicit process directory, which is where the
// project root is looked for when CLAUDE_PROJECT_DIR is not set.
class CwdChanged : public CdPolicy {
   protected:
    HookResult cwd_changed(const std::string& payload_text, const fs::path& process_cwd,
                           std::map<std::string, std::string> env = {}) const {
        HookRun value_reader;
        value_reader.args = {"--event", "CwdChanged"};
        value_reader.stdin_data = payload_text;
        value_reader.cwd = process_cwd;
        value_reader.env = std::move(env);
        return run(value_reader);
    }
    // The smallest CwdChanged payload, naming only the new directory.
    static std::string moved_to(const fs::path& dir) { return json{{"new_cwd", dir.string()}}.dump(); }
    static std::string event_line(const fs::path& dir) { return "cwd_changed_event cwd=" + q(dir.string()); }
};

TEST_F(CwdChanged, StrictWarnsOutsideARoot) {
    block_cd(true);
    const auto r = cwd_changed(moved_to(proj_ / "src"), proj_);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, drift_warning((proj_ / "src").string(), kStrictReason, proj_.string()));
    EXPECT_EQ(r.log, (Log{event_line(proj_ / "src"), "cwd_changed_drift_check policy=Strict",
                          "cwd_changed_drift_warning_emitted", "allowed"}));

    // src/.. normalises to the root, so no warning, yet the event line keeps the path exactly as
    // it was given.
    const auto home = cwd_changed(moved_to(proj_ / "src" / ".."), proj_ / "src");
    EXPECT_EQ(home.err, "");
    EXPECT_EQ(home.log, (Log{event_line(proj_ / "src" / ".."), "cwd_changed_drift_check policy=Strict", "allowed"}));
}

TEST_F(CwdChanged, RelaxedWarnsOutsideTheRepos) {
    quor_hook("Stop", "true");
    // In Relaxed, a move deeper into the repo is not drift; only leaving every repo warns.
    EXPECT_EQ(cwd_changed(moved_to(proj_ / "src" / "deep"), proj_).err, "");
    const auto r = cwd_changed(moved_to(home_.path()), proj_);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, drift_warning(home_.path().string(), kRelaxedReason, proj_.string()));
    EXPECT_EQ(r.log, (Log{event_line(home_.path()), "cwd_changed_drift_check policy=Relaxed",
                          "cwd_changed_drift_warning_emitted", "allowed"}));
}

TEST_F(CwdChanged, OffLogsThePolicyAndStaysQuiet) {
    // No settings and no hooks: the policy is Off, which is still logged, but no warning follows.
    const auto r = cwd_changed(moved_to("/"), proj_);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.log, (Log{event_line("/"), "cwd_changed_drift_check policy=Off", "allowed"}));
}

// Which member names the new directory.
TEST_F(CwdChanged, TheNewDirectory) {
    block_cd(true);
    const fs::path src = proj_ / "src";
    struct Row {
        std::string payload;
        fs::path expected;
    };
    // new_cwd wins over cwd. A null or blank new_cwd does not fall back to cwd but to the process
    // directory, and a non-string cwd is ignored. A leading space is kept, and a payload that is
    // empty, whitespace, an array or a string also names the process directory.
    const std::vector<Row> rows = {
        {json{{"new_cwd", src.string()}, {"cwd", "/elsewhere"}}.dump(), src},
        {json{{"new_cwd", nullptr}, {"cwd", "/elsewhere"}}.dump(), proj_},  // no fall back to cwd
        {json{{"new_cwd", "   "}, {"cwd", "/elsewhere"}}.dump(), proj_},
        {json{{"cwd", src.string()}}.dump(), src},
        {json{{"cwd", 7}}.dump(), proj_},
        {json{{"new_cwd", " " + src.string()}}.dump(), " " + src.string()},  // taken unchanged
        {"", proj_},
        {" \n ", proj_},
        {"[1, 2]", proj_},
        {"\"text\"", proj_},
    };
    for (const auto& row : rows) {
        const auto r = cwd_changed(row.payload, proj_);
        EXPECT_EQ(r.status, 0) << row.payload;
        ASSERT_FALSE(r.log.empty()) << row.payload;
        EXPECT_EQ(r.log.front(), event_line(row.expected)) << row.payload;
        EXPECT_EQ(r.log.back(), "allowed") << row.payload;
    }
}

TEST_F(CwdChanged, APayloadThatIsNotJson) {
    block_cd(true);
    // The text is 12 characters long, so the decode error points at its end. After a decode error
    // no drift check runs, and the status is still 0.
    const auto r = cwd_changed("{\"new_cwd\": ", proj_);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.log.size(), 2u);
    EXPECT_TRUE(r.log[0].starts_with("cwd_changed_json_decode_error: ")) << r.log[0];
    EXPECT_TRUE(r.log[0].ends_with(" at line 1 column 12")) << r.log[0];
    EXPECT_EQ(r.log[1], "allowed");
}

TEST_F(CwdChanged, TheProjectRoot) {
    block_cd(true);
    const fs::path other = home_.path() / "other";
    fs::create_directories(other / "sub");
    ASSERT_EQ(run_program({"git", "init", "-q"}, other), 0);
    write_file(other / ".quor" / "settings.json", R"({"bash":{"block_cd":true}})");

    // CLAUDE_PROJECT_DIR names the project, whatever the process's directory.
    const auto named = cwd_changed(moved_to(other / "sub"), proj_, {{"CLAUDE_PROJECT_DIR", other.string()}});
    EXPECT_EQ(named.err, drift_warning((other / "sub").string(), kStrictReason, other.string()));

    // Taken as it is, not searched upwards: a folder inside the checkout is
    // the root, and the hook roots are its own.
    const auto inner = cwd_changed(moved_to(other), proj_, {{"CLAUDE_PROJECT_DIR", (other / "sub").string()}});
    // Index 1 is the drift-check line, right after the event line.
    EXPECT_EQ(inner.log.at(1), "cwd_changed_drift_check policy=Strict");
    EXPECT_EQ(inner.err, drift_warning(other.string(), kStrictReason, (other / "sub").string()));

    // A missing folder: the git root of the process's directory.
    const auto missing =
        cwd_changed(moved_to(other), proj_ / "src", {{"CLAUDE_PROJECT_DIR", (home_.path() / "gone").string()}});
    EXPECT_EQ(missing.err, drift_warning(other.string(), kStrictReason, proj_.string()));

    // A folder in no git checkout: the policy is Off.
    const fs::path plain = home_.path() / "plain";
    write_file(plain / ".quor" / "settings.json", R"({"bash":{"block_cd":true}})");
    // A named folder outside every git checkout turns the policy Off, even though its settings say
    // true.
    const auto off = cwd_changed(moved_to("/"), proj_, {{"CLAUDE_PROJECT_DIR", plain.string()}});
    EXPECT_EQ(off.err, "");
    EXPECT_EQ(off.log, (Log{event_line("/"), "cwd_changed_drift_check policy=Off", "allowed"}));

    // No project root at all: no drift check.
    const auto none = cwd_changed(moved_to("/"), plain);
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.err, "");
    EXPECT_EQ(none.log, (Log{event_line("/"), "allowed"}));
}

// The hooks declared for CwdChanged run; a refusal is logged and reported
// but changes nothing.
TEST_F(CwdChanged, ARefusingHookCannotBeEnforced) {
    // here() picks the Posix or the cmd form for the host. Either form saves its stdin to
    // seen.json, prints a block decision, writes "stay put" to stderr and exits 2.
    const std::string command = *test_os::ShellText{
        "cat > seen.json; echo '{\"decision\":\"block\"}'; echo stay put >&2; exit 2",
        child_in_cmd() + " cat > seen.json& echo {\"decision\":\"block\"}& echo stay put>&2& exit 2"}
                                     .here();
    // Declaring a hook in .quor/hooks.json also makes the policy Relaxed, which is why the warning
    // below uses the Relaxed reason.
    write_file(proj_ / ".quor" / "hooks.json", json{{"hooks", {{"CwdChanged", {{{"command", command}}}}}}}.dump());
    const std::string p = json{{"new_cwd", home_.path().string()}, {"cwd", proj_.string()}}.dump();
    // Set, QUOR_HOOK_DISPATCH would stop the hooks of a tool call; here they
    // always run.
    const auto r = cwd_changed(p, proj_, {{"QUOR_HOOK_DISPATCH", "0"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // The text in parentheses is the hook's stderr, and it follows the drift warning.
    EXPECT_EQ(r.err, drift_warning(home_.path().string(), kRelaxedReason, proj_.string()) +
                         "[quor] a declared CwdChanged hook refused this move (stay put) — but the cwd has already "
                         "changed and CwdChanged refusals cannot be enforced, so nothing was blocked.\n");
    const std::string hook = q(command);
    EXPECT_EQ(r.log, (Log{event_line(home_.path()), "cwd_changed_drift_check policy=Relaxed",
                          "cwd_changed_drift_warning_emitted", "quor_hook_ran command=" + hook + " exit=2",
                          "quor_hook_blocked command=" + hook, "cwd_changed_denial_not_enforceable: stay put",
                          "allowed"}));
    // The hook received the payload on stdin exactly as it was sent.
    EXPECT_EQ(read_file(proj_ / "seen.json"), p);
}

// A payload that is not an object still gets the drift check, but names no
// call, so no hook runs.
TEST_F(CwdChanged, AnArrayPayloadRunsNoHooks) {
    // If this hook ran it would create the file ran, which is checked below.
    write_file(proj_ / ".quor" / "hooks.json",
               json{{"hooks", {{"CwdChanged", {{{"command", "touch ran; exit 2"}}}}}}}.dump());
    const auto r = cwd_changed("[]", proj_);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.log, (Log{event_line(proj_), "cwd_changed_drift_check policy=Relaxed", "allowed"}));
    EXPECT_FALSE(fs::exists(proj_ / "ran"));
}

TEST_F(CwdChanged, AllowingHooksLeaveNoTrace) {
    // The hook exits 0; its stdout "ok" is not passed on, and no quor_hook_ran line is logged for
    // it.
    write_file(proj_ / ".quor" / "hooks.json",
               json{{"hooks", {{"CwdChanged", {{{"command", *test_os::ShellText{"echo ok; touch ran",
                                                                                 "echo ok& type nul > ran"}
                                                                   .here()}}}}}}}
                   .dump());
    const auto r = cwd_changed(moved_to(proj_ / "src"), proj_);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.log, (Log{event_line(proj_ / "src"), "cwd_changed_drift_check policy=Relaxed", "allowed"}));
    EXPECT_TRUE(fs::exists(proj_ / "ran"));
}

// Standard input that stays open: the read gives up, the road still ends 0.
TEST_F(CwdChanged, AnIncompleteReadStillEndsWithZero) {
    HookRun value_reader;
    // The --event=CwdChanged form is accepted as well as the two-word form.
    value_reader.args = {"--event=CwdChanged"};
    value_reader.stdin_data = "{\"new_cwd\"";
    // KeepOpen leaves stdin open after the data, so only the timeouts can end the read.
    value_reader.stdin_mode = StdinMode::KeepOpen;
    value_reader.cwd = proj_;
    // The 0.2 s idle limit ends the read long before the 600 s deadline. The log shows bytes=10,
    // the length of the partial text, followed by a decode error and no drift check.
    value_reader.env = {{"QUOR_HOOK_STDIN_IDLE_TIMEOUT_SEC", "0.2"}, {"QUOR_HOOK_STDIN_DEADLINE_SEC", "600"}};
    const auto r = run(value_reader);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(r.log.size(), 3u);
    EXPECT_TRUE(r.log[0].starts_with("stdin_read_incomplete mode=threaded reason=idle bytes=10")) << r.log[0];
    EXPECT_TRUE(r.log[1].starts_with("cwd_changed_json_decode_error: ")) << r.log[1];
    EXPECT_EQ(r.log[2], "allowed");
}

}  // namespace
}  // namespace quor::e2e
