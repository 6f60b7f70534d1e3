// Whole runs of quor-hook on the tool-call road: where each kind of payload
// ends, with its exact output, status and hook-log lines.

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "e2e/harness.hpp"

namespace quor::e2e {
namespace {

using Log = std::vector<std::string>;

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

class Undecodable : public ::testing::TestWithParam<UndecodableCase> {};

TEST_P(Undecodable, EndsAsThePayloadAllows) {
    const auto& c = GetParam();
    HookHome home;
    const auto r = home.run(c.payload, c.env, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    ASSERT_FALSE(r.log.empty());
    EXPECT_EQ(r.log.front(), "raw_stdin_bytes=" + std::to_string(c.payload.size()));
    EXPECT_EQ(Log(r.log.begin() + 1, r.log.end()), c.log_tail);
}

const std::string kNotJsonRemoval =
    "Blocked unsafe removal: the hook could not decode the tool-call payload, so the hook could not check the "
    "removal it contains. Retry the command, or issue the removal as its own tool call using literal paths.";
const std::string kShapeRemoval =
    "Blocked unsafe removal: the hook could not recognize the tool-call payload shape, so the hook could not check "
    "the removal it contains. Retry the command, or issue the removal as its own tool call using literal paths.";
const std::string kGateNotJson =
    "the hook could not decode the tool-call payload, so the command could not be verified. Retry it.";

INSTANTIATE_TEST_SUITE_P(
    Payloads, Undecodable,
    ::testing::Values(
        UndecodableCase{"NotJsonWithoutRemoval", "hello there", {}, {}, 0, "", "",
                        {"json_decode_error: expected value at line 1 column 1"}},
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
        UndecodableCase{"NestedTooDeep", std::string(200, '[') + std::string(200, ']'), {}, {}, 0, "", "",
                        {"json_decode_error: recursion limit exceeded at line 1 column 129"}}),
    [](const auto& info) { return info.param.name; });

TEST(Road, StopReasonIsNamedInTheRefusal) {
    HookHome home;
    HookRun run;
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
        const auto r = home.run(R"({"tool_name":"Bash","tool_input":{"command":"  "}})");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.log.back(), "allowed");
    }
    {
        HookHome home;  // gate off, the payload mentions rm elsewhere
        const auto r = home.run(R"({"tool_name":"bash","tool_input":{"description":"rm old files"}})");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, deny_line(removal_message));
        EXPECT_EQ(r.err, "[block-bad-cmd hook] refusing an unverifiable payload: " + removal_message + "\n");
        EXPECT_EQ(r.log.back(), "BLOCKED: " + removal_message);
    }
    {
        HookHome home;  // gate on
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
        const auto r = home.run(R"({"tool_name":"Read","tool_input":{"file_path":"/rm"}})");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.log.back(), "allowed");
    }
}

TEST(Road, RecursiveSubAgentIsRefusedBeforeTheGate) {
    HookHome home;
    const auto r = home.run(R"({"tool_name":"Agent","agent_id":"a1","tool_input":{"prompt":"go"}})",
                            {{"QUOR_BLOCK_RECURSIVE_AGENTS", " TRUE "}, {"QUOR_CMD_GATE", "1"}});
    const std::string message =
        "[quor_agent_depth_exceeded] subagent a1 may not create another agent. quor allows the primary session to "
        "delegate, but not a subagent to delegate again \u2014 recursive delegation is how one request becomes "
        "hundreds. Do this work in the current agent, or hand it back to the session that started you. Unset "
        "QUOR_BLOCK_RECURSIVE_AGENTS to disable this guard.";
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, deny_line(message));
    EXPECT_EQ(r.err, "[quor] " + message + "\n");
    EXPECT_EQ(r.log.back(), "RECURSIVE-AGENT-BLOCKED: " + message);
    for (const auto& line : r.log) EXPECT_EQ(line.find("GATE-BLOCKED"), std::string::npos);

    HookHome primary;  // the primary session may delegate
    const auto p = primary.run(R"({"tool_name":"Agent","tool_input":{"prompt":"go"}})",
                               {{"QUOR_BLOCK_RECURSIVE_AGENTS", "1"}});
    EXPECT_EQ(p.status, 0);
}

TEST(Road, LogValuesAreQuoted) {
    HookHome home;
    const auto r = home.run(R"({"tool_name":"Ba\"sh","tool_input":{"command":"echo \"a\"\tb\nc\\d"},"cwd":"C:\\w"})");
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.log.size(), 4u);
    EXPECT_EQ(r.log[1], R"(tool_name="Ba\"sh" cwd="C:\\w" command="echo \"a\"\tb\nc\\d")");
}

TEST(Road, EventArgumentForms) {
    // Only the tool-call road exists for these; each must still end allowed
    // and never fail on odd arguments.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {}, {"--event=Stop"}, {"--event", "Stop"}, {"--event"}, {"--EVENT=Stop", "x", "--y"}}) {
        HookHome home;
        const auto r = home.run(kGitStatus, {}, args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.log.back(), "allowed");
    }
}

}  // namespace
}  // namespace quor::e2e
