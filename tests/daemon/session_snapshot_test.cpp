// The session record: both reader forms, the normal form it is written back
// in (compact and indented) and its debug text.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "daemon/record_text.hpp"
#include "daemon/session_snapshot.hpp"
#include "daemon_test_util.hpp"

namespace quor::daemon {
namespace {

using testing::buffered;
using testing::outcome;

// The five required members.
const std::string kRequired = R"("id":"s1","kind":"pty","daemon_pid":10,"worker_pid":11,"worker_port":4000)";

// The record with just the five members a reader requires; every other member keeps its default.
SessionSnapshot required_only() {
    SessionSnapshot s;
    s.id = "s1";
    s.kind = SessionKind::Pty;
    s.daemon_pid = 10;
    s.worker_pid = 11;
    s.worker_port = 4000;
    return s;
}

// An array form with `count` elements: the required positions filled, the
// others null or their default.
std::string array_form(std::size_t count) {
    // One text per position in write order; position 11 is attachable's default true, and the 26th
    // element is one past the 25 the record holds, used to test overlong arrays.
    const std::vector<std::string> elements = {
        R"("s1")", R"("pty")", "null", "null", "null", "[]", "null", "null", "null", "false", "false", "true", "null",
        "null", "false", "10", "11", "4000", "null", "0", "0", "0", "null", "null", "null", "9"};
    std::string out = "[";
    // Joins the first `count` texts with commas; `count` above 26 would read past the vector.
    for (std::size_t i = 0; i < count; ++i) out += (i ? "," : "") + elements[i];
    return out + "]";
}

// Each accepted text must read the same way through both readers and give the record built by its
// lambda.
TEST(SessionSnapshotTest, AcceptedInputs) {
    struct Accepted {
        std::string input;
        // Receives a copy of `required_only()` and applies what the input adds.
        std::function<void(SessionSnapshot&)> expect;  // changes from `required_only()`
    };
    // Member order does not matter, a kind may be a string or a map keyed by its name, and a null
    // optional reads as absent.
    const std::vector<Accepted> cases = {
        {"{" + kRequired + "}", [](SessionSnapshot&) {}},
        {R"({"worker_port":4000,"worker_pid":11,"daemon_pid":10,"kind":"pty","id":"s1"})", [](SessionSnapshot&) {}},
        {R"({"id":"s1","kind":"pty","daemon_pid":10,"worker_pid":11,"worker_port":65535})",
         [](SessionSnapshot& s) { s.worker_port = 65535; }},
        {"{" + kRequired + R"(,"exit_code":-1,"root_pid":null})", [](SessionSnapshot& s) { s.exit_code = -1; }},
        {R"({"id":"s1","kind":{"pty":null},"daemon_pid":10,"worker_pid":11,"worker_port":4000})",
         [](SessionSnapshot&) {}},
        {R"({"id":"s1","kind":"subprocess","daemon_pid":10,"worker_pid":11,"worker_port":4000})",
         [](SessionSnapshot& s) { s.kind = SessionKind::Subprocess; }},
        // Keys that name no field are skipped with their value, repeated or not.
        {"{" + kRequired + R"(,"x":{"id":[1,{"kind":2}]},"x":null})", [](SessionSnapshot&) {}},
        {"{" + kRequired + R"(,"ctrl_c":null,"backend":"","command":[]})",
         [](SessionSnapshot& s) { s.backend = ""; }},
        {"{" + kRequired + R"(,"command":["a","b c"],"ctrl_c":{"fast_path":true},"attachable":false,"detachable":true})",
         [](SessionSnapshot& s) {
             // Fields not named in the input keep their defaults, so only these five change.
             s.command = {"a", "b c"};
             s.ctrl_c = CtrlCProfile{};
             s.ctrl_c->fast_path = true;
             s.attachable = false;
             s.detachable = true;
         }},
        {"{" + kRequired + R"(,"created_at":18446744073709551615,"daemon_pid_start":5,"exit_code":-2147483648})",
         [](SessionSnapshot& s) {
             // The widest values each member takes: u64 maximum for created_at and i32 minimum for
             // exit_code.
             s.created_at = 18446744073709551615ULL;
             s.daemon_pid_start = 5;
             s.exit_code = -2147483648;
         }},
        // The array form needs positions 0, 1, 15 to 18 and 22.
        {array_form(23), [](SessionSnapshot&) {}},
        {array_form(25), [](SessionSnapshot&) {}},
        {"{" + kRequired + "}\n \r\t", [](SessionSnapshot&) {}},
    };
    // The text reader and the buffered reader take the same input and must agree on the record.
    for (const auto& c : cases) {
        SessionSnapshot expected = required_only();
        c.expect(expected);
        const auto from_text = read_session_snapshot_json(c.input);
        // ASSERT rather than EXPECT, because the next line dereferences the result.
        ASSERT_TRUE(from_text.has_value()) << c.input << ": " << from_text.error().text();
        EXPECT_EQ(*from_text, expected) << c.input;
        const auto from_value = read_session_snapshot_content(buffered(c.input));
        ASSERT_TRUE(from_value.has_value()) << c.input << ": " << from_value.error().text();
        EXPECT_EQ(*from_value, expected) << c.input;
    }
}

// Each refused input gives one message from the text reader, with a line and column, and one from
// the buffered reader, without.
TEST(SessionSnapshotTest, RefusedInputs) {
    struct Refused {
        std::string input;
        std::string text;
        std::string buffered;
    };
    // A missing member is only known once the object is read, so it is reported near its end; a
    // duplicate is caught at the repeated key, as `{"id":"a","id"` ends at column 14.
    const std::vector<Refused> cases = {
        {R"({"kind":"pty","daemon_pid":10,"worker_pid":11,"worker_port":4000})",
         "missing field `id` at line 1 column 64", "missing field `id`"},
        {R"({"id":"s1","daemon_pid":10,"worker_pid":11,"worker_port":4000})", "missing field `kind` at line 1 column 61",
         "missing field `kind`"},
        {R"({"id":"s1","kind":"pty","worker_pid":11})", "missing field `daemon_pid` at line 1 column 39",
         "missing field `daemon_pid`"},
        {R"({"id":"s1","kind":"pty","daemon_pid":10,"worker_pid":11})", "missing field `worker_port` at line 1 column 55",
         "missing field `worker_port`"},
        {R"({"id":"a","id":"a"})", "duplicate field `id` at line 1 column 14", "duplicate field `id`"},
        {"{" + kRequired + R"(,"worker_port":1})", "duplicate field `worker_port` at line 1 column 88",
         "duplicate field `worker_port`"},
        {R"({"worker_port":65536})", "invalid value: integer `65536`, expected u16 at line 1 column 20",
         "invalid value: integer `65536`, expected u16"},
        {R"({"exit_code":2147483648})", "invalid value: integer `2147483648`, expected i32 at line 1 column 23",
         "invalid value: integer `2147483648`, expected i32"},
        {R"({"daemon_pid":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 17",
         "invalid type: floating point `1.0`, expected u32"},
        {R"({"created_at":"1"})", "invalid type: string \"1\", expected u64 at line 1 column 17",
         "invalid type: string \"1\", expected u64"},
        {R"({"kind":"PTY"})", "unknown variant `PTY`, expected `subprocess` or `pty` at line 1 column 13",
         "unknown variant `PTY`, expected `subprocess` or `pty`"},
        {R"({"kind":null})", "expected value at line 1 column 9", "invalid type: null, expected string or map"},
        {R"({"command":null})", "invalid type: null, expected a sequence at line 1 column 15",
         "invalid type: null, expected a sequence"},
        {R"({"command":[1]})", "invalid type: integer `1`, expected a string at line 1 column 13",
         "invalid type: integer `1`, expected a string"},
        {R"({"attachable":null})", "invalid type: null, expected a boolean at line 1 column 18",
         "invalid type: null, expected a boolean"},
        {R"({"ctrl_c":{"cli_pid":-1}})", "invalid value: integer `-1`, expected u32 at line 1 column 23",
         "invalid value: integer `-1`, expected u32"},
        // The array form reports the first required position that is missing.
        {array_form(10), "invalid length 15, expected struct SessionSnapshot with 25 elements at line 1 column 50",
         "invalid length 15, expected struct SessionSnapshot with 25 elements"},
        {array_form(18), "invalid length 18, expected struct SessionSnapshot with 25 elements at line 1 column 88",
         "invalid length 18, expected struct SessionSnapshot with 25 elements"},
        {array_form(22), "invalid length 22, expected struct SessionSnapshot with 25 elements at line 1 column 99",
         "invalid length 22, expected struct SessionSnapshot with 25 elements"},
        {array_form(26), "trailing characters at line 1 column 116", "invalid length 26, expected 25 elements in sequence"},
        {"5", "invalid type: integer `5`, expected struct SessionSnapshot at line 1 column 1",
         "invalid type: integer `5`, expected struct SessionSnapshot"},
    };
    // The lambda maps a successful read to an empty string, so a read that succeeds never matches
    // the expected message.
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(read_session_snapshot_json(c.input), [](const auto&) { return std::string(); }), c.text)
            << c.input;
        EXPECT_EQ(outcome(read_session_snapshot_content(buffered(c.input)), [](const auto&) { return std::string(); }),
                  c.buffered)
            << c.input;
    }
    // One value per text.
    EXPECT_EQ(read_session_snapshot_json("{" + kRequired + "}\n{}").error().text(),
              "trailing characters at line 2 column 1");
    // Empty text fails at column 0, before any character is read.
    EXPECT_EQ(read_session_snapshot_json("").error().text(), "EOF while parsing a value at line 1 column 0");
}

// A read record is written back with every member in a fixed order, whatever the input's order or
// extra keys.
TEST(SessionSnapshotTest, WrittenBackInNormalForm) {
    // The unknown key "x" is dropped, and ctrl_c null leaves the profile absent.
    const auto read = read_session_snapshot_json("{" + kRequired + R"(,"x":{"y":1},"ctrl_c":null})");
    ASSERT_TRUE(read.has_value());
    // An absent profile is left out altogether, while every other absent member is written as
    // null, so ctrl_c appears only when it is set.
    EXPECT_EQ(write_json_compact(read->serialize()),
              R"({"id":"s1","kind":"pty","backend":null,"launch_mode":null,"repo_root":null,"command":[],"cwd":null,)"
              R"("name":null,"created_at":null,"detachable":false,"background":false,"attachable":true,)"
              R"("repeat_interval_secs":null,"repeat_next_run_at":null,"repeat_running":false,"daemon_pid":10,)"
              R"("worker_pid":11,"worker_port":4000,"root_pid":null,"daemon_pid_start":0,"worker_pid_start":0,)"
              R"("root_pid_start":0,"exit_code":null,"exited_at":null})");

    // A dead worker's session as the state directory writes it back.
    SessionSnapshot s = required_only();
    // A subprocess session that has exited, with a root pid and an exit code.
    s.kind = SessionKind::Subprocess;
    s.backend = "claude";
    s.command = {"claude", "--print \"hi\""};
    s.root_pid = 12;
    s.exit_code = 137;
    // An empty profile is present, so it is written as "{}" after exited_at.
    s.ctrl_c = CtrlCProfile{};
    // The indented form puts each member and array element on its own line with two spaces per
    // level.
    EXPECT_EQ(write_json_indented(s.serialize()),
              "{\n"
              "  \"id\": \"s1\",\n"
              "  \"kind\": \"subprocess\",\n"
              "  \"backend\": \"claude\",\n"
              "  \"launch_mode\": null,\n"
              "  \"repo_root\": null,\n"
              "  \"command\": [\n"
              "    \"claude\",\n"
              "    \"--print \\\"hi\\\"\"\n"
              "  ],\n"
              "  \"cwd\": null,\n"
              "  \"name\": null,\n"
              "  \"created_at\": null,\n"
              "  \"detachable\": false,\n"
              "  \"background\": false,\n"
              "  \"attachable\": true,\n"
              "  \"repeat_interval_secs\": null,\n"
              "  \"repeat_next_run_at\": null,\n"
              "  \"repeat_running\": false,\n"
              "  \"daemon_pid\": 10,\n"
              "  \"worker_pid\": 11,\n"
              "  \"worker_port\": 4000,\n"
              "  \"root_pid\": 12,\n"
              "  \"daemon_pid_start\": 0,\n"
              "  \"worker_pid_start\": 0,\n"
              "  \"root_pid_start\": 0,\n"
              "  \"exit_code\": 137,\n"
              "  \"exited_at\": null,\n"
              "  \"ctrl_c\": {}\n"
              "}");

    // What is written reads back as the same record.
    s.ctrl_c->cli_pid = 4;
    // Tab, quotes and non-ASCII bytes in the name must survive both the write and the read.
    s.name = "tab\tand \"quote\" and \xc3\xa9";
    const auto again = read_session_snapshot_json(write_json_indented(s.serialize()));
    ASSERT_TRUE(again.has_value());
    // Equality covers every member, ctrl_c's pid included.
    EXPECT_EQ(*again, s);
}

// fmt_debug names each member in write order, with optionals as None or Some(...), strings quoted
// and escaped, and kinds by their capitalised variant names.
TEST(SessionSnapshotTest, DebugText) {
    SessionSnapshot s = required_only();
    s.command = {"a", "C:\\x"};
    s.name = "it's \"n\"\n";
    s.exit_code = -1;
    s.ctrl_c = CtrlCProfile{};
    s.ctrl_c->fast_path = true;
    // Note the profile lists all ten members even though only fast_path is set.
    EXPECT_EQ(s.fmt_debug(),
              "SessionSnapshot { id: \"s1\", kind: Pty, backend: None, launch_mode: None, repo_root: None, "
              "command: [\"a\", \"C:\\\\x\"], cwd: None, name: Some(\"it's \\\"n\\\"\\n\"), created_at: None, "
              "detachable: false, background: false, attachable: true, repeat_interval_secs: None, "
              "repeat_next_run_at: None, repeat_running: false, daemon_pid: 10, worker_pid: 11, worker_port: 4000, "
              "root_pid: None, daemon_pid_start: 0, worker_pid_start: 0, root_pid_start: 0, exit_code: Some(-1), "
              "exited_at: None, ctrl_c: Some(CtrlCProfile { cli_pid: None, cli_observed_at_ms: None, "
              "cli_handoff_at_ms: None, cli_return_ready_at_ms: None, cli_handoff_ms: None, "
              "daemon_received_at_ms: None, daemon_kill_started_at_ms: None, daemon_kill_finished_at_ms: None, "
              "daemon_kill_ms: None, fast_path: true }) }");
    s.kind = SessionKind::Subprocess;
    // With the profile reset and the command emptied, the text shows ctrl_c as None and command as
    // [].
    s.ctrl_c.reset();
    s.command.clear();
    const std::string text = s.fmt_debug();
    EXPECT_NE(text.find("kind: Subprocess, "), std::string::npos) << text;
    EXPECT_NE(text.find("command: [], "), std::string::npos) << text;
    // ctrl_c is the last member, so the text ends with it and the closing brace.
    EXPECT_TRUE(text.ends_with("exited_at: None, ctrl_c: None }")) << text;
}

}  // namespace
}  // namespace quor::daemon
