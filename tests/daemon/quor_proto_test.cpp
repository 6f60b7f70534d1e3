// The quor.v1 messages: the request envelope byte for byte (protoc decodes
// every encoding back to the expected text and encodes that text to the same
// bytes), the reply envelope decoded from protoc's bytes and from malformed
// ones, and a session message turned into the session record.

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "daemon/line_codec.hpp"
#include "daemon/quor_proto.hpp"
#include "daemon_test_util.hpp"

namespace quor::daemon::pb {
namespace {

using testing::hex;
using testing::protoc_decode;
using testing::protoc_encode;
using testing::ProtocEach;
using testing::unhex;

// An empty `request_id` adds no bytes, as the cases without an id show: they have no "a2 06" key.
ClientToDaemon envelope(ClientToDaemon::Request request, std::string request_id = "") {
    return ClientToDaemon{std::move(request), std::move(request_id)};
}

// Each request is encoded and compared byte for byte, along with the length pass and the buffer
// size. Then protoc decodes all the encodings and encodes all the texts, and both must match the
// same case.
TEST(QuorProtoTest, RequestEnvelopesByteForByte) {
    struct Case {
        ClientToDaemon message;
        std::string bytes;  // hexadecimal
        std::string text;   // protoc's text format of the bytes
    };
    // Only `cli_observed_at_ms` is set, to 0. A set optional is written even when zero ("10 00"),
    // while unset ones are not written at all.
    CtrlCProfile observed_zero;
    observed_zero.cli_observed_at_ms = 0;
    // Every profile member is set, with the extremes of each width. The u32 maximum takes five
    // varint bytes and the u64 maximum takes ten, so the whole profile is 33 bytes, as checked
    // below.
    CtrlCProfile full;
    full.cli_pid = 4294967295u;
    full.cli_observed_at_ms = 1;
    full.cli_handoff_at_ms = 2;
    full.cli_return_ready_at_ms = 3;
    full.cli_handoff_ms = 4;
    full.daemon_received_at_ms = 5;
    full.daemon_kill_started_at_ms = 6;
    full.daemon_kill_finished_at_ms = 7;
    full.daemon_kill_ms = 18446744073709551615ULL;
    full.fast_path = true;
    // Each key is field<<3|2. A chosen request with nothing in it is still written as an empty
    // message, such as "1a 00", so the choice survives. `request_id` is field 100: 802 as a varint
    // is "a2 06". Zero scalars and empty strings are left out, while an optional `reason` or
    // identity that is present but empty is written as "12 00". The pids are packed, with 300 as
    // "ac 02" and zero kept.
    const std::vector<Case> cases = {
        {envelope(ListLiveCwdsRequest{}), "1a 00", "list_live_cwds {\n}\n"},
        {envelope(ReapOrphansRequest{}), "4a 00", "reap_orphans {\n}\n"},
        {envelope(MetricsRequest{}), "52 00", "metrics {\n}\n"},
        {envelope(ProcSnapshotRequest{0}), "5a 00", "proc_snapshot {\n}\n"},
        {envelope(ProcSnapshotRequest{300}), "5a 03 08 ac 02", "proc_snapshot {\n  include_dead_since_ms: 300\n}\n"},
        {envelope(SessionRequest{""}, "daemon-request"), "12 00 a2 06 0e " + hex("daemon-request"),
         "session {\n}\nrequest_id: \"daemon-request\"\n"},
        {envelope(SessionRequest{"s1"}), "12 04 0a 02 73 31", "session {\n  session_id: \"s1\"\n}\n"},
        {envelope(TerminateRequest{"s"}), "22 03 0a 01 73", "terminate {\n  session_id: \"s\"\n}\n"},
        {envelope(ApiSessionKillRequest{"x"}), "72 03 0a 01 78", "api_session_kill {\n  session_id: \"x\"\n}\n"},
        {envelope(AdoptKillRequest{{}, ""}), "32 02 12 00", "adopt_kill {\n  reason: \"\"\n}\n"},
        {envelope(AdoptKillRequest{{}, std::nullopt}), "32 00", "adopt_kill {\n}\n"},
        {envelope(AdoptKillRequest{{1, 300, 0}, "r"}), "32 09 0a 04 01 ac 02 00 12 01 72",
         "adopt_kill {\n  pids: 1\n  pids: 300\n  pids: 0\n  reason: \"r\"\n}\n"},
        {envelope(ShutdownRequest{std::nullopt, ProcessIdentity{0, 0}}), "42 02 12 00",
         "shutdown {\n  expected_daemon {\n  }\n}\n"},
        {envelope(ShutdownRequest{"2.8.1", ProcessIdentity{42, 7}}), "42 0d 0a 05 " + hex("2.8.1") + " 12 04 08 2a 10 07",
         "shutdown {\n  client_version: \"2.8.1\"\n  expected_daemon {\n    pid: 42\n    start_time: 7\n  }\n}\n"},
        {envelope(ShutdownRequest{}), "42 00", "shutdown {\n}\n"},
        {envelope(InterruptRequest{"", observed_zero}), "2a 04 12 02 10 00",
         "interrupt {\n  profile {\n    cli_observed_at_ms: 0\n  }\n}\n"},
        {envelope(InterruptRequest{"s", CtrlCProfile{}}), "2a 05 0a 01 73 12 00",
         "interrupt {\n  session_id: \"s\"\n  profile {\n  }\n}\n"},
        {envelope(InterruptRequest{"", full}),
         "2a 23 12 21 08 ff ff ff ff 0f 10 01 18 02 20 03 28 04 30 05 38 06 40 07 48 ff ff ff ff ff ff ff ff ff 01 50 01",
         "interrupt {\n  profile {\n    cli_pid: 4294967295\n    cli_observed_at_ms: 1\n    cli_handoff_at_ms: 2\n"
         "    cli_return_ready_at_ms: 3\n    cli_handoff_ms: 4\n    daemon_received_at_ms: 5\n"
         "    daemon_kill_started_at_ms: 6\n    daemon_kill_finished_at_ms: 7\n"
         "    daemon_kill_ms: 18446744073709551615\n    fast_path: true\n  }\n}\n"},
        {envelope(AcquireClientLeaseRequest{ProcessIdentity{7, 0}}), "62 04 0a 02 08 07",
         "acquire_client_lease {\n  identity {\n    pid: 7\n  }\n}\n"},
        {envelope(ReleaseClientLeaseRequest{ProcessIdentity{0, 5}}), "6a 04 0a 02 10 05",
         "release_client_lease {\n  identity {\n    start_time: 5\n  }\n}\n"},
        {envelope(CreateRequest{"{}"}), "0a 04 0a 02 7b 7d", "create {\n  spec_json: \"{}\"\n}\n"},
        {envelope(CreateRequest{""}), "0a 00", "create {\n}\n"},
        {envelope(GcPayloadRequest{R"({"gc_op":"list_repo_visits"})"}, "r"),
         "3a 1e 0a 1c " + hex(R"({"gc_op":"list_repo_visits"})") + " a2 06 01 72",
         "gc {\n  payload_json: \"{\\\"gc_op\\\":\\\"list_repo_visits\\\"}\"\n}\nrequest_id: \"r\"\n"},
        // A message of 128 bytes or more has a two-byte length.
        {envelope(SessionRequest{std::string(130, 'a')}), "12 85 01 0a 82 01 " + hex(std::string(130, 'a')),
         "session {\n  session_id: \"" + std::string(130, 'a') + "\"\n}\n"},
    };
    // Collected so protoc can handle all of them in one run per direction.
    std::vector<std::string> encoded, texts;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The encoding comes back as a std::string of raw bytes.
        const std::string bytes = client_to_daemon_to_vec(c.message);
        EXPECT_EQ(hex(bytes), c.bytes);
        // The length pass must agree exactly with what the encoder writes.
        EXPECT_EQ(client_to_daemon_encoded_len(c.message), bytes.size());
        // One buffer of exactly that size (a short one fits in the string itself).
        EXPECT_EQ(bytes.capacity(), std::max<std::size_t>(bytes.size(), std::string().capacity()));
        encoded.push_back(bytes);
        texts.push_back(c.text);
    }
    // protoc reads every encoding and writes every text in one run each.
    const ProtocEach protoc("ClientToDaemon");
    // The decoded texts come back in the order of `encoded`, so index i matches case i.
    const auto decoded = protoc.decode(encoded);
    const auto reencoded = protoc.encode(texts);
    // Checked before the indexed loop below reads either vector.
    ASSERT_EQ(decoded.size(), cases.size());
    ASSERT_EQ(reencoded.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].text);
        // protoc reads our bytes as the text expected for this case.
        EXPECT_EQ(decoded[i], cases[i].text);
        // protoc writes the same case's text as exactly our bytes.
        EXPECT_EQ(hex(reencoded[i]), cases[i].bytes);
    }
    // One message on its own reads as it does inside the run's wrapper.
    EXPECT_EQ(protoc_decode("ClientToDaemon", encoded.back()), texts.back());
    // Encoding the text alone gives the same bytes as the batched run.
    EXPECT_EQ(hex(protoc_encode("ClientToDaemon", texts.back())), cases.back().bytes);
    // 33 bytes, matching the "12 21" length inside the full interrupt case.
    EXPECT_EQ(ctrl_c_profile_encoded_len(full), 33u);
    // An unset profile has no members to write, so its body is empty.
    EXPECT_EQ(ctrl_c_profile_encoded_len(CtrlCProfile{}), 0u);

    // The parts on their own, into memory sized by the length pass.
    std::string profile_bytes(ctrl_c_profile_encoded_len(full), '\0');
    // Wraps the string's own storage, so the encoder writes into a fixed region of that size.
    protozero::fixed_size_buffer_adaptor profile_out(profile_bytes.data(), profile_bytes.size());
    // Writes only the profile's fields; there is no key or length of its own, so the bytes start
    // at "08".
    encode_ctrl_c_profile(profile_out, full);
    // The encoder filled the buffer exactly, no more and no less.
    EXPECT_EQ(profile_out.size(), profile_bytes.size());
    EXPECT_EQ(hex(profile_bytes),
              "08 ff ff ff ff 0f 10 01 18 02 20 03 28 04 30 05 38 06 40 07 48 ff ff ff ff ff ff ff ff ff 01 50 01");
    // Two pids and no reason, so only the packed pid field is written inside.
    const ClientToDaemon::Request oneof = AdoptKillRequest{{1, 300}, std::nullopt};
    // Sized from the whole envelope, which here equals the request alone because an empty id adds
    // nothing.
    std::string oneof_bytes(client_to_daemon_encoded_len(ClientToDaemon{oneof, ""}), '\0');
    protozero::fixed_size_buffer_adaptor oneof_out(oneof_bytes.data(), oneof_bytes.size());
    // Writes the request's key and length and then its body.
    encode_request_oneof(oneof_out, oneof);
    // Key 0x32, length 5, then the packed pids field: key 0a, length 3, pids 1 and 300.
    EXPECT_EQ(hex(oneof_bytes), "32 05 0a 03 01 ac 02");
    // Too little room is refused, never overrun.
    std::string small(3, '\0');
    protozero::fixed_size_buffer_adaptor small_out(small.data(), small.size());
    // The encoding needs seven bytes but the buffer has three, so the adaptor throws instead of
    // writing past its end.
    EXPECT_THROW(encode_request_oneof(small_out, oneof), std::length_error);
}

// ---------------------------------------------------------------------------
// Decoding replies.

std::string decoded(std::string_view bytes) {
    auto message = decode_daemon_to_client(bytes);
    if (!message) return message.error();
    auto response = response_from_proto(std::move(*message));
    if (!response) return response.error().display();
    return "ok " + response->fmt_debug();
}

// A wrong text here would make `protoc_encode` return its failure text rather than bytes, so that
// is flagged right away.
std::string reply(std::string_view text) {
    const std::string bytes = protoc_encode("DaemonToClient", text);
    EXPECT_FALSE(bytes.starts_with("protoc failed")) << bytes;
    return bytes;
}

// Members left out read as zero or empty. JSON held in bytes members (`reply_json`,
// `snapshot_json`) is handed to the JSON readers, so their errors appear after "json conversion
// failed: ". An empty `reply_json` fails as EOF. A reply with no response member is refused even
// when it carries a request id.
TEST(QuorProtoTest, RepliesFromProtoc) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"gc { reply_json: '{\"gc_op\":\"insert_ok\",\"inserted\":true}' } request_id: \"daemon-request\"",
         "ok Gc { reply: InsertOk { inserted: true } }"},
        {"error { message: \"daemon says no\" }", "ok Error { message: \"daemon says no\" }"},
        {"error { }", "ok Error { message: \"\" }"},
        {"shutdown_ack { pid: 4242 }", "ok ShutdownAck { pid: 4242 }"},
        {"adopt_kill_ack { accepted: 4294967295 }", "ok AdoptKillAck { accepted: 4294967295 }"},
        {"reap_orphans_ack { found: 3 reaped: 2 }", "ok ReapOrphansAck { found: 3, reaped: 2 }"},
        {"metrics { pid: 1 cpu_pct: 12.5 }", "ok Metrics { pid: 1, cpu_pct: 12.5 }"},
        {"metrics { cpu_pct: 0.00005 }", "ok Metrics { pid: 0, cpu_pct: 5e-5 }"},
        {"client_lease_acquired { lease_count: 2 }", "ok ClientLeaseAcquired { lease_count: 2 }"},
        {"client_lease_released { }", "ok ClientLeaseReleased { lease_count: 0 }"},
        {"api_session_killed { session_id: \"s9\" }", "ok ApiSessionKilled { session_id: \"s9\" }"},
        {"live_cwds { paths: \"C:\\\\a\" paths: \"/b\" }", "ok LiveCwds { paths: [\"C:\\\\a\", \"/b\"] }"},
        {"live_cwds { }", "ok LiveCwds { paths: [] }"},
        {"proc_snapshot { snapshot_json: '[1,2,3,4,5,[],[0,0,0,0]]' }",
         "ok ProcSnapshot { snapshot: ProcTreeSnapshot { schema_version: 1, sampled_at_ms: 2, sample_age_ms: 3, "
         "sampler_pid: 4, interval_ms: 5, rows: [], summary: ProcTreeSummary { process_count: 0, originator_count: 0, "
         "total_cpu_pct: 0.0, total_rss_bytes: 0 } } }"},
        // Replies without a response member.
        {"", "missing protobuf payload: daemon response"},
        {"request_id: \"only an id\"", "missing protobuf payload: daemon response"},
        // JSON texts inside bytes fields are the JSON reader's to judge.
        {"gc { reply_json: '{\"gc_op\":\"nope\"}' }",
         "json conversion failed: unknown variant `nope`, expected one of `watch_ok`, `list_ok`, `purge_ok`, "
         "`purge_started`, `reconcile_ok`, `insert_ok`, `repo_visit_ok`, `repo_visits_ok`, `error` at line 1 column 15"},
        {"gc { reply_json: '\\377' }", "json conversion failed: expected value at line 1 column 1"},
        {"gc { }", "json conversion failed: EOF while parsing a value at line 1 column 0"},
        {"proc_snapshot { snapshot_json: '{}' }", "json conversion failed: missing field `schema_version` at line 1 column 1"},
    };
    // protoc writes every reply in one run.
    std::vector<std::string> texts;
    // Only the texts are sent to protoc.
    for (const auto& c : cases) texts.push_back(c.first);
    // One protoc run encodes every reply text.
    const auto replies = ProtocEach("DaemonToClient").encode(texts);
    ASSERT_EQ(replies.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // A reply starting with "protoc" is the helper's failure text, not wire bytes.
        EXPECT_FALSE(replies[i].starts_with("protoc")) << replies[i];
        EXPECT_EQ(decoded(replies[i]), cases[i].second) << cases[i].first;
    }

    // Unknown fields of every wire type are skipped, in the envelope and in
    // a response message.
    EXPECT_EQ(decoded(reply("error { message: \"x\" }") +
                      unhex("90 03 01  99 03 07 00 00 00 00 00 00 00  a5 03 07 00 00 00  aa 03 04 73 6b 69 70 "
                            " b3 03 08 02 b4 03")),
              "ok Error { message: \"x\" }");
    // Field 9 ("4a 02 68 69") sits inside the ShutdownAck body, where it is unknown, so it is
    // skipped and only pid 1 is kept.
    EXPECT_EQ(decoded(unhex("42 06 08 01 4a 02 68 69")), "ok ShutdownAck { pid: 1 }");
}

// The members a session needs to convert, in protoc's text format; the tests below build from
// these.
const std::string kSessionText = "id: \"s1\" kind: SESSION_KIND_PTY daemon_pid: 10 worker_pid: 11 worker_port: 4000";

// The session fields of `kSessionText`, with `extra` in place of its kind or
// port when it names them.
std::string session_text(std::string_view extra) {
    // The id and pids are always present.
    std::string text = "id: \"s1\" daemon_pid: 10 worker_pid: 11 ";
    // The default kind is added only if `extra` does not give its own, so the case's value is the
    // only one present.
    if (extra.find("kind:") == std::string_view::npos) text += "kind: SESSION_KIND_PTY ";
    // The same rule applies to the port.
    if (extra.find("worker_port:") == std::string_view::npos) text += "worker_port: 4000 ";
    return text + std::string(extra);
}

// Appending two encoded replies is read as one message. This checks protobuf's rules for repeated
// members across the joined bytes.
TEST(QuorProtoTest, OccurrencesMerge) {
    // The member held last wins; the same member occurring again merges.
    EXPECT_EQ(decoded(reply("gc { reply_json: '{\"gc_op\":\"watch_ok\"}' }") + reply("error { message: \"late\" }")),
              "ok Error { message: \"late\" }");
    // The same holds with the order of kinds reversed.
    EXPECT_EQ(decoded(reply("error { message: \"first\" }") + reply("shutdown_ack { pid: 3 }")),
              "ok ShutdownAck { pid: 3 }");
    // The same response member twice: the two bodies merge, taking `found` from the first and
    // `reaped` from the second.
    EXPECT_EQ(decoded(reply("reap_orphans_ack { found: 3 }") + reply("reap_orphans_ack { reaped: 2 }")),
              "ok ReapOrphansAck { found: 3, reaped: 2 }");
    // A scalar given twice keeps its last value.
    EXPECT_EQ(decoded(reply("shutdown_ack { pid: 1 }") + reply("shutdown_ack { pid: 2 }")), "ok ShutdownAck { pid: 2 }");
    // Repeated strings append rather than replace.
    EXPECT_EQ(decoded(reply("live_cwds { paths: \"a\" }") + reply("live_cwds { paths: \"b\" }")),
              "ok LiveCwds { paths: [\"a\", \"b\"] }");
    // Nested messages merge at every level. `id` comes from the first, `worker_port` from the
    // second, `command` gets both entries, and `ctrl_c` combines `cli_pid` with `fast_path`.
    auto merged = decode_daemon_to_client(reply("session { session { id: \"s1\" command: \"a\" ctrl_c { cli_pid: 1 } } }") +
                                          reply("session { session { worker_port: 4000 command: \"b\" ctrl_c { fast_path: true } } }"));
    ASSERT_TRUE(merged.has_value()) << merged.error();
    // std::get throws if the response is not a SessionResponse, which fails the test.
    const auto& session = std::get<SessionResponse>(*merged->response).session;
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->id, "s1");
    EXPECT_EQ(session->worker_port, 4000u);
    EXPECT_EQ(session->command, (std::vector<std::string>{"a", "b"}));
    ASSERT_TRUE(session->ctrl_c.has_value());
    EXPECT_EQ(session->ctrl_c->cli_pid, 1u);
    EXPECT_TRUE(session->ctrl_c->fast_path);
    // The request id is read and then set aside.
    const auto with_ids = decode_daemon_to_client(reply("request_id: \"a\"") + reply("request_id: \"b\""));
    ASSERT_TRUE(with_ids.has_value()) << with_ids.error();
    // Of two ids, the last one read is kept.
    EXPECT_EQ(with_ids->request_id, "b");
}

TEST(QuorProtoTest, ScalarsAsTheWireGivesThem) {
    // A varint into a 32-bit field keeps its low 32 bits; a flag is any non-zero value.
    EXPECT_EQ(decoded(unhex("42 06 08 81 80 80 80 10")), "ok ShutdownAck { pid: 1 }");
    // A negative `exit_code` written by protoc reads back as the same value.
    auto session = decode_daemon_to_client(reply("session { session { " + kSessionText + " exit_code: -1 } }"));
    ASSERT_TRUE(session.has_value()) << session.error();
    EXPECT_EQ(std::get<SessionResponse>(*session->response).session->exit_code, -1);
    // A session response holding a session with field 6 set to 2 and field 7 set to 0. The asserts
    // below show that 2 counts as true for `detachable` and 0 as false for `background`.
    session = decode_daemon_to_client(unhex("12 06 12 04 30 02 38 00"));
    ASSERT_TRUE(session.has_value()) << session.error();
    EXPECT_EQ(std::get<SessionResponse>(*session->response).session->detachable, true);
    EXPECT_EQ(std::get<SessionResponse>(*session->response).session->background, false);
}

// Each error names the chain of messages and fields down to the fault, and an unknown field by its
// number. As traced from the bytes: a key of 2^32 overflows 32 bits, "02" has field number 0, "91
// 03" and "95 03" are field 50 with 64-bit and 32-bit wire types short of their bytes, and "93
// 03"/"94 03" start and end a group for field 50. "9b 03"/"9c 03" do the same for field 51. Nested
// lengths are held to their enclosing message, not just to the end of the input.
TEST(QuorProtoTest, MalformedBytes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        // Keys.
        {"ff ff ff ff ff ff ff ff ff ff 01", "DaemonToClient: invalid varint"},
        {"ff ff ff ff ff ff ff ff ff 02", "DaemonToClient: invalid varint"},
        {"ff ff", "DaemonToClient: buffer underflow"},
        {"80 80 80 80 10", "DaemonToClient: invalid key value: 4294967296"},
        {"0e", "DaemonToClient: invalid wire type value: 6"},
        {"0f", "DaemonToClient: invalid wire type value: 7"},
        {"02 00", "DaemonToClient: invalid tag value: 0"},
        // Known fields of the wrong wire type.
        {"08 01", "DaemonToClient.response: invalid wire type: Varint (expected LengthDelimited)"},
        {"a0 06 01", "DaemonToClient.request_id: invalid wire type: Varint (expected LengthDelimited)"},
        {"5a 03 10 00 00", "DaemonToClient.response: MetricsResponse.cpu_pct: invalid wire type: Varint (expected ThirtyTwoBit)"},
        {"42 02 0a 00", "DaemonToClient.response: ShutdownAckResponse.pid: invalid wire type: LengthDelimited (expected Varint)"},
        // Lengths past the end.
        {"4a", "DaemonToClient.response: buffer underflow"},
        {"4a 05 0a", "DaemonToClient.response: buffer underflow"},
        {"4a 03 0a 05 78", "DaemonToClient.response: ErrorResponse.message: buffer underflow"},
        // A length past the end of its message, though not past the bytes.
        {"4a 03 0a 05 78 78 78 78", "DaemonToClient.response: ErrorResponse.message: buffer underflow"},
        {"12 04 12 02 0a 05 0a 03 78 78 78",
         "DaemonToClient.response: SessionResponse.session: SessionSnapshot.id: buffer underflow"},
        {"5a 03 15 00 00", "DaemonToClient.response: MetricsResponse.cpu_pct: buffer underflow"},
        {"91 03 00 00", "DaemonToClient.50: buffer underflow"},
        {"95 03 00", "DaemonToClient.50: buffer underflow"},
        // Invalid UTF-8 in string fields, at any depth.
        {"4a 03 0a 01 ff", "DaemonToClient.response: ErrorResponse.message: invalid string value: data is not UTF-8 encoded"},
        {"a2 06 02 c3 28", "DaemonToClient.request_id: invalid string value: data is not UTF-8 encoded"},
        {"0a 05 12 03 0a 01 80",
         "DaemonToClient.response: CreatedResponse.session: SessionSnapshot.id: invalid string value: data is not UTF-8 encoded"},
        {"0a 07 12 05 8a 01 02 08 80",
         "DaemonToClient.response: CreatedResponse.session: SessionSnapshot.ctrl_c: CtrlCProfile.cli_pid: buffer underflow"},
        // Groups of unknown fields.
        {"93 03 08 01 94 03 4a 00", "ok Error { message: \"\" }"},
        {"93 03 9b 03 9c 03 94 03 4a 00", "ok Error { message: \"\" }"},
        {"93 03 08 01 9c 03", "DaemonToClient.50: unexpected end group tag"},
        {"93 03 08 01", "DaemonToClient.50: unterminated group"},
        {"94 03", "DaemonToClient.50: unexpected end group tag"},
        {"1b 1c 4a 00", "DaemonToClient.response: invalid wire type: StartGroup (expected LengthDelimited)"},
        {"93 03 0f", "DaemonToClient.50: invalid wire type value: 7"},
    };
    // The input bytes label a failure, since many cases share an error text.
    for (const auto& [bytes, expected] : cases) EXPECT_EQ(decoded(unhex(bytes)), expected) << bytes;
}

TEST(QuorProtoTest, NestingIsLimited) {
    // Groups of an unknown field nested `levels` deep.
    const auto groups = [](std::size_t levels) {
        std::string bytes;
        for (std::size_t i = 0; i < levels; ++i) bytes += unhex("93 03");
        for (std::size_t i = 0; i < levels; ++i) bytes += unhex("94 03");
        return bytes + unhex("4a 00");
    };
    // 100 levels of nesting are accepted.
    EXPECT_EQ(decoded(groups(100)), "ok Error { message: \"\" }");
    // One more level is refused.
    EXPECT_EQ(decoded(groups(101)), "DaemonToClient.50: recursion limit reached");
    // Deep enough to overflow the stack if nothing stopped it.
    EXPECT_EQ(decoded(groups(1000000)), "DaemonToClient.50: recursion limit reached");
}

// ---------------------------------------------------------------------------
// A session message as the session record.

std::string session_outcome(std::string_view json, const std::optional<SessionSnapshot>& message) {
    auto session = session_from_proto(json, message);
    if (!session) return session.error().display();
    return "ok " + session->fmt_debug();
}

// Encodes through protoc, then takes the session out of the decoded reply; std::get assumes a
// SessionResponse.
SessionSnapshot session_message(std::string_view extra = "") {
    const auto decoded_message = decode_daemon_to_client(reply("session { session { " + session_text(extra) + " } }"));
    EXPECT_TRUE(decoded_message.has_value());
    return *std::get<SessionResponse>(*decoded_message->response).session;
}

// Absent optionals are None, `attachable` defaults to true, other flags to false, and start times
// to 0.
TEST(QuorProtoTest, SessionMessagesBecomeRecords) {
    const std::string defaults =
        "ok SessionSnapshot { id: \"s1\", kind: Pty, backend: None, launch_mode: None, repo_root: None, command: [], "
        "cwd: None, name: None, created_at: None, detachable: false, background: false, attachable: true, "
        "repeat_interval_secs: None, repeat_next_run_at: None, repeat_running: false, daemon_pid: 10, "
        "worker_pid: 11, worker_port: 4000, root_pid: None, daemon_pid_start: 0, worker_pid_start: 0, "
        "root_pid_start: 0, exit_code: None, exited_at: None, ctrl_c: None }";
    // A message is given, so the JSON text is ignored.
    EXPECT_EQ(session_outcome("not looked at", session_message()), defaults);
    // 65535 is the largest value the port's u16 holds.
    EXPECT_NE(session_outcome("", session_message("worker_port: 65535")).find(", worker_port: 65535, "), std::string::npos);
    EXPECT_EQ(session_outcome("", session_message("worker_port: 65536")),
              "session.worker_port value 65536 exceeds u16::MAX");
    // The unset kind is reported even though the port is also out of range, so the kind is checked
    // first.
    EXPECT_EQ(session_outcome("", session_message("kind: SESSION_KIND_UNSET worker_port: 70000")),
              "missing protobuf payload: session kind");
    // An enum number with no matching kind is refused and named, whether positive or negative.
    EXPECT_EQ(session_outcome("", session_message("kind: 3")), "invalid session kind enum value 3");
    EXPECT_EQ(session_outcome("", session_message("kind: -7")), "invalid session kind enum value -7");
    // Only the prefix is compared, which is enough to show that the kind converts as Subprocess.
    EXPECT_EQ(session_outcome("", session_message("kind: SESSION_KIND_SUBPROCESS")).substr(0, 46),
              "ok SessionSnapshot { id: \"s1\", kind: Subproces");
    // Every field carried over; absent flags and start times take the
    // record's defaults.
    EXPECT_EQ(session_outcome("", session_message("cwd: \"/w\" name: \"n\" created_at: 5 detachable: true "
                                                  "background: true attachable: false repeat_interval_secs: 6 "
                                                  "repeat_next_run_at: 7 repeat_running: true root_pid: 12 "
                                                  "exit_code: -3 ctrl_c { fast_path: true } backend: \"claude\" "
                                                  "launch_mode: \"pty\" repo_root: \"/r\" command: \"a\" command: \"b\" "
                                                  "exited_at: 8 daemon_pid_start: 13 worker_pid_start: 14 "
                                                  "root_pid_start: 15")),
              "ok SessionSnapshot { id: \"s1\", kind: Pty, backend: Some(\"claude\"), launch_mode: Some(\"pty\"), "
              "repo_root: Some(\"/r\"), command: [\"a\", \"b\"], cwd: Some(\"/w\"), name: Some(\"n\"), "
              "created_at: Some(5), detachable: true, background: true, attachable: false, "
              "repeat_interval_secs: Some(6), repeat_next_run_at: Some(7), repeat_running: true, daemon_pid: 10, "
              "worker_pid: 11, worker_port: 4000, root_pid: Some(12), daemon_pid_start: 13, worker_pid_start: 14, "
              "root_pid_start: 15, exit_code: Some(-3), exited_at: Some(8), ctrl_c: Some(CtrlCProfile { "
              "cli_pid: None, cli_observed_at_ms: None, cli_handoff_at_ms: None, cli_return_ready_at_ms: None, "
              "cli_handoff_ms: None, daemon_received_at_ms: None, daemon_kill_started_at_ms: None, "
              "daemon_kill_finished_at_ms: None, daemon_kill_ms: None, fast_path: true }) }");
    // Without a message, the JSON text.
    EXPECT_EQ(session_outcome(R"({"id":"s1","kind":"pty","daemon_pid":10,"worker_pid":11,"worker_port":4000})",
                              std::nullopt),
              defaults);
    // With neither a message nor text, the empty text fails as JSON.
    EXPECT_EQ(session_outcome("", std::nullopt), "json conversion failed: EOF while parsing a value at line 1 column 0");
    // Anything after the JSON value is refused.
    EXPECT_EQ(session_outcome(R"({"id":"s1","kind":"pty","daemon_pid":10,"worker_pid":11,"worker_port":4000} x)", std::nullopt),
              "json conversion failed: trailing characters at line 1 column 77");
    // Through a whole reply.
    EXPECT_EQ(decoded(reply("terminated { session_json: '{\"id\":\"t\",\"kind\":\"subprocess\",\"daemon_pid\":1,"
                            "\"worker_pid\":2,\"worker_port\":3}' }"))
                  .substr(0, 60),
              "ok Terminated { session: SessionSnapshot { id: \"t\", kind: Su");
    // A full reply hits the same port check on its session message.
    EXPECT_EQ(decoded(reply("interrupted { session { " + session_text("worker_port: 65536") + " } }")),
              "session.worker_port value 65536 exceeds u16::MAX");
    // A created reply with no session message falls back to its empty JSON text.
    EXPECT_EQ(decoded(reply("created { }")), "json conversion failed: EOF while parsing a value at line 1 column 0");
}

}  // namespace
}  // namespace quor::daemon::pb
