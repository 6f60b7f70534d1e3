// Whole runs of quor-hook on the tool-call road: where each kind of payload
// ends, with its exact output, status and hook-log lines.

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "e2e/harness.hpp"

namespace quor::e2e {
namespace {

using Log = std::vector<std::string>;

std::string payload(const std::string& command) {
    return nlohmann::json{{"tool_name", "Bash"}, {"tool_input", {{"command", command}}}, {"cwd", "/tmp"}}.dump();
}

const char* kGitStatus = R"({"tool_name":"Bash","tool_input":{"command":"git status"},"cwd":"/tmp"})";

TEST(Road, PlainCommandIsAllowed) {
    HookHome home;
    const auto r = home.run(kGitStatus);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.log, (Log{"raw_stdin_bytes=71", R"(tool_name="Bash" cwd="/tmp" command="git status")", "rm_variable_resolution=unchanged", "allowed"}));
}

TEST(Road, WhitespacePayloadReadsAsEmptyObject) {
    HookHome home;
    const auto r = home.run(" \n\t ");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    const std::string cwd_line = "tool_name=\"?\" cwd=" + quoted_form(home.path().string()) + " command=\"\"";
    EXPECT_EQ(r.log, (Log{"raw_stdin_bytes=4", cwd_line, "rm_variable_resolution=unchanged", "allowed"}));
}

// One row of the Undecodable table: the payload bytes and the environment and arguments the hook
// runs with, then the exact exit status, stdout, stderr and log lines expected back.
struct UndecodableCase {
    const char* name;
    std::string payload;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int status;
    std::string out;
    std::string err;
    Log log_tail;  // messages after raw_stdin_bytes
};

// Each row given to INSTANTIATE_TEST_SUITE_P below runs once through EndsAsThePayloadAllows, named
// by its name field.
class Undecodable : public ::testing::TestWithParam<UndecodableCase> {};

// Every undecodable payload still gets its byte count logged first. So the test checks that line
// apart and compares the rest of the log whole against log_tail.
TEST_P(Undecodable, EndsAsThePayloadAllows) {
    const auto& c = GetParam();
    HookHome home;
    const auto r = home.run(c.payload, c.env, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    ASSERT_FALSE(r.log.empty());
    // The count is the raw size of what was fed in. For example, "hello there" gives
    // raw_stdin_bytes=11, whether or not it decodes.
    EXPECT_EQ(r.log.front(), "raw_stdin_bytes=" + std::to_string(c.payload.size()));
    EXPECT_EQ(Log(r.log.begin() + 1, r.log.end()), c.log_tail);
}

// Refusal text for a payload that fails to decode and names no removal. The refused rows expect it
// twice: wrapped by deny_line on stdout, and after the block-bad-cmd prefix on stderr.
const std::string kNotJsonGeneric =
    "Blocked: the hook could not decode the tool-call payload, so the hook could not check the command in it against "
    "its rules. Retry the command.";
// Chosen over the generic text when the undecodable payload mentions rm, as in "{rm -rf x".
const std::string kNotJsonRemoval =
    "Blocked unsafe removal: the hook could not decode the tool-call payload, so the hook could not check the "
    "removal it contains. Retry the command, or issue the removal as its own tool call using literal paths.";
// Used when the payload decodes but is not an object, and it names a removal (rmdir in the
// ArrayMentioningRmdir row).
const std::string kShapeRemoval =
    "Blocked unsafe removal: the hook could not recognize the tool-call payload shape, so the hook could not check "
    "the removal it contains. Retry the command, or issue the removal as its own tool call using literal paths.";
// Under QUOR_CMD_GATE the refusal carries no "Blocked" lead. Stderr prefixes it with "[quor
// cmd-gate] ", and the log with "GATE-BLOCKED: " plus that prefix.
const std::string kGateNotJson =
    "the hook could not decode the tool-call payload, so the command could not be verified. Retry it.";

// Refused rows exit 2. An array without a removal word exits 0 with only unsupported_payload_shape
// logged. A non-PreToolUse event exits 0 even under the gate with rm in the text.
// ForcePushInABrokenObject lacks its closing brace: the text is 63 bytes long, so the error sits
// at column 63. NestedTooDeep fails with the recursion limit at column 129, long before its 200th
// bracket.
INSTANTIATE_TEST_SUITE_P(
    Payloads, Undecodable,
    ::testing::Values(
        // Whatever it holds, a payload that cannot be decoded is refused.
        UndecodableCase{"NotJsonWithoutRemoval", "hello there", {}, {}, 2, deny_line(kNotJsonGeneric),
                        "[block-bad-cmd hook] refusing an unverifiable payload: " + kNotJsonGeneric + "\n",
                        {"json_decode_error: expected value at line 1 column 1", "BLOCKED: " + kNotJsonGeneric}},
        UndecodableCase{"ForcePushInABrokenObject",
                        R"({"tool_name":"Bash","tool_input":{"command":"git push --force"})", {}, {}, 2,
                        deny_line(kNotJsonGeneric),
                        "[block-bad-cmd hook] refusing an unverifiable payload: " + kNotJsonGeneric + "\n",
                        {"json_decode_error: EOF while parsing an object at line 1 column 63",
                         "BLOCKED: " + kNotJsonGeneric}},
        UndecodableCase{"NotJsonMentioningRm", "{rm -rf x", {}, {}, 2, deny_line(kNotJsonRemoval),
                        "[block-bad-cmd hook] refusing an unverifiable payload: " + kNotJsonRemoval + "\n",
                        {"json_decode_error: key must be a string at line 1 column 2", "BLOCKED: " + kNotJsonRemoval}},
        UndecodableCase{"NotJsonUnderGate", "nope", {}, {{"QUOR_CMD_GATE", "1"}}, 2, deny_line(kGateNotJson),
                        "[quor cmd-gate] " + kGateNotJson + "\n",
                        {"json_decode_error: expected ident at line 1 column 2",
                         "GATE-BLOCKED: [quor cmd-gate] " + kGateNotJson}},
        UndecodableCase{"OtherEventNeverRefuses", "{rm -rf x", {"--event", "Stop"}, {{"QUOR_CMD_GATE", "1"}}, 0,
                        "", "",
                        {"json_decode_error: key must be a string at line 1 column 2"}},
        UndecodableCase{"ArrayPayload", R"(["Bash","ls"])", {}, {}, 0, "", "", {"unsupported_payload_shape"}},
        UndecodableCase{"ArrayMentioningRmdir", R"(["rmdir","x"])", {}, {}, 2, deny_line(kShapeRemoval),
                        "[block-bad-cmd hook] refusing an unverifiable payload: " + kShapeRemoval + "\n",
                        {"unsupported_payload_shape", "BLOCKED: " + kShapeRemoval}},
        UndecodableCase{"NestedTooDeep", std::string(200, '[') + std::string(200, ']'), {}, {}, 2,
                        deny_line(kNotJsonGeneric),
                        "[block-bad-cmd hook] refusing an unverifiable payload: " + kNotJsonGeneric + "\n",
                        {"json_decode_error: recursion limit exceeded at line 1 column 129",
                         "BLOCKED: " + kNotJsonGeneric}}),
    [](const auto& info) { return info.param.name; });

// The read ends on idle rather than on a closed pipe, and the stop reason is carried into the
// refusal text.
TEST(Road, StopReasonIsNamedInTheRefusal) {
    HookHome home;
    HookRun run;
    // A JSON object cut off mid-string. It decodes only if more bytes arrive, and none will.
    run.stdin_data = "{\"tool_name\":\"Bash\",\"tool_input\":{\"command\":\"rm -rf /x";
    run.stdin_mode = StdinMode::KeepOpen;
    // The pipe stays open after the payload: the idle time-out ends the read,
    // never the deadline.
    run.env = {{"QUOR_HOOK_STDIN_IDLE_TIMEOUT_SEC", "0.1"}, {"QUOR_HOOK_STDIN_DEADLINE_SEC", "600"}};
    const auto r = home.run(run);
    const std::string reason =
        "Blocked unsafe removal: the hook could not decode the tool-call payload (the read stopped at `idle`), so "
        "the hook could not check the removal it contains. Retry the command, or issue the removal as its own tool "
        "call using literal paths.";
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, deny_line(reason));
    ASSERT_EQ(r.log.size(), 4u);
    EXPECT_EQ(r.log[0], "stdin_read_incomplete mode=threaded reason=idle bytes=" + std::to_string(run.stdin_data.size()));
    EXPECT_EQ(r.log[3], "BLOCKED: " + reason);
}

// What the lenient reading makes readable is judged by every rule: an
// escape the standard does not have reads as U+FFFD, and what follows the
// first whole object is left unread, with a line in the log.
TEST(Road, LenientlyReadPayloadsAreJudged) {
    // One lenient-decoding case: the payload, the log line the lenient decoder must write, and the
    // command it must pull out.
    struct Case {
        const char* name;
        std::string payload;
        std::string lenient_line;  // the json_decode_lenient message
        std::string command;       // as the lenient reading decodes it
    };
    // In SecondObject the first object is 77 bytes, so the trailing text starts at column 78.
    // TrailingText has a space there first, so its error lands on column 79. In InvalidEscape, \q
    // is no JSON escape, and the command ends in the UTF-8 bytes of U+FFFD.
    const Case cases[] = {
        {"InvalidEscape", R"({"tool_name":"Bash","tool_input":{"command":"git push --force \q"},"cwd":"/tmp"})",
         "json_decode_lenient: invalid escape at line 1 column 64", "git push --force \xEF\xBF\xBD"},
        {"SecondObject",
         R"({"tool_name":"Bash","tool_input":{"command":"git push --force"},"cwd":"/tmp"}{"tool_input":{}})",
         "json_decode_lenient: trailing characters at line 1 column 78", "git push --force"},
        {"TrailingText", R"({"tool_name":"Bash","tool_input":{"command":"git push --force"},"cwd":"/tmp"} and more)",
         "json_decode_lenient: trailing characters at line 1 column 79", "git push --force"},
    };
    // The user's rule on git.
    const std::string rules = R"({"bad_commands":[{"match":"git","replacement":"git push --force-with-lease"}]})";
    // Each case gets a fresh home, so the settings file of one case cannot leak into the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HookHome home;
        write_file(home.path() / ".quor" / "settings.json", rules);
        // The lenient line sits at log index 1, right after raw_stdin_bytes and before the
        // tool_name/cwd/command summary at index 2.
        const auto r = home.run(c.payload);
        // Status 2 shows the leniently read command was matched against the git rule, not let
        // through unjudged.
        EXPECT_EQ(r.status, 2);
        ASSERT_GE(r.log.size(), 3u);
        EXPECT_EQ(r.log[1], c.lenient_line);
        EXPECT_EQ(r.log[2], "tool_name=\"Bash\" cwd=\"/tmp\" command=" + quoted_form(c.command));
        // Refused by the rule: its refusal, then its audit record.
        EXPECT_TRUE(r.log[r.log.size() - 2].starts_with("BLOCKED: ")) << r.log[r.log.size() - 2];
        EXPECT_NE(r.log.back().find("\"event\":\"bad_cmd_denied\""), std::string::npos) << r.log.back();
    }
}

// A payload past the 1 MiB bound is refused, whatever the part read holds;
// one byte under it is read and judged.
TEST(Road, PayloadPastTheBoundIsRefused) {
    // Builds a complete, valid object exactly size bytes long by filling the echo argument with
    // x's. size must be at least head plus tail, or the subtraction wraps around.
    const auto payload_of_size = [](std::size_t size) {
        const std::string head = R"({"tool_name":"Bash","tool_input":{"command":"echo )";
        const std::string tail = R"("}})";
        return head + std::string(size - head.size() - tail.size(), 'x') + tail;
    };
    const std::string generic =
        "Blocked: the tool-call payload was too large to read (the hook reads at most 1 MiB of it), so the hook could "
        "not check the command in it against its rules. Retry with a shorter command: write long text to a file "
        "first, or split the work into several tool calls.";
    const std::string gate =
        "the tool-call payload was too large to read (the hook reads at most 1 MiB of it), so the command could not "
        "be verified. Retry it.";
    // Both time limits set far out, so the only thing that can end the read is the 1 MiB byte
    // bound.
    const std::map<std::string, std::string> unbounded = {{"QUOR_HOOK_STDIN_IDLE_TIMEOUT_SEC", "600"},
                                                          {"QUOR_HOOK_STDIN_DEADLINE_SEC", "600"}};
    {
        HookHome home;  // at the bound: read whole and judged
        // 1048575 is 1 MiB minus one byte: read whole, decoded and allowed like any echo.
        const auto r = home.run(payload_of_size(1048575), unbounded);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.log.front(), "raw_stdin_bytes=1048575");
        EXPECT_EQ(r.log.back(), "allowed");
    }
    {
        HookHome home;  // one past it: refused, though the object is whole
        // At 1048576 bytes the reader stops with reason=max_bytes, logged before raw_stdin_bytes.
        // The payload is refused with the size message even though it is a whole object.
        const auto r = home.run(payload_of_size(1048576), unbounded);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, deny_line(generic));
        EXPECT_EQ(r.err, "[block-bad-cmd hook] refusing an unverifiable payload: " + generic + "\n");
        EXPECT_EQ(r.log, (Log{"stdin_read_incomplete mode=threaded reason=max_bytes bytes=1048576",
                              "raw_stdin_bytes=1048576", "BLOCKED: " + generic}));
    }
    {
        HookHome home;  // under the gate
        auto env = unbounded;
        env["QUOR_CMD_GATE"] = "1";
        // Well past the bound, under the gate: the gate wording replaces the generic one.
        const auto r = home.run(payload_of_size(1048576 + 70000), env);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, deny_line(gate));
        EXPECT_EQ(r.log.back(), "GATE-BLOCKED: [quor cmd-gate] " + gate);
    }
    {
        HookHome home;  // another event is not refused for it
        // With --event Stop the same oversized payload exits 0 and writes nothing to stdout.
        const auto r = home.run(payload_of_size(1048576), unbounded, {"--event", "Stop"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
    }
}

// Commands nested as deep as the checks read are judged; one level deeper,
// the rest of the text is refused whole, for every kind of nesting.
TEST(Road, NestingAtTheBoundAndOnePast) {
    const std::string too_deep =
        "Blocked: the command nests commands more than 8 levels deep (command or process substitutions, backquotes, "
        "eval, shell -c bodies, scripts fed to a shell), and the hook does not read past that depth, so what runs "
        "there could not be checked. Flatten the command: run the inner commands first, or as tool calls of their "
        "own.";
    const std::string groups_too_deep =
        "Blocked: the command nests subshells or groups more than 8 levels deep, and the hook does not read past that "
        "depth, so what runs there could not be checked. Flatten the command: run the inner commands as tool calls "
        "of their own.";
    const std::string find_root =
        "`find /` walks the entire filesystem: it does not terminate, and on Windows/MSYS it leaks handles until no "
        "process on the host can start (quor#589). Scope the search to a real directory, or use the Glob/Grep tools. "
        "Note `-maxdepth` does not make this safe. To do it anyway, set "
        "QUOR_BAD_CMD_OVERRIDE=\"find-filesystem-root:<your reason for needing the raw command>\" for this tool call "
        "and re-run the exact same command unchanged.";
    // POSIX single quoting: each ' becomes '\'' inside a quoted span, so it's becomes 'it'\''s'.
    // At each eval or -c level the quotes of the level inside are quoted again.
    const auto single_quoted = [](const std::string& text) {
        std::string out = "'";
        for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out + "'";
    };
    // Each kind wraps a text in one level of itself.
    using Wrap = std::function<std::string(const std::string&, int)>;
    // Each entry wraps a text in one level of its own kind of nesting. Backquotes escape \, ` and
    // $, so inner backquotes survive inside outer ones: echo `x` wrapped once more becomes echo
    // `echo \`x\``.
    const std::pair<const char*, Wrap> kinds[] = {
        {"substitution", [](const std::string& t, int) { return "echo $(" + t + ")"; }},
        {"backquotes",
         [](const std::string& t, int) {
             std::string escaped;
             for (const char c : t) {
                 if (c == '\\' || c == '`' || c == '$') escaped += '\\';
                 escaped += c;
             }
             return "echo `" + escaped + "`";
         }},
        {"process substitution", [](const std::string& t, int) { return "cat <(" + t + ")"; }},
        {"heredoc-fed shell",
         [](const std::string& t, int level) {
             // The terminator takes the level in its name, so nested heredocs end at distinct
             // words: E0 innermost, then E1 and so on outward.
             const std::string end = "E" + std::to_string(level);
             return "bash <<'" + end + "'\n" + t + "\n" + end;
         }},
        {"eval", [&](const std::string& t, int) { return "eval " + single_quoted(t); }},
        {"-c body", [&](const std::string& t, int) { return "bash -c " + single_quoted(t); }},
    };
    // Applies wrap levels times, innermost first. With substitution and 2 levels, "echo ok"
    // becomes "echo $(echo $(echo ok))".
    const auto nest = [](const Wrap& wrap, int levels, std::string text) {
        for (int level = 0; level < levels; ++level) text = wrap(text, level);
        return text;
    };
    for (const auto& [kind, wrap] : kinds) {
        SCOPED_TRACE(kind);
        HookHome home;
        // At the bound the innermost text is read: judged as ever.
        const auto at_bound = home.run(payload(nest(wrap, 8, "echo ok")));
        EXPECT_EQ(at_bound.status, 0) << at_bound.out;
        const auto refused_at_bound = home.run(payload(nest(wrap, 8, "find /")));
        EXPECT_EQ(refused_at_bound.status, 2);
        EXPECT_EQ(refused_at_bound.out, deny_line(find_root));
        // One past it, nothing is read there: refused whole.
        const auto past = home.run(payload(nest(wrap, 9, "echo ok")));
        EXPECT_EQ(past.status, 2);
        EXPECT_EQ(past.out, deny_line(too_deep));
    }
    // Subshells and groups are read to a depth of their own.
    const std::pair<const char*, Wrap> groups[] = {
        {"group", [](const std::string& t, int) { return "{ " + t + "; }"; }},
        {"subshell", [](const std::string& t, int) { return "( " + t + " )"; }},
    };
    // Groups and subshells have their own depth limit and their own refusal text, separate from
    // the substitution kinds above.
    for (const auto& [kind, wrap] : groups) {
        SCOPED_TRACE(kind);
        HookHome home;
        EXPECT_EQ(home.run(payload(nest(wrap, 8, "echo ok"))).status, 0);
        const auto past = home.run(payload(nest(wrap, 9, "echo ok")));
        EXPECT_EQ(past.status, 2);
        EXPECT_EQ(past.out, deny_line(groups_too_deep));
    }
}

// A payload of whitespace only, under the gate, is refused with the empty-payload message. The log
// holds just the byte count and the gate line, with no tool_name summary.
TEST(Road, EmptyPayloadUnderTheGate) {
    const std::string message =
        "the hook received an empty tool-call payload, so the command could not be verified. Retry it.";
    for (const std::string gate : {"1", " on ", "enforce"}) {
        HookHome home;
        const auto r = home.run("  ", {{"QUOR_CMD_GATE", gate}});
        EXPECT_EQ(r.status, 2) << gate;
        EXPECT_EQ(r.out, deny_line(message));
        EXPECT_EQ(r.err, "[quor cmd-gate] " + message + "\n");
        EXPECT_EQ(r.log, (Log{"raw_stdin_bytes=2", "GATE-BLOCKED: [quor cmd-gate] " + message}));
    }
}

TEST(Road, GateWordsThatDoNotSwitchItOn) {
    for (const std::string gate : {"ON", "true", "yes", ""}) {
        HookHome home;
        const auto r = home.run("", {{"QUOR_CMD_GATE", gate}});
        EXPECT_EQ(r.status, 0) << gate;
        EXPECT_EQ(r.log.back(), "allowed") << gate;
    }
    // Only PreToolUse can switch the gate on.
    HookHome home;
    // The --event=Stop form also keeps the gate off, even with QUOR_CMD_GATE=1.
    const auto r = home.run("", {{"QUOR_CMD_GATE", "1"}}, {"--event=Stop"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.log.back(), "allowed");
}

TEST(Road, BlankShellCommand) {
    const std::string gate_message =
        "the hook could not extract a command from the tool-call payload, so the command could not be verified. "
        "Retry it.";
    const std::string removal_message =
        "Blocked unsafe removal: the hook could not extract a command from the tool-call payload, so the hook could "
        "not check the removal it contains. Retry the command, or issue the removal as its own tool call using "
        "literal paths.";
    {
        HookHome home;  // gate off, nothing that names a removal: goes on and is allowed
        // A command of only spaces with the gate off gets no refusal, since nothing in the payload
        // names a removal.
        const auto r = home.run(R"({"tool_name":"Bash","tool_input":{"command":"  "}})");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.log.back(), "allowed");
    }
    {
        HookHome home;  // gate off, the payload mentions rm elsewhere
        // The lowercase "bash" still counts as a shell tool with no command. Because the payload
        // mentions rm in its description, the removal refusal applies.
        const auto r = home.run(R"({"tool_name":"bash","tool_input":{"description":"rm old files"}})");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, deny_line(removal_message));
        EXPECT_EQ(r.err, "[block-bad-cmd hook] refusing an unverifiable payload: " + removal_message + "\n");
        EXPECT_EQ(r.log.back(), "BLOCKED: " + removal_message);
    }
    {
        HookHome home;  // gate on
        // A PowerShell call with an empty tool_input under the gate is refused for having no
        // command to extract.
        const auto r = home.run(R"({"tool_name":"PowerShell","tool_input":{}})", {{"QUOR_CMD_GATE", "1"}});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, deny_line(gate_message));
        EXPECT_EQ(r.log.back(), "GATE-BLOCKED: [quor cmd-gate] " + gate_message);
    }
    {
        HookHome home;  // another event: not refused, and the gate stays off
        const auto r = home.run(R"({"tool_name":"Bash","tool_input":{"description":"rm"}})",
                                {{"QUOR_CMD_GATE", "1"}}, {"--event", "Stop"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.log.back(), "allowed");
    }
    {
        HookHome home;  // not a shell tool: a blank command is no matter
        // A non-shell tool needs no command, and the "/rm" in its path does not trigger the
        // removal refusal.
        const auto r = home.run(R"({"tool_name":"Read","tool_input":{"file_path":"/rm"}})");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.log.back(), "allowed");
    }
}

// An agent_id marks the caller as a subagent. Its request to create an Agent is refused even with
// the gate on and no command in the payload.
TEST(Road, RecursiveSubAgentIsRefusedBeforeTheGate) {
    HookHome home;
    // " TRUE " switches this guard on: unlike QUOR_CMD_GATE, it accepts this word despite the case
    // and the blanks.
    const auto r = home.run(R"({"tool_name":"Agent","agent_id":"a1","tool_input":{"prompt":"go"}})",
                            {{"QUOR_BLOCK_RECURSIVE_AGENTS", " TRUE "}, {"QUOR_CMD_GATE", "1"}});
    const std::string message =
        "[quor_agent_depth_exceeded] subagent a1 may not create another agent. quor allows the primary session to "
        "delegate, but not a subagent to delegate again \u2014 recursive delegation is how one request becomes "
        "hundreds. Do this work in the current agent, or hand it back to the session that started you. Unset "
        "QUOR_BLOCK_RECURSIVE_AGENTS to disable this guard.";
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, deny_line(message));
    // Stderr uses the "[quor] " prefix, not the gate or block-bad-cmd ones.
    EXPECT_EQ(r.err, "[quor] " + message + "\n");
    EXPECT_EQ(r.log.back(), "RECURSIVE-AGENT-BLOCKED: " + message);
    // No log line may mention the gate, so the agent check decided before any gate check could.
    for (const auto& line : r.log) EXPECT_EQ(line.find("GATE-BLOCKED"), std::string::npos);

    HookHome primary;  // the primary session may delegate
    // Without agent_id the same Agent call comes from the primary session and exits 0.
    const auto p = primary.run(R"({"tool_name":"Agent","tool_input":{"prompt":"go"}})",
                               {{"QUOR_BLOCK_RECURSIVE_AGENTS", "1"}});
    EXPECT_EQ(p.status, 0);
}

TEST(Road, LogValuesAreQuoted) {
    HookHome home;
    // The raw JSON decodes to a real quote in the tool name, a tab, a newline and a backslash in
    // the command, and a backslash in the cwd.
    const auto r = home.run(R"({"tool_name":"Ba\"sh","tool_input":{"command":"echo \"a\"\tb\nc\\d"},"cwd":"C:\\w"})");
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.log.size(), 4u);
    // The summary line escapes each of those again, so every value stays inside its own quotes on
    // one line.
    EXPECT_EQ(r.log[1], R"(tool_name="Ba\"sh" cwd="C:\\w" command="echo \"a\"\tb\nc\\d")");
}

// Covers a bare --event with no value, the = form, the two-word form, an uppercase flag and stray
// arguments.
TEST(Road, EventArgumentForms) {
    // Only the tool-call road exists for these; each must still end allowed
    // and never fail on odd arguments.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {}, {"--event=Stop"}, {"--event", "Stop"}, {"--event"}, {"--EVENT=Stop", "x", "--y"}}) {
        HookHome home;
        const auto r = home.run(kGitStatus, {}, args);
        // Each form must end allowed with exit 0. A malformed flag must not fail the run or refuse
        // the call.
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.log.back(), "allowed");
    }
}

}  // namespace
}  // namespace quor::e2e
