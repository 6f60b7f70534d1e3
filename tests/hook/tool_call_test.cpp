/*
 * Checks how extract_tool_call turns a parsed hook payload into a tool call. Each case in the
 * table is parsed and compared field by field: tool name, command, working directory, agent id and
 * the compact form of the tool input. The cases cover snake_case and camelCase keys, values of the
 * wrong kind and the order in which command sources are tried. A separate test checks that a
 * payload that is not a JSON object yields no call at all.
 */
#include <gtest/gtest.h>

#include "hook/tool_call.hpp"

namespace quor::hook {

namespace {

// One table row. `name` becomes the test's suffix, and an absent optional means the call must not
// have that field.
struct ExtractCase {
    const char* name;
    const char* payload;
    std::string tool_name;
    std::string command;
    std::string cwd;
    std::optional<std::string> agent_id;
    std::optional<std::string> tool_input;  // compact JSON
};

class Extract : public ::testing::TestWithParam<ExtractCase> {};

// `parse_json` must accept every payload in the table, so a failure here points at the row's JSON
// and not at the extractor.
TEST_P(Extract, Fields) {
    const auto& c = GetParam();
    const auto payload = parse_json(c.payload);
    ASSERT_TRUE(payload.has_value());
    // "/default" is the fallback cwd, so any row that expects it expects the payload's cwd to be
    // missing, empty or not a string.
    const auto call = extract_tool_call(*payload, "/default");
    ASSERT_TRUE(call.has_value());
    EXPECT_EQ(call->tool_name, c.tool_name);
    EXPECT_EQ(call->command, c.command);
    EXPECT_EQ(call->cwd, c.cwd);
    EXPECT_EQ(call->agent_id, c.agent_id);
    // The tool input is compared in its compact dump, so key order and spacing follow
    // dump_compact, not the row's payload text.
    if (c.tool_input) {
        ASSERT_TRUE(call->tool_input.has_value());
        EXPECT_EQ(dump_compact(*call->tool_input), *c.tool_input);
    } else {
        EXPECT_FALSE(call->tool_input.has_value());
    }
}

// In these rows a present key of the wrong kind stops the lookup, so its camelCase twin is never
// read. Array commands join their elements with one space each, so ["a","","b"] gives "a  b" with
// two spaces. Non-string elements are written as compact JSON with keys sorted. An empty "command"
// is still taken over "script", and "script" comes before "argv". A missing tool name reads as
// "?", while an empty one stays empty.
INSTANTIATE_TEST_SUITE_P(
    Shapes, Extract,
    ::testing::Values(
        ExtractCase{"Empty", "{}", "?", "", "/default", std::nullopt, std::nullopt},
        ExtractCase{"Full", R"({"tool_name":"Bash","tool_input":{"command":"ls"},"cwd":"/w","agent_id":"a"})",
                    "Bash", "ls", "/w", "a", R"({"command":"ls"})"},
        ExtractCase{"CamelCase", R"({"toolName":"Bash","toolInput":{"command":"ls"},"cwdPath":"/c","agentId":"b"})",
                    "Bash", "ls", "/c", "b", R"({"command":"ls"})"},
        ExtractCase{"WrongKindBlocksSecondKey", R"({"tool_name":3,"toolName":"Bash"})", "?", "", "/default",
                    std::nullopt, std::nullopt},
        ExtractCase{"EmptyToolName", R"({"tool_name":""})", "", "", "/default", std::nullopt, std::nullopt},
        ExtractCase{"InputIsString", R"({"tool_input":"git log"})", "?", "git log", "/default", std::nullopt,
                    R"("git log")"},
        ExtractCase{"ScriptWhenCommandIsNumber", R"({"tool_input":{"command":5,"script":"make"}})", "?", "make",
                    "/default", std::nullopt, R"({"command":5,"script":"make"})"},
        ExtractCase{"EmptyCommandWins", R"({"tool_input":{"command":"","script":"make"}})", "?", "", "/default",
                    std::nullopt, R"({"command":"","script":"make"})"},
        ExtractCase{"CommandArray", R"({"tool_input":{"command":["git","log"]}})", "?", "git log", "/default",
                    std::nullopt, R"({"command":["git","log"]})"},
        ExtractCase{"ArrayOfOtherValues", R"({"tool_input":{"command":[3,true,null,{"b":1,"a":[]}]}})", "?",
                    R"(3 true null {"a":[],"b":1})", "/default", std::nullopt,
                    R"({"command":[3,true,null,{"a":[],"b":1}]})"},
        ExtractCase{"EmptyStringElementsKeepTheirBlank", R"({"tool_input":{"argv":["a","","b"]}})", "?", "a  b",
                    "/default", std::nullopt, R"({"argv":["a","","b"]})"},
        ExtractCase{"ArgvNotArray", R"({"tool_input":{"argv":"ls"}})", "?", "", "/default", std::nullopt,
                    R"({"argv":"ls"})"},
        ExtractCase{"ScriptBeforeArgv", R"({"tool_input":{"argv":["x"],"script":"y"}})", "?", "y", "/default",
                    std::nullopt, R"({"argv":["x"],"script":"y"})"},
        ExtractCase{"EmptyCwd", R"({"cwd":"","cwdPath":"/x"})", "?", "", "/default", std::nullopt, std::nullopt},
        ExtractCase{"NumberCwd", R"({"cwd":1,"cwdPath":"/x"})", "?", "", "/default", std::nullopt, std::nullopt},
        ExtractCase{"CwdAsWritten", R"({"cwd":"C:\\w\\..\\x"})", "?", "", "C:\\w\\..\\x", std::nullopt,
                    std::nullopt},
        ExtractCase{"EmptyAgentId", R"({"agent_id":"","agentId":"x"})", "?", "", "/default", std::nullopt,
                    std::nullopt},
        ExtractCase{"NullInput", R"({"tool_input":null})", "?", "", "/default", std::nullopt, "null"},
        ExtractCase{"NumberInput", R"({"tool_input":7})", "?", "", "/default", std::nullopt, "7"}),
    [](const auto& info) { return info.param.name; });

// Arrays, strings, numbers, null and booleans all parse, so a missing call can only come from the
// extractor.
TEST(Extract, NotAnObjectYieldsNone) {
    for (const char* text : {"[]", "\"x\"", "3", "null", "true"}) {
        EXPECT_FALSE(extract_tool_call(*parse_json(text), "/").has_value()) << text;
    }
}

}  // namespace
}  // namespace quor::hook
