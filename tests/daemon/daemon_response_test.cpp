// The daemon's reply record: the envelope read from text (errors placed), the
// variant read from the buffered rest (errors not placed), and the debug text
// an unexpected reply is logged with.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/daemon_response.hpp"
#include "daemon_test_util.hpp"

namespace quor::daemon {
namespace {

using testing::outcome;

// Renders a successful reply for outcome, which prefixes it with "ok " and otherwise yields the
// error text unchanged.
std::string debug(const DaemonResponse& r) { return r.fmt_debug(); }

// The tags appear in the order daemon_response_tag_from_str numbers them, so a tag's position in
// this text is its index.
const std::string kTags =
    "expected one of `created`, `session`, `live_cwds`, `terminated`, `api_session_killed`, `interrupted`, "
    "`adopt_kill_ack`, `gc`, `shutdown_ack`, `reap_orphans_ack`, `metrics`, `proc_snapshot`, "
    "`client_lease_acquired`, `client_lease_released`, `error`";

// A session with only its required members. The debug text below shows every other field at its
// default: attachable is true, while detachable, background and repeat_running are false and the
// three pid_start values are 0.
const std::string kSession = R"({"id":"s1","kind":"pty","daemon_pid":10,"worker_pid":11,"worker_port":4000})";
// Session, Created, Terminated and Interrupted replies all embed this same nested text.
const std::string kSessionDebug =
    "SessionSnapshot { id: \"s1\", kind: Pty, backend: None, launch_mode: None, repo_root: None, command: [], "
    "cwd: None, name: None, created_at: None, detachable: false, background: false, attachable: true, "
    "repeat_interval_secs: None, repeat_next_run_at: None, repeat_running: false, daemon_pid: 10, worker_pid: 11, "
    "worker_port: 4000, root_pid: None, daemon_pid_start: 0, worker_pid_start: 0, root_pid_start: 0, "
    "exit_code: None, exited_at: None, ctrl_c: None }";

// Each case pairs a reply text with the outcome it must give. The op tag may come anywhere among
// the members, and unknown members are passed over even when repeated. The array form puts the tag
// first and the fields after it by position. Numbers take the field's type: an integer cpu_pct
// prints as 3.0, and 1e39, beyond f32, becomes inf. The tag is checked as soon as it is read, so
// "shutdown" is refused at column 16 before the broken text after it.
TEST(DaemonResponseTest, Replies) {
    // Placed errors come from the envelope: an unknown tag, a missing or duplicate op, a
    // non-string op, a wrong top-level type, truncation or trailing text. An empty array has no
    // tag and gives missing op at column 1. A nested gc_op of 5 reads as insert_ok, the sixth gc
    // tag, with inserted defaulting to false. Range and type errors on fields, such as a pid of -1
    // or 2^32, come back with no place.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"op":"shutdown_ack","pid":4242})", "ok ShutdownAck { pid: 4242 }"},
        {R"({"pid":4242,"op":"shutdown_ack"})", "ok ShutdownAck { pid: 4242 }"},
        {R"({"x":1,"op":"shutdown_ack","pid":4242,"message":"m","x":[{}]})", "ok ShutdownAck { pid: 4242 }"},
        {R"({"op":"metrics","cpu_pct":3,"pid":1})", "ok Metrics { pid: 1, cpu_pct: 3.0 }"},
        {R"({"op":"metrics","pid":4242,"cpu_pct":12.5})", "ok Metrics { pid: 4242, cpu_pct: 12.5 }"},
        {R"({"op":"metrics","pid":1,"cpu_pct":1e39})", "ok Metrics { pid: 1, cpu_pct: inf }"},
        {R"({"op":"reap_orphans_ack","found":2,"reaped":1})", "ok ReapOrphansAck { found: 2, reaped: 1 }"},
        {R"({"op":"adopt_kill_ack","accepted":18446744073709551615})",
         "ok AdoptKillAck { accepted: 18446744073709551615 }"},
        {R"({"op":"client_lease_released","lease_count":0})", "ok ClientLeaseReleased { lease_count: 0 }"},
        {R"({"op":"client_lease_acquired","lease_count":3})", "ok ClientLeaseAcquired { lease_count: 3 }"},
        {R"({"op":"api_session_killed","session_id":"s\n1"})", "ok ApiSessionKilled { session_id: \"s\\n1\" }"},
        {R"({"op":"error","message":"boom"})", "ok Error { message: \"boom\" }"},
        {R"({"op":"live_cwds","paths":[]})", "ok LiveCwds { paths: [] }"},
        {R"({"op":"live_cwds","paths":["C:\\a","/b"]})", "ok LiveCwds { paths: [\"C:\\\\a\", \"/b\"] }"},
        {R"({"op":"gc","reply":{"gc_op":"insert_ok","inserted":true}})", "ok Gc { reply: InsertOk { inserted: true } }"},
        // The nested reply is a buffered value: an index may stand for its tag.
        {R"({"op":"gc","reply":{"gc_op":5}})", "ok Gc { reply: InsertOk { inserted: false } }"},
        {R"({"op":"session","session":)" + kSession + "}", "ok Session { session: " + kSessionDebug + " }"},
        {R"(["created",)" + kSession + "]", "ok Created { session: " + kSessionDebug + " }"},
        {R"({"op":"terminated","session":)" + kSession + "}", "ok Terminated { session: " + kSessionDebug + " }"},
        {R"({"op":"interrupted","session":)" + kSession + "}", "ok Interrupted { session: " + kSessionDebug + " }"},
        {R"({"op":"proc_snapshot","snapshot":[1,2,3,4,5,[],[0,0,0.5,0]]})",
         "ok ProcSnapshot { snapshot: ProcTreeSnapshot { schema_version: 1, sampled_at_ms: 2, sample_age_ms: 3, "
         "sampler_pid: 4, interval_ms: 5, rows: [], summary: ProcTreeSummary { process_count: 0, "
         "originator_count: 0, total_cpu_pct: 0.5, total_rss_bytes: 0 } } }"},
        {R"(["shutdown_ack",77])", "ok ShutdownAck { pid: 77 }"},
        {"{\"op\":\"error\",\"message\":\"x\"}\r\n", "ok Error { message: \"x\" }"},
        // The envelope's errors carry their place.
        {R"({"op":"Gc"})", "unknown variant `Gc`, " + kTags + " at line 1 column 10"},
        {R"({"op":"GC","reply":{}})", "unknown variant `GC`, " + kTags + " at line 1 column 10"},
        {R"({"op":" gc"})", "unknown variant ` gc`, " + kTags + " at line 1 column 11"},
        {R"({"op":"shutdown", !!!)", "unknown variant `shutdown`, " + kTags + " at line 1 column 16"},
        {R"({"pid":1})", "missing field `op` at line 1 column 8"},
        {"[]", "missing field `op` at line 1 column 1"},
        {R"({"op":"gc","op":"gc"})", "duplicate field `op` at line 1 column 15"},
        {R"({"op":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 7"},
        {R"({"op":null})", "invalid type: null, expected variant identifier at line 1 column 10"},
        {R"({"op":{}})", "invalid type: map, expected variant identifier at line 1 column 6"},
        {R"("gc")", "invalid type: string \"gc\", expected internally tagged enum DaemonResponse at line 1 column 4"},
        {"12", "invalid type: integer `12`, expected internally tagged enum DaemonResponse at line 1 column 2"},
        {"true", "invalid type: boolean `true`, expected internally tagged enum DaemonResponse at line 1 column 4"},
        {"null", "invalid type: null, expected internally tagged enum DaemonResponse at line 1 column 4"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {R"({"op":"error","message":"x")", "EOF while parsing an object at line 1 column 27"},
        {R"({"op":"error","message":"x"} x)", "trailing characters at line 1 column 30"},
        // The members beside the tag are buffered, so their strings must be
        // Unicode text even where the variant has no field for them.
        {"{\"op\":\"error\",\"message\":\"x\",\"junk\":\"\xff\"}", "invalid unicode code point at line 1 column 38"},
        {"{\"op\":\"error\",\"message\":\"x\",\"\xff\":1}", "invalid unicode code point at line 1 column 31"},
        // The variant's errors carry none.
        {R"({"op":"metrics","cpu_pct":1})", "missing field `pid`"},
        {R"({"op":"metrics"})", "missing field `pid`"},
        {R"({"op":"reap_orphans_ack"})", "missing field `found`"},
        {R"({"op":"shutdown_ack","pid":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"op":"shutdown_ack","pid":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"op":"shutdown_ack","pid":1.0})", "invalid type: floating point `1.0`, expected u32"},
        {R"({"op":"shutdown_ack","pid":"1"})", "invalid type: string \"1\", expected u32"},
        {R"({"op":"adopt_kill_ack","accepted":null})", "invalid type: null, expected u64"},
        {R"({"op":"metrics","pid":1,"cpu_pct":"1"})", "invalid type: string \"1\", expected f32"},
        {R"({"op":"error","message":"a","message":"a"})", "duplicate field `message`"},
        {R"({"op":"error","message":null})", "invalid type: null, expected a string"},
        {R"({"op":"live_cwds","paths":["a",1]})", "invalid type: integer `1`, expected path string"},
        {R"({"op":"live_cwds","paths":"a"})", "invalid type: string \"a\", expected a sequence"},
        {R"(["shutdown_ack"])", "invalid length 0, expected struct variant DaemonResponse::ShutdownAck with 1 element"},
        {R"(["shutdown_ack",1,2])", "invalid length 2, expected 1 element in sequence"},
        {R"(["metrics",1])", "invalid length 1, expected struct variant DaemonResponse::Metrics with 2 elements"},
        {R"(["metrics",1,2,3])", "invalid length 3, expected 2 elements in sequence"},
        {R"(["error"])", "invalid length 0, expected struct variant DaemonResponse::Error with 1 element"},
        // Errors of the nested records are passed on as they are.
        {R"({"op":"gc","reply":{"gc_op":"error"}})", "missing field `message`"},
        {R"({"op":"gc","reply":{"gc_op":"nope"}})",
         "unknown variant `nope`, expected one of `watch_ok`, `list_ok`, `purge_ok`, `purge_started`, "
         "`reconcile_ok`, `insert_ok`, `repo_visit_ok`, `repo_visits_ok`, `error`"},
        {R"({"op":"session","session":{"kind":"pty"}})", "missing field `id`"},
        {R"({"op":"created","session":null})", "invalid type: null, expected struct SessionSnapshot"},
        {R"({"op":"proc_snapshot","snapshot":{}})", "missing field `schema_version`"},
    };
    // Both entry points must give the same text for every case, positions included, so a change to
    // one reader that the other does not share fails here.
    for (const auto& [input, expected] : cases) {
        // For a JsonReadError, outcome yields the error's text, which carries a line and column
        // only where the reader attached one.
        EXPECT_EQ(outcome(DaemonResponse::deserialize(input), debug), expected) << input;
        EXPECT_EQ(outcome(DaemonResponse::deserialize_payload(input), debug), expected) << input;
    }
}

// Tags map to their index in kTags order, counting from zero. An unknown tag gets the same message
// the envelope gives, with no position.
TEST(DaemonResponseTest, TagsInOrder) {
    EXPECT_EQ(daemon_response_tag_from_str("created").value(), 0u);
    EXPECT_EQ(daemon_response_tag_from_str("gc").value(), 7u);
    EXPECT_EQ(daemon_response_tag_from_str("error").value(), 14u);
    EXPECT_EQ(daemon_response_tag_from_str("shutdown").error(), "unknown variant `shutdown`, " + kTags);
    // The variant readers take the rest the envelope set aside.
    const auto rest = JsonContent::array({JsonContent::of_number(JsonNumber::of_unsigned(5))});
    // Index 8 is shutdown_ack and 13 is client_lease_released. The same one-element rest fills pid
    // for the first and lease_count for the second, as each variant takes its single field by
    // position.
    EXPECT_EQ(read_response_variant(8, rest)->fmt_debug(), "ShutdownAck { pid: 5 }");
    EXPECT_EQ(read_response_variant(13, rest)->fmt_debug(), "ClientLeaseReleased { lease_count: 5 }");
}

}  // namespace
}  // namespace quor::daemon
