/*
 * Tests the writers that produce the hook's visible output: the deny verdict, the fixed failure
 * lines, the text of a rule hit, command denials with their audit record, rewritten commands,
 * project-hook refusals and the missing-command message. Each writer runs inside capture, which
 * keeps standard output, standard error and the log apart so that each can be compared on its own.
 * Log text is compared after strip_log_prefixes, so only the message part of each line counts.
 */
#include <gtest/gtest.h>

#include "hook/capture.hpp"
#include "hook/verdicts.hpp"

namespace quor::hook {

using namespace shell;
namespace {

using quor::testing::capture;
using quor::testing::strip_log_prefixes;

// The verdict is one line of compact JSON with a trailing newline, and the comparison is on the
// whole string.
TEST(Verdicts, DenyLineIsExact) {
    const auto c = capture([] { write_verdict(build_deny_output("x")); });
    EXPECT_EQ(c.out,
              R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny","permissionDecisionReason":"x"}})"
              "\n");
}

// The lines written when the run can do nothing but stop are the verdict
// and the standard-error line of the failure's refusal.
TEST(Verdicts, FixedFailureLinesAreTheRefusalsOwn) {
    // Drops the seven characters of "[quor] " and the final character, so the reason starts at
    // "Blocked: ".
    const std::string reason(kFailureErrorLine.substr(7, kFailureErrorLine.size() - 8));
    EXPECT_TRUE(kFailureErrorLine.starts_with("[quor] Blocked: ")) << kFailureErrorLine;
    // The fixed verdict must equal a deny built from that same reason, so the two fixed lines
    // cannot drift apart.
    EXPECT_EQ(kFailureVerdictLine, dump_compact(build_deny_output(reason)) + "\n");
}

// A newline in the reason must come out as the two characters \n inside the JSON string, keeping
// the verdict on a single line.
TEST(Verdicts, ReasonLineBreaksAreEscaped) {
    EXPECT_EQ(dump_compact(build_deny_output("a\nb")),
              R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny","permissionDecisionReason":"a\nb"}})");
}

// Builds a rule hit whose token, normalized program and match are fixed, so only the id, source
// and entry index vary between tests.
rules::RuleHit hit(std::optional<std::string> id, std::optional<rules::RuleSource> source, std::size_t index) {
    rules::RuleHit h;
    h.matched_token = "/usr/bin/Curl";
    h.normalized_program = "curl";
    h.rule_match = "curl";
    h.rule_id = std::move(id);
    h.source = std::move(source);
    h.entry_index = index;
    return h;
}

// With a source, the location is the file followed by "#/bad_commands/" and the entry index.
// Without an id the rule is called "an unnamed rule". Without a source there is no "from" part. A
// default RuleSource has an empty file, so only the "#/bad_commands/0" pointer is written.
TEST(RuleHitText, LabelAndSource) {
    EXPECT_EQ(format_rule_hit_text(hit("no-curl", rules::RuleSource{"/r/.quor/settings.json", "repo"}, 3)),
              "\nBlocked `/usr/bin/Curl` (normalized: `curl`) by rule `no-curl` from "
              "`/r/.quor/settings.json#/bad_commands/3`.");
    EXPECT_EQ(format_rule_hit_text(hit(std::nullopt, std::nullopt, 3)),
              "\nBlocked `/usr/bin/Curl` (normalized: `curl`) by an unnamed rule.");
    EXPECT_EQ(format_rule_hit_text(hit(std::nullopt, rules::RuleSource{}, 0)),
              "\nBlocked `/usr/bin/Curl` (normalized: `curl`) by an unnamed rule from `#/bad_commands/0`.");
}

// A Bash call run in "/w". The default command holds "$D" so that the rewrite tests have a
// variable to replace.
ToolCall call_with_input(std::optional<Json> input, std::string command = "rm -rf $D/x") {
    ToolCall call;
    call.tool_name = "Bash";
    call.command = std::move(command);
    call.cwd = "/w";
    call.tool_input = std::move(input);
    return call;
}

// The denial reason is the caller's message followed by the rule-hit text. That reason appears in
// the verdict, on standard error after the refusal prefix, and in the first log line. The audit
// record is then taken from the log, from `{"command":` up to the next newline, and each field is
// checked.
TEST(CommandDenial, LogThenAuditThenVerdictThenStderr) {
    const auto call = call_with_input(Json{{"command", "curl x"}}, "curl x");
    const auto c = capture([&] {
        emit_command_denial(call, "no network", hit("no-curl", rules::RuleSource{"/s.json", "user"}, 2));
    });
    const std::string reason =
        "no network\nBlocked `/usr/bin/Curl` (normalized: `curl`) by rule `no-curl` from `/s.json#/bad_commands/2`.";
    EXPECT_EQ(c.out, dump_compact(build_deny_output(reason)) + "\n");
    EXPECT_EQ(c.err, "[block-bad-cmd hook] refusing to run \"Bash\": " + reason + "\n");
    const std::string log = strip_log_prefixes(c.log);
    EXPECT_TRUE(log.starts_with("BLOCKED: [block-bad-cmd hook] refusing to run \"Bash\": no network\nBlocked"))
        << log;
    // The audit line starts with its "command" key, which is the first key in ascending order, so
    // finding it also locates the record.
    const auto audit_at = log.find("{\"command\":");
    ASSERT_NE(audit_at, std::string::npos);
    auto audit = parse_json(log.substr(audit_at, log.find('\n', audit_at) - audit_at));
    ASSERT_TRUE(audit.has_value());
    EXPECT_EQ((*audit)["event"], "bad_cmd_denied");
    EXPECT_EQ((*audit)["cwd"], "/w");
    EXPECT_EQ((*audit)["match_mode"], "glob");
    EXPECT_EQ((*audit)["rule_id"], "no-curl");
    EXPECT_EQ((*audit)["source_file"], "/s.json");
    EXPECT_EQ((*audit)["source_layer"], "user");
    EXPECT_EQ((*audit)["source_pointer"], "/bad_commands/2");
    EXPECT_TRUE((*audit)["hook_executable"].is_string());
    // Keys ascending, as written.
    EXPECT_EQ(log.substr(audit_at, 11), "{\"command\":");
}

// A hit with no id and no source still writes an audit record, but with JSON null in every rule
// and source field.
TEST(CommandDenial, AuditNullsWithoutSource) {
    const auto call = call_with_input(std::nullopt, "curl");
    const auto c = capture([&] { emit_command_denial(call, "b", hit(std::nullopt, std::nullopt, 0)); });
    const std::string log = strip_log_prefixes(c.log);
    const auto audit = parse_json(log.substr(log.find("{\"command\":"), std::string::npos));
    ASSERT_TRUE(audit.has_value());
    EXPECT_TRUE((*audit)["rule_id"].is_null());
    EXPECT_TRUE((*audit)["source_file"].is_null());
    EXPECT_TRUE((*audit)["source_layer"].is_null());
    EXPECT_TRUE((*audit)["source_pointer"].is_null());
}

// Without a rule hit only the BLOCKED line is logged and no audit record is written.
TEST(CommandDenial, WithoutHitNoAudit) {
    const auto c = capture([&] { emit_command_denial(call_with_input(std::nullopt), "blocked", std::nullopt); });
    EXPECT_EQ(strip_log_prefixes(c.log), "BLOCKED: [block-bad-cmd hook] refusing to run \"Bash\": blocked\n");
}

// The rewritten command replaces "command" while "description" is kept, and both appear with keys
// in ascending order. The command holds ";", and the verdict asks instead of allowing. Only
// kAskNote is logged and nothing goes to standard error.
TEST(Rewrite, KeysAscendingAndAskForCompounds) {
    const auto call = call_with_input(parse_json(R"({"description":"d","command":"rm -rf $D/x; ls"})").value(),
                                      "rm -rf $D/x; ls");
    bool refused = true;
    const std::optional<std::filesystem::path> no_home;
    // The command's records are built for Posix with no home directory, from the call's own
    // command and cwd.
    CommandRecords command(call.command, shell::ShellDialect::Posix, call.cwd, no_home);
    const auto c = capture([&] { refused = emit_rewritten_command(call, "rm -rf /p/x; ls", command); });
    EXPECT_FALSE(refused);
    EXPECT_EQ(c.out,
              R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"ask","updatedInput":{"command":"rm -rf /p/x; ls","description":"d"}}})"
              "\n");
    EXPECT_EQ(strip_log_prefixes(c.log), std::string(kAskNote) + "\n");
    EXPECT_EQ(c.err, "");
}

// `input` is JSON text for the tool input, or absent for no input; `text` is the refusal reason
// expected for it.
struct RefusedRewriteCase {
    std::optional<std::string> input;  // JSON text, or absent
    std::string_view text;
};

class RefusedRewrite : public ::testing::TestWithParam<RefusedRewriteCase> {};

// When the tool input cannot take the rewrite, emit_rewritten_command reports a refusal. It writes
// a deny with the fixed text and the matching standard-error line, and logs nothing.
TEST_P(RefusedRewrite, DenyWithoutLogLine) {
    const auto& p = GetParam();
    const auto call = call_with_input(p.input ? std::optional<Json>(*parse_json(*p.input)) : std::nullopt);
    bool refused = false;
    const std::optional<std::filesystem::path> no_home;
    CommandRecords command(call.command, shell::ShellDialect::Posix, call.cwd, no_home);
    const auto c = capture([&] { refused = emit_rewritten_command(call, "rm -rf /p/x", command); });
    EXPECT_TRUE(refused);
    EXPECT_EQ(c.out, dump_compact(build_deny_output(p.text)) + "\n");
    EXPECT_EQ(c.err, "[block-bad-cmd hook] refusing to run \"Bash\": " + std::string(p.text) + "\n");
    EXPECT_EQ(c.log, "");
}

// No input, a string or null gives kToolInputText. A non-string "command", or a "script" with no
// "command", gives kCommandMemberText.
INSTANTIATE_TEST_SUITE_P(Inputs, RefusedRewrite,
                         ::testing::Values(RefusedRewriteCase{std::nullopt, kToolInputText},
                                           RefusedRewriteCase{R"("rm -rf $D/x")", kToolInputText},
                                           RefusedRewriteCase{"null", kToolInputText},
                                           RefusedRewriteCase{R"({"command":["rm"]})", kCommandMemberText},
                                           RefusedRewriteCase{R"({"script":"rm"})", kCommandMemberText}));

// When the project hook has output of its own, that output is written to standard output
// unchanged, even with control bytes. The hook's log lines come before the BLOCKED line.
TEST(ProjectHookRefusal, OwnOutputPassesThroughByteForByte) {
    ProjectHookRefusal refusal{"policy says no", {"hook line 1", "hook line 2"}, "raw \x01 out"};
    const auto c = capture([&] { emit_project_hook_refusal(refusal, "Stop", "Bash"); });
    EXPECT_EQ(c.out, "raw \x01 out");
    EXPECT_EQ(c.err, "[quor hooks] Stop hook refused \"Bash\": policy says no\n");
    EXPECT_EQ(strip_log_prefixes(c.log),
              "hook line 1\nhook line 2\nBLOCKED: [quor hooks] Stop hook refused \"Bash\": policy says no\n");
}

// With no output of its own, a refusal writes a deny verdict only for PreToolUse. For any other
// event standard output stays empty.
TEST(ProjectHookRefusal, DenyOnlyForPreToolUse) {
    ProjectHookRefusal refusal{"no", {}, std::nullopt};
    EXPECT_EQ(capture([&] { emit_project_hook_refusal(refusal, "PreToolUse", "Bash"); }).out,
              dump_compact(build_deny_output("no")) + "\n");
    EXPECT_EQ(capture([&] { emit_project_hook_refusal(refusal, "Stop", "Bash"); }).out, "");
}

// For an event other than PreToolUse nothing is written to any stream, and no refusal is reported,
// whichever value the gate flag has.
TEST(UnverifiablePayload, OtherEventsWriteNothing) {
    for (bool gate : {false, true}) {
        bool refused = true;
        const auto c = capture([&] { refused = refuse_unverifiable_payload("Stop", gate, "rm -rf /", "r"); });
        EXPECT_FALSE(refused);
        EXPECT_EQ(c.out + c.err + c.log, "");
    }
}

// A stop reason is appended in parentheses and backquotes; without one the sentence ends after
// "payload".
TEST(MissingCommand, WithAndWithoutStopReason) {
    EXPECT_EQ(missing_command_message(std::nullopt), "the hook could not extract a command from the tool-call payload");
    EXPECT_EQ(missing_command_message("idle"),
              "the hook could not extract a command from the tool-call payload (the read stopped at `idle`)");
}

}  // namespace
}  // namespace quor::hook
