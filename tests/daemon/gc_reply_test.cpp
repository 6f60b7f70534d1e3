// GC replies and their registry rows: read from a JSON text (a protocol-
// buffers reply's `reply_json`) and from a buffered value (a JSON reply's
// `reply`), rendered as debug text.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/gc_reply.hpp"
#include "daemon_test_util.hpp"

namespace quor::daemon {
namespace {

using testing::buffered;
using testing::outcome;

// Renders a decoded reply for `outcome`. The expected strings show a success as "ok " followed by
// this debug text, and a failure as the bare error text.
std::string debug(const GcReply& reply) { return reply.fmt_debug(); }

// One input checked through both entry points. `text` is what deserialize gives for the JSON text,
// and `buffered` is what deserialize_content gives once the same input has been turned into a
// buffered value.
struct Case {
    std::string input;
    // Errors from the text reader may end with "at line L column C". The column points at the
    // character where reading stopped.
    std::string text;
    // Buffered errors never carry a position. The value "unreadable" marks input that the buffered
    // helper cannot take, so only the text reader is checked for it.
    std::string buffered;
};

// The nine tags, in this order. The buffered reader also takes a tag as an index into this list,
// so 5 selects `insert_ok` (the sixth tag) and 9 is one past the end.
const std::string kTags =
    "expected one of `watch_ok`, `list_ok`, `purge_ok`, `purge_started`, `reconcile_ok`, `insert_ok`, "
    "`repo_visit_ok`, `repo_visits_ok`, `error`";

// A registry row with its eight required members.
std::string list_row(std::string_view extra = "") {
    // `extra` is spliced in before the closing brace, so it must begin with a comma. A member that
    // it repeats, such as `id`, becomes a duplicate. The doubled backslash in the raw string is a
    // JSON escape, so the path read back is C:\w with one backslash.
    return R"({"id":7,"kind":"worktree","path":"C:\\w","repo_root":null,"created_unix":1700000000,"live_locked":false)" +
           std::string(extra) + "}";
}

// What list_row() with no extras renders as. `branch`, `agent_id`, `reason` and `evaluated_unix`
// come out None, `state` falls back to "reclaimable" and `reclaimable` falls back to true, so
// leaving those members out is not an error.
const std::string kDefaultRow =
    "ListRow { id: 7, kind: \"worktree\", path: \"C:\\\\w\", repo_root: None, branch: None, agent_id: None, "
    "created_unix: 1700000000, live_locked: false, state: \"reclaimable\", reason: None, reclaimable: true, "
    "evaluated_unix: None }";

// Covers tag handling, defaults and field errors for each reply shape, in object and array form.
// Member order does not matter, and members a variant does not use are ignored whatever their
// type. A missing `inserted` reads as false, while an explicit null is refused.
TEST(GcReplyTest, Variants) {
    // Worked column: in {"gc_op":"Insert_ok"} the tag's closing quote is column 20, and the
    // trailing space of "insert_ok " pushes it to 21. The text reader refuses every integer tag,
    // while the buffered reader reads 5 as an index, rejects 9 as out of range and rejects -1 as
    // the wrong type. In array form the elements follow the field order and the reported length
    // excludes the tag, so ["purge_ok",3] is length 1 of 2, and ["insert_ok"] falls back to
    // inserted false.
    const std::vector<Case> cases = {
        {R"({"gc_op":"insert_ok"})", "ok InsertOk { inserted: false }", "ok InsertOk { inserted: false }"},
        {R"({"gc_op":"insert_ok","inserted":true})", "ok InsertOk { inserted: true }", "ok InsertOk { inserted: true }"},
        {R"({"inserted":true,"gc_op":"insert_ok"})", "ok InsertOk { inserted: true }", "ok InsertOk { inserted: true }"},
        {R"({"gc_op":"insert_ok","inserted":null})", "invalid type: null, expected a boolean",
         "invalid type: null, expected a boolean"},
        {R"({"gc_op":"watch_ok","rows":null,"x":{"gc_op":1}})", "ok WatchOk", "ok WatchOk"},
        {R"({"gc_op":"repo_visit_ok","message":5})", "ok RepoVisitOk", "ok RepoVisitOk"},
        {R"({"gc_op":"purge_started","skipped":0,"dispatched":2})", "ok PurgeStarted { dispatched: 2, skipped: 0 }",
         "ok PurgeStarted { dispatched: 2, skipped: 0 }"},
        {R"({"gc_op":"reconcile_ok","inserted":4})", "ok ReconcileOk { inserted: 4 }", "ok ReconcileOk { inserted: 4 }"},
        {R"({"gc_op":"error","message":"no such repo: \"x\""})", "ok Error { message: \"no such repo: \\\"x\\\"\" }",
         "ok Error { message: \"no such repo: \\\"x\\\"\" }"},
        // The tag: exact text, one member, a string (or, buffered, an index).
        {R"({"gc_op":"Insert_ok"})", "unknown variant `Insert_ok`, " + kTags + " at line 1 column 20",
         "unknown variant `Insert_ok`, " + kTags},
        {R"({"gc_op":"insert-ok"})", "unknown variant `insert-ok`, " + kTags + " at line 1 column 20",
         "unknown variant `insert-ok`, " + kTags},
        {R"({"gc_op":"insert_ok "})", "unknown variant `insert_ok `, " + kTags + " at line 1 column 21",
         "unknown variant `insert_ok `, " + kTags},
        {R"({"gc_op":"insert_ok","gc_op":"insert_ok"})", "duplicate field `gc_op` at line 1 column 28",
         "duplicate field `gc_op`"},
        {R"({"inserted":true})", "missing field `gc_op` at line 1 column 16", "missing field `gc_op`"},
        {"[]", "missing field `gc_op` at line 1 column 1", "missing field `gc_op`"},
        {R"({"gc_op":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 10",
         "ok InsertOk { inserted: false }"},
        {R"({"gc_op":9})", "invalid type: integer `9`, expected variant identifier at line 1 column 10",
         "invalid value: integer `9`, expected variant index 0 <= i < 9"},
        {R"({"gc_op":-1})", "invalid type: integer `-1`, expected variant identifier at line 1 column 11",
         "invalid type: integer `-1`, expected variant identifier"},
        {R"({"gc_op":null})", "invalid type: null, expected variant identifier at line 1 column 13",
         "invalid type: null, expected variant identifier"},
        {R"("insert_ok")", "invalid type: string \"insert_ok\", expected internally tagged enum GcReply at line 1 column 11",
         "invalid type: string \"insert_ok\", expected internally tagged enum GcReply"},
        // The fields of a variant: errors without a position.
        {R"({"gc_op":"error"})", "missing field `message`", "missing field `message`"},
        {R"({"gc_op":"purge_ok"})", "missing field `removed`", "missing field `removed`"},
        {R"({"gc_op":"purge_ok","removed":3})", "missing field `skipped`", "missing field `skipped`"},
        {R"({"gc_op":"purge_ok","removed":3,"removed":3})", "duplicate field `removed`", "duplicate field `removed`"},
        {R"({"gc_op":"purge_ok","removed":-1,"skipped":0})", "invalid value: integer `-1`, expected u64",
         "invalid value: integer `-1`, expected u64"},
        {R"({"gc_op":"purge_ok","removed":1.5,"skipped":0})", "invalid type: floating point `1.5`, expected u64",
         "invalid type: floating point `1.5`, expected u64"},
        {R"({"gc_op":"purge_ok","removed":1e3,"skipped":0})", "invalid type: floating point `1000.0`, expected u64",
         "invalid type: floating point `1000.0`, expected u64"},
        {R"({"gc_op":"purge_ok","removed":18446744073709551615,"skipped":0})",
         "ok PurgeOk { removed: 18446744073709551615, skipped: 0 }",
         "ok PurgeOk { removed: 18446744073709551615, skipped: 0 }"},
        // The array form.
        {R"(["purge_ok",3,1])", "ok PurgeOk { removed: 3, skipped: 1 }", "ok PurgeOk { removed: 3, skipped: 1 }"},
        {R"(["insert_ok"])", "ok InsertOk { inserted: false }", "ok InsertOk { inserted: false }"},
        {R"(["purge_ok",3])", "invalid length 1, expected struct variant GcReply::PurgeOk with 2 elements",
         "invalid length 1, expected struct variant GcReply::PurgeOk with 2 elements"},
        {R"(["error"])", "invalid length 0, expected struct variant GcReply::Error with 1 element",
         "invalid length 0, expected struct variant GcReply::Error with 1 element"},
        {R"(["purge_ok",3,1,0])", "invalid length 3, expected 2 elements in sequence",
         "invalid length 3, expected 2 elements in sequence"},
        {R"(["watch_ok",1])", "invalid length 1, expected 0 elements in sequence",
         "invalid length 1, expected 0 elements in sequence"},
        // After the value: only white space.
        {"{\"gc_op\":\"watch_ok\"}\n  ", "ok WatchOk", "ok WatchOk"},
        {R"({"gc_op":"watch_ok"}x)", "trailing characters at line 1 column 21", "unreadable"},
    };
    for (const auto& c : cases) {
        // The input is streamed after a failed check so that the log names the case.
        EXPECT_EQ(outcome(GcReply::deserialize(c.input), debug), c.text) << c.input;
        // Text with characters after the value cannot be buffered, so only the text reader's
        // trailing-characters error is checked for it.
        if (c.buffered == "unreadable") continue;
        EXPECT_EQ(outcome(GcReply::deserialize_content(buffered(c.input)), debug), c.buffered) << c.input;
    }
}

// Covers the row lists of list_ok and repo_visits_ok. A null `rows` is refused, and a row may drop
// its optional members but not its required ones. Unknown row members are skipped. `id` is an i64,
// so 9223372036854775808 (2^63) is out of range. A row in array form may have at most twelve
// elements.
TEST(GcReplyTest, Rows) {
    // Wraps a row array in a list_ok reply, so each case varies only `rows`.
    const auto list_ok = [](const std::string& rows) { return R"({"gc_op":"list_ok","rows":)" + rows + "}"; };
    // Defaulted members behave differently from nullable ones: `state` and `reclaimable` may be
    // absent but not null, while `branch` or `reason` may be either. In array form the eight
    // leading elements end at `live_locked`, so [1,"k","p",null,null,null,2,true] is id 1,
    // repo_root, branch and agent_id null, and created_unix 2. A seven-element row is one short,
    // and a thirteen-element row is one too long. Repository visits have no defaults; they take a
    // negative `last_visited_unix` but not a negative `run_count`.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {list_ok("[]"), "ok ListOk { rows: [] }"},
        {list_ok("null"), "invalid type: null, expected a sequence"},
        {list_ok("[" + list_row() + "]"), "ok ListOk { rows: [" + kDefaultRow + "] }"},
        {list_ok("[" + list_row(R"(,"branch":null,"agent_id":null,"reason":null,"evaluated_unix":null,"other":[{}])") +
                 "]"),
         "ok ListOk { rows: [" + kDefaultRow + "] }"},
        {list_ok("[" + list_row(R"(,"state":null)") + "]"), "invalid type: null, expected a string"},
        {list_ok("[" + list_row(R"(,"reclaimable":null)") + "]"), "invalid type: null, expected a boolean"},
        {list_ok("[" +
                 list_row(R"(,"branch":"b","agent_id":"a","state":"live","reason":"r","reclaimable":false,"evaluated_unix":-5)") +
                 "]"),
         "ok ListOk { rows: [ListRow { id: 7, kind: \"worktree\", path: \"C:\\\\w\", repo_root: None, "
         "branch: Some(\"b\"), agent_id: Some(\"a\"), created_unix: 1700000000, live_locked: false, "
         "state: \"live\", reason: Some(\"r\"), reclaimable: false, evaluated_unix: Some(-5) }] }"},
        {list_ok(R"([{"path":"p","created_unix":1,"live_locked":true}])"), "missing field `id`"},
        {list_ok(R"([{"id":1,"kind":"k","path":"p","created_unix":1}])"), "missing field `live_locked`"},
        {list_ok("[" + list_row(R"(,"id":1)") + "]"), "duplicate field `id`"},
        {list_ok(R"([{"id":9223372036854775808}])"), "invalid value: integer `9223372036854775808`, expected i64"},
        // One bad row fails the whole reply.
        {list_ok("[" + list_row() + ",5]"), "invalid type: integer `5`, expected struct ListRow"},
        // Rows in array form: the first eight elements must be there.
        {list_ok(R"([[1,"k","p",null,null,null,2,true]])"),
         "ok ListOk { rows: [ListRow { id: 1, kind: \"k\", path: \"p\", repo_root: None, branch: None, "
         "agent_id: None, created_unix: 2, live_locked: true, state: \"reclaimable\", reason: None, "
         "reclaimable: true, evaluated_unix: None }] }"},
        {list_ok(R"([[1,"k","p",null,null,null,2]])"), "invalid length 7, expected struct ListRow with 12 elements"},
        {list_ok(R"([[1,"k","p",null,null,null,2,true,"s",null,true,3,0]])"),
         "invalid length 13, expected 12 elements in sequence"},
        // Repository visits: all four fields required.
        {R"({"gc_op":"repo_visits_ok","rows":[{"repo_root":"r","last_visited_unix":-1,"run_count":2,"last_cwd":"c"},["s",1,2,"d"]]})",
         "ok RepoVisitsOk { rows: [RepoVisit { repo_root: \"r\", last_visited_unix: -1, run_count: 2, "
         "last_cwd: \"c\" }, RepoVisit { repo_root: \"s\", last_visited_unix: 1, run_count: 2, last_cwd: \"d\" }] }"},
        {R"({"gc_op":"repo_visits_ok","rows":[]})", "ok RepoVisitsOk { rows: [] }"},
        {R"({"gc_op":"repo_visits_ok","rows":[{"repo_root":"r","last_visited_unix":1,"run_count":2}]})",
         "missing field `last_cwd`"},
        {R"({"gc_op":"repo_visits_ok","rows":[["r",1,2]]})", "invalid length 3, expected struct RepoVisit with 4 elements"},
        {R"({"gc_op":"repo_visits_ok","rows":[{"repo_root":"r","last_visited_unix":1,"run_count":-2,"last_cwd":"c"}]})",
         "invalid value: integer `-2`, expected u64"},
        {R"({"gc_op":"repo_visits_ok","rows":[true]})", "invalid type: boolean `true`, expected struct RepoVisit"},
    };
    // Both entry points give the same rows; neither places a row's error.
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(outcome(GcReply::deserialize(input), debug), expected) << input;
        EXPECT_EQ(outcome(GcReply::deserialize_content(buffered(input)), debug), expected) << input;
    }
}

// Default-constructed variants: unit variants print as their bare name, and the list variants
// print with an empty `rows`.
TEST(GcReplyTest, DebugTextOfUnitVariantsAndTheRowDefault) {
    EXPECT_EQ(GcReply{GcReply::WatchOk{}}.fmt_debug(), "WatchOk");
    EXPECT_EQ(GcReply{GcReply::RepoVisitOk{}}.fmt_debug(), "RepoVisitOk");
    EXPECT_EQ(GcReply{GcReply::RepoVisitsOk{}}.fmt_debug(), "RepoVisitsOk { rows: [] }");
    EXPECT_EQ(GcReply{GcReply::ListOk{}}.fmt_debug(), "ListOk { rows: [] }");
    // The row default is exposed as a function, and a default-constructed ListRow carries the same
    // value. Both match the fallback seen when a decoded row leaves `state` out.
    EXPECT_EQ(default_list_row_state(), "reclaimable");
    EXPECT_EQ(ListRow{}.state, "reclaimable");
    // Nine tags: the same count as the list in kTags and as the index bound in "0 <= i < 9".
    EXPECT_EQ(gc_reply_tags().size(), 9u);
}

}  // namespace
}  // namespace quor::daemon
