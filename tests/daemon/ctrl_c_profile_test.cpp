// The Ctrl-C timing profile: read from text and from buffered values, written
// back compact and indented, rendered as debug text.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/ctrl_c_profile.hpp"
#include "daemon/record_text.hpp"
#include "daemon_test_util.hpp"

namespace quor::daemon {
namespace {

using testing::buffered;
using testing::outcome;

// Serializes the profile and writes it compactly; outcome prefixes this with "ok " for a
// successful read and uses the error text otherwise.
std::string written(const CtrlCProfile& p) { return write_json_compact(p.serialize()); }

// One input with two expected results: errors from reading text carry a line and column, errors
// from the buffered value do not.
struct Case {
    std::string input;
    std::string text;      // read from text: "ok <written back>" or the error
    std::string buffered;  // read from the buffered value
};

// Each input is read once as JSON text and once through buffered(), and each result is compared as
// "ok <compact form>" or as the error message.
TEST(CtrlCProfileTest, ReadBothFormsAndWriteBack) {
    // Null, absent and false fields are left out on writing, so explicit nulls and fast_path false
    // both come back as {}. 4294967295 is the largest u32 and is accepted, while one more is
    // refused. A repeated key is an error, not last-wins. In the array form, the eleven-element
    // row fails differently in the two readers: trailing characters for text, invalid length 11
    // for the buffered value.
    const std::vector<Case> cases = {
        {"{}", "ok {}", "ok {}"},
        {R"({"fast_path":false})", "ok {}", "ok {}"},
        {R"({"fast_path":true})", R"(ok {"fast_path":true})", R"(ok {"fast_path":true})"},
        {R"({"cli_pid":null,"daemon_kill_ms":null})", "ok {}", "ok {}"},
        {R"({"cli_pid":4294967295})", R"(ok {"cli_pid":4294967295})", R"(ok {"cli_pid":4294967295})"},
        {R"({"cli_pid":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 21",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"daemon_kill_ms":1,"daemon_kill_ms":1})", "duplicate field `daemon_kill_ms` at line 1 column 36",
         "duplicate field `daemon_kill_ms`"},
        // Members in any order are written back in declaration order; keys
        // that name no field (matched case-sensitively) are dropped.
        {R"({"fast_path":true,"Fast_path":1,"extra":{"a":[1]},"daemon_kill_ms":0,"cli_pid":3})",
         R"(ok {"cli_pid":3,"daemon_kill_ms":0,"fast_path":true})",
         R"(ok {"cli_pid":3,"daemon_kill_ms":0,"fast_path":true})"},
        // The array form: trailing fields default, more than ten fail.
        {"[7,100]", R"(ok {"cli_pid":7,"cli_observed_at_ms":100})", R"(ok {"cli_pid":7,"cli_observed_at_ms":100})"},
        {"[]", "ok {}", "ok {}"},
        {"[null,null,null,null,null,null,null,null,18446744073709551615,true]",
         R"(ok {"daemon_kill_ms":18446744073709551615,"fast_path":true})",
         R"(ok {"daemon_kill_ms":18446744073709551615,"fast_path":true})"},
        {"[1,2,3,4,5,6,7,8,9,true,0]", "trailing characters at line 1 column 25",
         "invalid length 11, expected 10 elements in sequence"},
        // Values.
        {R"({"fast_path":null})", "invalid type: null, expected a boolean at line 1 column 17",
         "invalid type: null, expected a boolean"},
        {R"({"cli_observed_at_ms":1.0})", "invalid type: floating point `1.0`, expected u64 at line 1 column 25",
         "invalid type: floating point `1.0`, expected u64"},
        {R"({"cli_observed_at_ms":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 24",
         "invalid value: integer `-1`, expected u64"},
        {R"({"cli_pid":"7"})", "invalid type: string \"7\", expected u32 at line 1 column 14",
         "invalid type: string \"7\", expected u32"},
        {R"("x")", "invalid type: string \"x\", expected struct CtrlCProfile at line 1 column 3",
         "invalid type: string \"x\", expected struct CtrlCProfile"},
        {"true", "invalid type: boolean `true`, expected struct CtrlCProfile at line 1 column 4",
         "invalid type: boolean `true`, expected struct CtrlCProfile"},
    };
    // Both readers share the written function, so a success proves the value survives a read and a
    // compact write unchanged.
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(read_ctrl_c_profile_json(c.input), written), c.text) << c.input;
        EXPECT_EQ(outcome(read_ctrl_c_profile_content(buffered(c.input)), written), c.buffered) << c.input;
    }
}

// The indented form puts each present field on its own line with two spaces and ": ", and an empty
// profile is just "{}" with no line break.
TEST(CtrlCProfileTest, IndentedWriter) {
    EXPECT_EQ(write_json_indented(CtrlCProfile{}.serialize()), "{}");
    CtrlCProfile p;
    p.cli_pid = 7;
    p.daemon_kill_ms = 12;
    p.fast_path = true;
    EXPECT_EQ(write_json_indented(p.serialize()), "{\n  \"cli_pid\": 7,\n  \"daemon_kill_ms\": 12,\n  \"fast_path\": true\n}");
}

// Unlike the writers, the debug text names all ten fields in declaration order. Optional fields
// show as None or Some(value), and fast_path shows as a plain boolean.
TEST(CtrlCProfileTest, DebugTextListsAllTenFields) {
    EXPECT_EQ(CtrlCProfile{}.fmt_debug(),
              "CtrlCProfile { cli_pid: None, cli_observed_at_ms: None, cli_handoff_at_ms: None, "
              "cli_return_ready_at_ms: None, cli_handoff_ms: None, daemon_received_at_ms: None, "
              "daemon_kill_started_at_ms: None, daemon_kill_finished_at_ms: None, daemon_kill_ms: None, "
              "fast_path: false }");
    CtrlCProfile p;
    p.cli_pid = 7;
    p.cli_handoff_ms = 0;
    // The largest u64 value checks that the debug text prints a full 64-bit number, and the
    // Some(0) for cli_handoff_ms checks that zero is not treated as absent.
    p.daemon_kill_finished_at_ms = 18446744073709551615ULL;
    p.fast_path = true;
    EXPECT_EQ(p.fmt_debug(),
              "CtrlCProfile { cli_pid: Some(7), cli_observed_at_ms: None, cli_handoff_at_ms: None, "
              "cli_return_ready_at_ms: None, cli_handoff_ms: Some(0), daemon_received_at_ms: None, "
              "daemon_kill_started_at_ms: None, daemon_kill_finished_at_ms: Some(18446744073709551615), "
              "daemon_kill_ms: None, fast_path: true }");
}

// Keys map to field numbers 0 to 9 in declaration order. Anything else, including another letter
// case, a trailing space or the empty key, gives 10, one past the last field.
TEST(CtrlCProfileTest, FieldNumbersOfKeys) {
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {"cli_pid", 0},          {"cli_observed_at_ms", 1}, {"cli_handoff_at_ms", 2},
        {"cli_return_ready_at_ms", 3}, {"cli_handoff_ms", 4}, {"daemon_received_at_ms", 5},
        {"daemon_kill_started_at_ms", 6}, {"daemon_kill_finished_at_ms", 7}, {"daemon_kill_ms", 8},
        {"fast_path", 9},        {"FAST_PATH", 10},        {"cli_pid ", 10},
        {"", 10},
    };
    for (const auto& [key, field] : cases) {
        EXPECT_EQ(ctrl_c_profile_field_from_str(key), field) << key;
        // The byte form receives the same key as raw bytes and must give the same number as the
        // string form.
        const std::vector<std::uint8_t> bytes(key.begin(), key.end());
        EXPECT_EQ(ctrl_c_profile_field_from_bytes(bytes), field) << key;
    }
    // This is the text that ends the "expected struct CtrlCProfile" errors in the reading test.
    EXPECT_EQ(ctrl_c_profile_expecting(), "struct CtrlCProfile");
}

}  // namespace
}  // namespace quor::daemon
