// The process tree snapshot records: both reader forms side by side (they
// differ in positions, extra elements and the tier's errors) and the debug
// renderings.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "daemon/proc_tree.hpp"
#include "daemon/record_text.hpp"
#include "daemon_test_util.hpp"

namespace quor::daemon {
namespace {

using testing::buffered;
using testing::outcome;

// One input and what each reader should give for it. `text` is for the reader of a JSON string,
// whose errors end in " at line L column C". `buffered` is for the reader of buffered content,
// whose errors carry no position. The two can also word the same fault differently, as the
// trailing-element and tier cases show.
struct Case {
    std::string input;
    std::string text;
    std::string buffered;
};

// Renders only the members that vary across the cases, through the shared debug helpers. The
// expected texts show that `outcome` puts "ok " before this on success and otherwise gives the
// error text alone.
std::string brief(const ProcRow& r) {
    return "pid=" + std::to_string(r.pid) + " ppid=" + debug_option(r.ppid) +
           " originator_pid=" + debug_option(r.originator_pid) + " session=" + debug_option(r.session_id) + "/" +
           debug_option(r.session_name) + " cpu=" + debug_f32(r.cpu_pct) + "/" + debug_f32(r.cpu_ewma_pct) +
           " tier=" + std::string(tier_debug_text(r.tier)) + " live=" + debug_bool(r.live) +
           " exited=" + debug_option(r.exited_at_ms);
}

// The nine members a row must have.
std::string row(std::string_view extra = "") {
    // The two raw literals join with no separator, so `extra` must begin with a comma to stay
    // valid JSON. Because `"hot"` comes last, the frozen-tier case can find it and swap it.
    return R"({"pid":1,"originator":"o","cpu_pct":1.5,"cpu_ewma_pct":2,"rss_bytes":3,"age_secs":4,"command":"c",)"
           R"("depth":0,"tier":"hot")" +
           std::string(extra) + "}";
}

// What `row()` reads as in both readers. Absent optional members are None, an absent `live`
// becomes true, and the integer 2 given for `cpu_ewma_pct` renders as 2.0.
const std::string kDefaults =
    "ok pid=1 ppid=None originator_pid=None session=None/None cpu=1.5/2.0 tier=Hot live=true exited=None";

// Each case goes through both readers, so any difference between them has to be written into the
// case itself.
TEST(ProcTreeTest, Rows) {
    // Null for an optional member reads as absent, and unknown members are skipped even when
    // repeated with different types. A null for `live`, though, is a type error even though
    // leaving it out is allowed. In the array form, the length named in the error is the index of
    // the first element that cannot be left off. For [1,null] that is `originator` at index 2. For
    // [1,null,"o",null] the two session fields count as given, so `cpu_pct` at index 6 is the
    // first missing one.
    const std::vector<Case> cases = {
        {row(), kDefaults, kDefaults},
        {row(R"(,"ppid":null,"x":[1],"x":{"pid":"no"})"), kDefaults, kDefaults},
        {row(R"(,"live":false,"ppid":7,"exited_at_ms":9,"session_id":"s","session_name":"n")"),
         "ok pid=1 ppid=Some(7) originator_pid=None session=Some(\"s\")/Some(\"n\") cpu=1.5/2.0 tier=Hot live=false "
         "exited=Some(9)",
         "ok pid=1 ppid=Some(7) originator_pid=None session=Some(\"s\")/Some(\"n\") cpu=1.5/2.0 tier=Hot live=false "
         "exited=Some(9)"},
        {row(R"(,"live":null)"), "invalid type: null, expected a boolean at line 1 column 132",
         "invalid type: null, expected a boolean"},
        {R"({"originator":"o","cpu_pct":1})", "missing field `pid` at line 1 column 29", "missing field `pid`"},
        {R"({"pid":1,"originator":"o","cpu_ewma_pct":1,"tier":"hot"})", "missing field `cpu_pct` at line 1 column 55",
         "missing field `cpu_pct`"},
        {R"({"pid":1,"pid":1})", "duplicate field `pid` at line 1 column 14", "duplicate field `pid`"},
        // Array form: ppid and originator_pid must be there (null or not);
        // the last four and the two session fields may be left off.
        {R"([1,null,"o",null,null,null,1.5,2,3,4,"c",0,"hot"])", kDefaults, kDefaults},
        {R"([1,null,"o",null])", "invalid length 6, expected struct ProcRow with 15 elements at line 1 column 16",
         "invalid length 6, expected struct ProcRow with 15 elements"},
        {R"([1,null,"o",null,"s"])", "invalid length 6, expected struct ProcRow with 15 elements at line 1 column 20",
         "invalid length 6, expected struct ProcRow with 15 elements"},
        {R"([1,null])", "invalid length 2, expected struct ProcRow with 15 elements at line 1 column 7",
         "invalid length 2, expected struct ProcRow with 15 elements"},
        {R"([1,null,"o",null,null,null,1.5,2,3,4,"c",0,"hot",true,null,0])", "trailing characters at line 1 column 60",
         "invalid length 16, expected 15 elements in sequence"},
        // Values.
        {R"({"pid":4294967295,"originator":"o"})", "missing field `cpu_pct` at line 1 column 34",
         "missing field `cpu_pct`"},
        {R"({"pid":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 17",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"pid":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 9",
         "invalid value: integer `-1`, expected u32"},
        {R"({"pid":7.0})", "invalid type: floating point `7.0`, expected u32 at line 1 column 10",
         "invalid type: floating point `7.0`, expected u32"},
        {R"({"rss_bytes":18446744073709551616})",
         "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 33",
         "invalid type: floating point `1.8446744073709552e19`, expected u64"},
        {R"({"cpu_pct":"12"})", "invalid type: string \"12\", expected f32 at line 1 column 15",
         "invalid type: string \"12\", expected f32"},
        {R"({"command":5})", "invalid type: integer `5`, expected a string at line 1 column 12",
         "invalid type: integer `5`, expected a string"},
        {R"("x")", "invalid type: string \"x\", expected struct ProcRow at line 1 column 3",
         "invalid type: string \"x\", expected struct ProcRow"},
        // The tier.
        {row().replace(row().find("\"hot\""), 5, R"({"frozen":null})"),
         "ok pid=1 ppid=None originator_pid=None session=None/None cpu=1.5/2.0 tier=Frozen live=true exited=None",
         "ok pid=1 ppid=None originator_pid=None session=None/None cpu=1.5/2.0 tier=Frozen live=true exited=None"},
        {R"({"tier":"Frozen"})",
         "unknown variant `Frozen`, expected one of `hot`, `warm`, `cold`, `frozen` at line 1 column 16",
         "unknown variant `Frozen`, expected one of `hot`, `warm`, `cold`, `frozen`"},
        {R"({"tier":" hot"})", "unknown variant ` hot`, expected one of `hot`, `warm`, `cold`, `frozen` at line 1 column 14",
         "unknown variant ` hot`, expected one of `hot`, `warm`, `cold`, `frozen`"},
        {R"({"tier":3})", "expected value at line 1 column 9", "invalid type: integer `3`, expected string or map"},
        {R"({"tier":{"hot":null,"cold":null}})", "expected value at line 1 column 19",
         "invalid value: map, expected map with a single key"},
        {R"({"tier":{"hot":1}})", "invalid type: integer `1`, expected unit at line 1 column 16",
         "invalid type: integer `1`, expected unit"},
    };
    // The text reader's result is checked first, then the buffered reader's, for the same input.
    for (const auto& c : cases) {
        // Streaming the input on failure names the failing case among the many in the loop.
        EXPECT_EQ(outcome(read_proc_row_json(c.input), brief), c.text) << c.input;
        EXPECT_EQ(outcome(read_proc_row_content(buffered(c.input)), brief), c.buffered) << c.input;
    }
    // Any number reads as the nearest 32-bit value; beyond the range, an infinity.
    const auto wide = read_proc_row_json(R"([1,null,"o",null,null,null,12,-1e39,3,4,"c",0,"hot"])");
    // ASSERT rather than EXPECT, so a failed read stops here before the dereferences below.
    ASSERT_TRUE(wide.has_value());
    // In the array form, the integer 12 is accepted for an f32 member.
    EXPECT_EQ(wide->cpu_pct, 12.0f);
    // -1e39 is below the lowest finite float, so it becomes negative infinity rather than an
    // error.
    EXPECT_EQ(wide->cpu_ewma_pct, -std::numeric_limits<float>::infinity());
}

// Shows the row count but not the rows, so snapshot cases compare only the count and the summary's
// own debug text.
std::string summary_brief(const ProcTreeSnapshot& s) {
    return "rows=" + std::to_string(s.rows.size()) + " " + s.summary.fmt_debug();
}

TEST(ProcTreeTest, Snapshots) {
    // The four summary members as a JSON object member, reused by most cases below.
    const std::string summary = R"("summary":{"process_count":3,"originator_count":1,"total_cpu_pct":12.5,"total_rss_bytes":512})";
    // The five leading scalar members of a snapshot, ending in a comma so "rows" can follow
    // directly.
    const std::string head = R"({"schema_version":1,"sampled_at_ms":2,"sample_age_ms":3,"sampler_pid":4,"interval_ms":5,)";
    // The summary's debug text when it is read from `summary` or from [3,1,12.5,512].
    const std::string ok_summary =
        "ProcTreeSummary { process_count: 3, originator_count: 1, total_cpu_pct: 12.5, total_rss_bytes: 512 }";
    // The array form has seven elements: the five header numbers, the rows array and the summary
    // as a four-element array. A row error inside "rows" surfaces as that row's own error.
    // `process_count` reads as a usize, so -1 is refused. An eighth element is "trailing
    // characters" to the text reader but an invalid length to the buffered one.
    const std::vector<Case> cases = {
        {head + R"("rows":[],)" + summary + "}", "ok rows=0 " + ok_summary, "ok rows=0 " + ok_summary},
        // Counts that disagree with the rows are the daemon's business.
        {head + R"("rows":[)" + row() + "," + row() + "]," + summary + "}", "ok rows=2 " + ok_summary,
         "ok rows=2 " + ok_summary},
        {"[1,2,3,4,5,[],[3,1,12.5,512]]", "ok rows=0 " + ok_summary, "ok rows=0 " + ok_summary},
        {head + R"("rows":null,)" + summary + "}", "invalid type: null, expected a sequence at line 1 column 99",
         "invalid type: null, expected a sequence"},
        {head + R"("rows":[)" + row() + R"(,{"pid":1}],)" + summary + "}", "missing field `originator` at line 1 column 226",
         "missing field `originator`"},
        {head + R"("rows":[]})", "missing field `summary` at line 1 column 97", "missing field `summary`"},
        {head + R"("rows":[],"summary":[3,1,12.5]})", "invalid length 3, expected struct ProcTreeSummary with 4 elements at line 1 column 117",
         "invalid length 3, expected struct ProcTreeSummary with 4 elements"},
        {head + R"("rows":[],"summary":{"process_count":-1}})",
         "invalid value: integer `-1`, expected usize at line 1 column 127", "invalid value: integer `-1`, expected usize"},
        {"[1,2,3,4,5,[],[3,1,12.5,512],null]", "trailing characters at line 1 column 30",
         "invalid length 8, expected 7 elements in sequence"},
        {"[1,2,3,4,5,[]]", "invalid length 6, expected struct ProcTreeSnapshot with 7 elements at line 1 column 13",
         "invalid length 6, expected struct ProcTreeSnapshot with 7 elements"},
        {"null", "invalid type: null, expected struct ProcTreeSnapshot at line 1 column 4",
         "invalid type: null, expected struct ProcTreeSnapshot"},
    };
    // Same pattern as the row cases: each snapshot input goes through both readers.
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(read_proc_tree_snapshot_json(c.input), summary_brief), c.text) << c.input;
        EXPECT_EQ(outcome(read_proc_tree_snapshot_content(buffered(c.input)), summary_brief), c.buffered) << c.input;
    }
    // The summary can also be read on its own, here from its array form.
    EXPECT_EQ(read_proc_tree_summary_json("[3,1,12.5,512]")->fmt_debug(), ok_summary);
    EXPECT_EQ(read_proc_tree_summary_content(buffered("[3,1,12.5,512]"))->fmt_debug(), ok_summary);
    // A one-element JSON array holding a complete row.
    const auto rows = std::string("[") + row() + "]";
    // Reads just a list of rows; the result's size is the row count.
    EXPECT_EQ(visit_proc_row_list_json(rows)->size(), 1u);
    EXPECT_EQ(visit_proc_row_list(buffered(rows))->size(), 1u);
    // A map where a sequence belongs is refused; in this form the text reader reports column 0.
    EXPECT_EQ(visit_proc_row_list_json("{}").error().text(), "invalid type: map, expected a sequence at line 1 column 0");
    EXPECT_EQ(visit_proc_row_list(buffered("{}")).error().text(), "invalid type: map, expected a sequence");
}

// `fmt_debug` writes Debug-style text. Optionals appear as Some(...) or None, strings are quoted
// and escaped, and floats go through `debug_f32`.
TEST(ProcTreeTest, DebugRenderings) {
    // Members not set below, such as `originator_pid` and the session fields, render as None in
    // the expected text.
    ProcRow r;
    r.pid = 42;
    r.ppid = 1;
    r.originator = "claude";
    // Renders as 5e-5, since values below 1e-4 take exponent form (see FloatDebugText).
    r.cpu_pct = 0.00005f;
    r.cpu_ewma_pct = 100;
    r.rss_bytes = 1024;
    r.age_secs = 3;
    // The expected text doubles each backslash and escapes each quote of this command.
    r.command = "C:\\bin\\x.exe \"a\"";
    r.depth = 2;
    r.tier = Tier::Cold;
    r.live = false;
    r.exited_at_ms = 77;
    // The full rendering of `r`, reused below to find it inside the snapshot's rendering.
    const std::string row_text =
        "ProcRow { pid: 42, ppid: Some(1), originator: \"claude\", originator_pid: None, session_id: None, "
        "session_name: None, cpu_pct: 5e-5, cpu_ewma_pct: 100.0, rss_bytes: 1024, age_secs: 3, "
        "command: \"C:\\\\bin\\\\x.exe \\\"a\\\"\", depth: 2, tier: Cold, live: false, exited_at_ms: Some(77) }";
    EXPECT_EQ(r.fmt_debug(), row_text);
    // The summary is left default except `total_cpu_pct`, so its counts render as 0.
    ProcTreeSnapshot s;
    s.schema_version = 1;
    s.sampled_at_ms = 2;
    s.sample_age_ms = 3;
    s.sampler_pid = 4;
    s.interval_ms = 5;
    // 1e16 is the first power of ten that `debug_f32` writes in exponent form, as "1e16".
    s.summary.total_cpu_pct = 1e16f;
    EXPECT_EQ(s.fmt_debug(),
              "ProcTreeSnapshot { schema_version: 1, sampled_at_ms: 2, sample_age_ms: 3, sampler_pid: 4, "
              "interval_ms: 5, rows: [], summary: ProcTreeSummary { process_count: 0, originator_count: 0, "
              "total_cpu_pct: 1e16, total_rss_bytes: 0 } }");
    // Two copies of the same row. The check looks only for the rows section: renderings joined by
    // ", " inside brackets and followed by the summary.
    s.rows = {r, r};
    EXPECT_NE(s.fmt_debug().find("rows: [" + row_text + ", " + row_text + "], summary"), std::string::npos);
}

// Tier names are matched exactly, in lower case. Field lookups return the member's position in
// declaration order: `pid` is 0 and `exited_at_ms` is 14 of a row's 15, and `summary` is 6 of a
// snapshot's 7. Any other spelling, including a change of case, gives nullopt.
TEST(ProcTreeTest, TiersAndFieldNames) {
    EXPECT_EQ(tier_from_str("warm").value(), Tier::Warm);
    EXPECT_EQ(tier_from_str("frozen").value(), Tier::Frozen);
    EXPECT_EQ(tier_from_str("Hot").error(), "unknown variant `Hot`, expected one of `hot`, `warm`, `cold`, `frozen`");
    EXPECT_EQ(tier_debug_text(Tier::Frozen), "Frozen");
    EXPECT_EQ(proc_row_field_from_str("pid"), 0u);
    EXPECT_EQ(proc_row_field_from_str("exited_at_ms"), 14u);
    EXPECT_EQ(proc_row_field_from_str("Pid"), std::nullopt);
    EXPECT_EQ(proc_tree_snapshot_field_from_str("summary"), 6u);
    EXPECT_EQ(proc_tree_summary_field_from_str("total_rss_bytes"), 3u);
    EXPECT_EQ(proc_tree_summary_field_from_str("rows"), std::nullopt);
    // The std::string overloads behave like the string_view ones; a trailing space is refused just
    // as a leading one is in the row cases.
    EXPECT_EQ(tier_from_string(std::string("cold")).value(), Tier::Cold);
    EXPECT_EQ(tier_from_string(std::string("hot ")).error(),
              "unknown variant `hot `, expected one of `hot`, `warm`, `cold`, `frozen`");
    EXPECT_EQ(proc_tree_snapshot_field_from_string(std::string("schema_version")), 0u);
    EXPECT_EQ(proc_tree_snapshot_field_from_string(std::string("Summary")), std::nullopt);
    EXPECT_EQ(proc_tree_summary_field_from_string(std::string("process_count")), 0u);
    // An empty name matches no field.
    EXPECT_EQ(proc_tree_summary_field_from_string(std::string("")), std::nullopt);
    // These are the "struct X" texts that appear in the readers' "expected struct ..." errors.
    EXPECT_EQ(proc_row_expecting(), "struct ProcRow");
    EXPECT_EQ(proc_tree_summary_expecting(), "struct ProcTreeSummary");
    EXPECT_EQ(proc_tree_snapshot_expecting(), "struct ProcTreeSnapshot");
}

// `debug_f32` writes the shortest decimal that reads back to the same float, adding ".0" to whole
// numbers. Exponent form is used from 1e16 up and below 1e-4, so 1e15 is written out in full while
// 1e16 is not. 123456789 is held as the float 123456792, and "123456790.0" is the shortest text
// that rounds back to it. Subnormals (1e-40), negative zero, the infinities and NaN each have
// their own text.
TEST(ProcTreeTest, FloatDebugText) {
    const std::vector<std::pair<float, std::string>> cases = {
        {3.0f, "3.0"},          {12.5f, "12.5"},       {0.1f, "0.1"},          {100.0f, "100.0"},
        {0.00005f, "5e-5"},     {2.5e-5f, "2.5e-5"},   {0.0001f, "0.0001"},    {1e16f, "1e16"},
        {1e15f, "1000000000000000.0"}, {123456789.0f, "123456790.0"}, {-3.0f, "-3.0"}, {0.0f, "0.0"},
        {-0.0f, "-0.0"},        {1.5e20f, "1.5e20"},   {1e-40f, "1e-40"},
        {std::numeric_limits<float>::infinity(), "inf"},  {-std::numeric_limits<float>::infinity(), "-inf"},
        {std::numeric_limits<float>::quiet_NaN(), "NaN"},
    };
    // The expected text labels a failure, since NaN does not compare equal to itself and would
    // print poorly as a value.
    for (const auto& [value, text] : cases) EXPECT_EQ(debug_f32(value), text) << text;
}

}  // namespace
}  // namespace quor::daemon
