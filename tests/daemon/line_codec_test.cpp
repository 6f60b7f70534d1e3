// The daemon line codec: the wire mode, Base64, frame lines, reply lines of
// the three forms, request lines in both modes, the errors' texts, and the
// golden lines in fixtures/.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "daemon/base64.hpp"
#include "daemon/line_codec.hpp"
#include "daemon/record_text.hpp"
#include "daemon_test_util.hpp"
#include "helpers/fixtures.hpp"

namespace quor::daemon {
namespace {

using quor::testing::ScopedEnv;
using testing::hex;
using testing::outcome;
using testing::protoc_decode;
using testing::read_file;
using testing::source_path;

// Reads a named file from tests/daemon/fixtures, located through source_path, so expectations
// compare byte for byte with the stored lines, line endings included.
std::string fixture(std::string_view name) { return read_file(source_path("tests/daemon/fixtures/" + std::string(name))); }

// Success renderer for `outcome`. Only the two modes exist, so anything that is not Json prints as
// Proto.
std::string mode_name(WireMode mode) { return mode == WireMode::Json ? "Json" : "Proto"; }

// wire_mode_from maps an optional setting to a mode. Absent, empty or all-white-space input means
// Proto. After trimming, case is ignored, and json, legacy and legacy-json all mean Json. The
// error quotes the value untrimmed and escaped, as the " Jsonx\n" case shows, and near spellings
// such as json-legacy or protobuf are refused.
TEST(LineCodecTest, WireMode) {
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {std::nullopt, "ok Proto"},
        {"", "ok Proto"},
        {" \t ", "ok Proto"},
        {"proto", "ok Proto"},
        {"PROTO", "ok Proto"},
        {" JSON ", "ok Json"},
        {"json", "ok Json"},
        {"legacy", "ok Json"},
        {"Legacy-JSON", "ok Json"},
        {"\xe3\x80\x80json\t", "ok Json"},  // an ideographic space is white space too
        {"xml", "invalid QUOR_DAEMON_WIRE value \"xml\" (expected json or proto)"},
        {" Jsonx\n", "invalid QUOR_DAEMON_WIRE value \" Jsonx\\n\" (expected json or proto)"},
        {"json-legacy", "invalid QUOR_DAEMON_WIRE value \"json-legacy\" (expected json or proto)"},
        {"protobuf", "invalid QUOR_DAEMON_WIRE value \"protobuf\" (expected json or proto)"},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(outcome(wire_mode_from(value), mode_name), expected);

    // The environment, read at each call; a value that is not Unicode is unset.
    {
        // daemon_wire_mode reads QUOR_DAEMON_WIRE and applies the same mapping. Each block sets
        // the variable through a ScopedEnv and checks one call.
        const ScopedEnv wire("QUOR_DAEMON_WIRE", "Json");
        EXPECT_EQ(daemon_wire_mode(), WireMode::Json);
    }
    {
        const ScopedEnv wire("QUOR_DAEMON_WIRE", "\xff");
        EXPECT_EQ(daemon_wire_mode(), WireMode::Proto);
    }
    {
        // An invalid value comes back as the InvalidDaemonWire error carrying the raw text.
        const ScopedEnv wire("QUOR_DAEMON_WIRE", "yaml");
        EXPECT_EQ(daemon_wire_mode().error(), DaemonWireError{DaemonWireError::InvalidDaemonWire{"yaml"}});
    }
    {
        // With the variable removed, the result is Proto, the same as an empty value.
        const ScopedEnv wire("QUOR_DAEMON_WIRE", std::nullopt);
        EXPECT_EQ(daemon_wire_mode(), WireMode::Proto);
    }
}

// Uses the standard alphabet with required padding and strict rules: no white space or line
// breaks, no URL-safe characters, and no padding in the middle or after a full group. A last
// symbol that does not fit the bytes before the padding is refused, as "Zh==" shows. Errors name
// the byte's decimal value and its zero-based offset; for example, the space in "Zm 9v" is byte 32
// at offset 2.
TEST(LineCodecTest, Base64) {
    const std::vector<std::pair<std::string, std::string>> encoded = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00", 3), "//4A"},
    };
    for (const auto& [bytes, text] : encoded) {
        EXPECT_EQ(base64_encode(bytes), text);
        EXPECT_EQ(base64_decode(text).value(), bytes) << text;
    }
    // A round trip over every byte value from 0 to 255 covers the whole alphabet. Its length of
    // 256 leaves one byte in the final group, so it also covers "==" padding.
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    EXPECT_EQ(base64_decode(base64_encode(all)).value(), all);

    // Padding and length are reported separately. "Zg" lacks its padding and "Zm9v=" has one "="
    // too many, while "Z" and "Z===" carry a single data symbol and fail on length.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"Zg", "invalid padding"},
        {"Zg=", "invalid padding"},
        {"Zg===", "invalid padding"},
        {"Zm9v=", "invalid padding"},
        {"Z", "invalid input length"},
        {"Z===", "invalid input length"},
        {"Zh==", "invalid last symbol 104 at offset 1"},
        {"Zm9=", "invalid last symbol 57 at offset 2"},
        {"Zm 9v", "invalid byte 32 at offset 2"},
        {"Zm9v\n", "invalid byte 10 at offset 4"},
        {"Zm9v\r", "invalid byte 13 at offset 4"},
        {"Zg==Zg==", "invalid byte 61 at offset 2"},
        {"Zg= =", "invalid byte 32 at offset 3"},
        {"Zg==\n", "invalid byte 10 at offset 4"},
        {"-_==", "invalid byte 45 at offset 0"},
        {"=", "invalid padding"},
        {"\xc3\xa9", "invalid byte 195 at offset 0"},
    };
    // `hex` would render a successful decode, but every case here expects the error text.
    for (const auto& [text, error] : refused) EXPECT_EQ(outcome(base64_decode(text), hex), error) << text;
}

// Collapses parse_frame_line's three results into one string: the error text, "not a frame" when
// the line is not a frame at all, or the tag as eight lowercase hex digits followed by the payload
// bytes in hex.
std::string frame_outcome(std::string_view line) {
    auto frame = parse_frame_line(line);
    if (!frame) return frame.error().display();
    if (!*frame) return "not a frame";
    return payload_tag_hex((*frame)->tag) + " " + hex((*frame)->payload);
}

// The frame grammar is the exact prefix "QUOR-FRAME/1 " at the start of the line, eight hex digits
// of tag in either case, one space and a non-empty Base64 payload. Trailing line feeds are dropped
// first and trailing carriage returns after them. So "\r\r\n\n" is removed whole, while "\n\n\r\r"
// leaves "CAA=\n\n" and fails at offset 4.
TEST(LineCodecTest, FrameLines) {
    // Once the prefix matches, the line is a frame, and any later fault is an error rather than
    // "not a frame". No space after the tag gives the missing-part error. An empty token from a
    // doubled space, a seven- or nine-digit tag, or an empty payload gives the eight-digit error.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"QUOR-FRAME/1 51554f52 CAA=\n", "51554f52 08 00"},
        {"QUOR-FRAME/1 51554f52 CAA=", "51554f52 08 00"},
        {"QUOR-FRAME/1 51554f52 CAA=\r\n", "51554f52 08 00"},
        {"QUOR-FRAME/1 51554f52 CAA=\r\r\n\n", "51554f52 08 00"},
        {"QUOR-FRAME/1 51554f52 CAA=\n\n\r\r", "frame payload base64 decode failed: invalid byte 10 at offset 4"},
        {"QUOR-FRAME/1 51554F52 CAA=\n", "51554f52 08 00"},
        {"QUOR-FRAME/1 +1554f52 CAA=\n", "01554f52 08 00"},
        {"QUOR-FRAME/1 00000000 CAA=\n", "00000000 08 00"},
        // A line feed before the carriage return stays in the payload.
        {"QUOR-FRAME/1 51554f52 CAA=\n\r", "frame payload base64 decode failed: invalid byte 10 at offset 4"},
        {"QUOR-FRAME/1 51554f52 CA A=\n", "frame payload base64 decode failed: invalid byte 32 at offset 2"},
        {"QUOR-FRAME/1 51554f52 CA\n", "frame payload base64 decode failed: invalid padding"},
        // Not frames.
        {"", "not a frame"},
        {"\r\n", "not a frame"},
        {"QUOR-FRAME/1", "not a frame"},
        {"quor-frame/1 51554f52 CAA=\n", "not a frame"},
        {"QUOR-FRAME/2 51554f52 CAA=\n", "not a frame"},
        {" QUOR-FRAME/1 51554f52 CAA=\n", "not a frame"},
        {"{\"op\":\"gc\"}\n", "not a frame"},
        // Frames that are malformed.
        {"QUOR-FRAME/1 \n", "invalid quor daemon frame line: missing protocol or payload"},
        {"QUOR-FRAME/1 51554f52\n", "invalid quor daemon frame line: missing protocol or payload"},
        {"QUOR-FRAME/1 51554f52 \n", "invalid quor daemon frame line: expected 8-digit protocol and non-empty payload"},
        {"QUOR-FRAME/1 1554f52 CAA=\n", "invalid quor daemon frame line: expected 8-digit protocol and non-empty payload"},
        {"QUOR-FRAME/1 051554f52 CAA=\n",
         "invalid quor daemon frame line: expected 8-digit protocol and non-empty payload"},
        {"QUOR-FRAME/1  51554f52 CAA=\n",
         "invalid quor daemon frame line: expected 8-digit protocol and non-empty payload"},
        {"QUOR-FRAME/1 51554g52 CAA=\n", "invalid quor daemon frame line: invalid payload protocol 51554g52"},
        {"QUOR-FRAME/1 ++554f52 CAA=\n", "invalid quor daemon frame line: invalid payload protocol ++554f52"},
        {"QUOR-FRAME/1 -1554f52 CAA=\n", "invalid quor daemon frame line: invalid payload protocol -1554f52"},
        {"QUOR-FRAME/1 0x554f52 CAA=\n", "invalid quor daemon frame line: invalid payload protocol 0x554f52"},
    };
    for (const auto& [line, expected] : cases) EXPECT_EQ(frame_outcome(line), expected) << line;
}

// Decodes one reply line and renders a success through DaemonResponse's debug text.
std::string reply_outcome(std::string_view line) {
    return outcome(decode_reply_line(line), [](const DaemonResponse& r) { return r.fmt_debug(); });
}

// Builds a frame line for a four-character tag. hex gives "51 55 4f 52" for "QUOR", and erasing
// index 2, then 4, then 6 removes the three spaces one at a time, leaving "51554f52".
std::string frame(std::string_view tag, std::string_view payload) {
    return "QUOR-FRAME/1 " + hex(tag).erase(2, 1).erase(4, 1).erase(6, 1) + " " + base64_encode(payload) + "\n";
}

// A reply line is either a bare JSON reply or a frame whose tag picks the payload form, and it
// holds exactly one value, so a second value counts as trailing characters. Worked column:
// insert_ok is 57 characters, so after " x" the stray x sits at column 59, and in the QUJS frame
// the appended x is at column 58. A lowercase frame prefix is not a frame, so the line is read as
// JSON and fails at column 1.
TEST(LineCodecTest, ReplyLines) {
    const std::string insert_ok = R"({"op":"gc","reply":{"gc_op":"insert_ok","inserted":true}})";
    const std::string ok = "ok Gc { reply: InsertOk { inserted: true } }";
    // The QUOR cases cover an envelope with no response, an undecodable byte, a gc reply whose
    // embedded JSON lacks `gc_op`, and a session reply without its kind. The `gc_op` error has a
    // position because that JSON is read as text.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {insert_ok + "\n", ok},
        {insert_ok + "\r\n", ok},
        {insert_ok, ok},
        {insert_ok + " x\n", "json conversion failed: trailing characters at line 1 column 59"},
        {insert_ok + "\n" + insert_ok + "\n", "json conversion failed: trailing characters at line 2 column 1"},
        {"\n", "json conversion failed: EOF while parsing a value at line 2 column 0"},
        {"quor-frame/1 51554f52 CAA=\n", "json conversion failed: expected value at line 1 column 1"},
        {R"({"op":"shutdown_ack","pid":4242})", "ok ShutdownAck { pid: 4242 }"},
        // "QUJS": the payload is the JSON text of the reply.
        {frame("QUJS", insert_ok), ok},
        {frame("QUJS", insert_ok + " \t\r\n"), ok},
        {frame("QUJS", insert_ok + "x"), "json conversion failed: trailing characters at line 1 column 58"},
        {frame("QUJS", "\xff"), "json conversion failed: expected value at line 1 column 1"},
        {frame("QUJS", R"({"op":"metrics"})"), "json conversion failed: missing field `pid`"},
        // "QUOR": the protocol-buffers reply.
        {frame("QUOR", testing::unhex("42 02 08 07")), "ok ShutdownAck { pid: 7 }"},
        {frame("QUOR", testing::unhex("a2 06 01 78")), "missing protobuf payload: daemon response"},
        {frame("QUOR", testing::unhex("0f")), "protobuf decode failed: DaemonToClient: invalid wire type value: 7"},
        {frame("QUOR", testing::unhex("3a 05 0a 03 7b 7d 7d")),
         "json conversion failed: missing field `gc_op` at line 1 column 1"},
        {frame("QUOR", testing::unhex("12 04 12 02 10 00")), "missing protobuf payload: session kind"},
        // Any other tag, even with a payload that would read.
        {frame("QUJT", insert_ok), "unsupported quor payload_protocol 0x51554a54"},
        {"QUOR-FRAME/1 0000002a e30=\n", "unsupported quor payload_protocol 0x0000002a"},
        {"QUOR-FRAME/1 51554f52 CAA\n", "frame payload base64 decode failed: invalid padding"},
    };
    for (const auto& [line, expected] : cases) EXPECT_EQ(reply_outcome(line), expected) << line;
    // decode_daemon_payload is the step after framing. Given the raw JSON and kJsonPayloadTag, it
    // yields the same reply as the bare line.
    EXPECT_EQ(outcome(decode_daemon_payload(insert_ok, kJsonPayloadTag), [](const auto& r) { return r.fmt_debug(); }), ok);
}

// A worktree insert with its repository root known and its branch and agent id absent; the
// fixtures hold its expected encodings.
DaemonRequest hook_insert() {
    return DaemonRequest{DaemonRequest::Gc{GcRequest{GcRequest::Insert{
        "worktree", "C:\\src\\repo-wt", "C:\\src\\repo", std::nullopt, std::nullopt, 1700000000}}}};
}

// A sibling clone whose repository root is not known.
DaemonRequest hook_insert_without_root() {
    return DaemonRequest{DaemonRequest::Gc{GcRequest{GcRequest::Insert{
        "sibling-clone", "/home/u/src/repo-2", std::nullopt, std::nullopt, std::nullopt, 1700000001}}}};
}

// Encodes the same request in both modes and compares the results with the stored lines. The proto
// line is a frame tagged kProtoPayloadTag. Its message holds the gc request as JSON text in
// `payload_json`, with absent members written as null, under the request id "daemon-request".
TEST(LineCodecTest, RequestLinesAndGoldenFiles) {
    const auto json_line = encode_request_line(WireMode::Json, hook_insert());
    ASSERT_TRUE(json_line.has_value());
    EXPECT_EQ(*json_line, fixture("request-gc-insert.json.line"));
    EXPECT_EQ(encode_request_json_line(hook_insert()).value(), *json_line);
    EXPECT_TRUE(json_line->starts_with(R"({"op":"gc",)"));
    // A line feed only at the end means the JSON text itself is written on a single line.
    EXPECT_EQ(json_line->find('\n'), json_line->size() - 1);

    const auto proto_line = encode_request_line(WireMode::Proto, hook_insert());
    ASSERT_TRUE(proto_line.has_value());
    EXPECT_EQ(*proto_line, fixture("request-gc-insert.proto.line"));
    const auto frame = parse_frame_line(*proto_line);
    ASSERT_TRUE(frame.has_value() && frame->has_value());
    EXPECT_EQ((*frame)->tag, kProtoPayloadTag);
    // The path's backslashes are escaped at three levels: JSON, protobuf text format and the C++
    // literal. That is why one backslash of the path appears here as eight.
    EXPECT_EQ(protoc_decode("ClientToDaemon", (*frame)->payload),
              "gc {\n  payload_json: \"{\\\"gc_op\\\":\\\"insert\\\",\\\"kind\\\":\\\"worktree\\\",\\\"path\\\":"
              "\\\"C:\\\\\\\\src\\\\\\\\repo-wt\\\",\\\"repo_root\\\":\\\"C:\\\\\\\\src\\\\\\\\repo\\\",\\\"branch\\\":null,"
              "\\\"agent_id\\\":null,\\\"created_unix\\\":1700000000}\"\n}\nrequest_id: \"daemon-request\"\n");

    // The broker's road: the same payload under its own request id.
    const auto payload = encode_request_payload(hook_insert(), "broker-7");
    ASSERT_TRUE(payload.has_value());
    EXPECT_EQ(payload->tag, kProtoPayloadTag);
    EXPECT_TRUE(protoc_decode("ClientToDaemon", payload->bytes).ends_with("request_id: \"broker-7\"\n"));
    // encode_request_payload_owned must give the same bytes for the same request and request id.
    EXPECT_EQ(encode_request_payload_owned(hook_insert(), "broker-7")->bytes, payload->bytes);

    // The insert with the repository root unknown: null in both forms.
    EXPECT_EQ(encode_request_line(WireMode::Json, hook_insert_without_root()).value(),
              fixture("request-gc-insert-no-root.json.line"));
    EXPECT_EQ(encode_request_line(WireMode::Proto, hook_insert_without_root()).value(),
              fixture("request-gc-insert-no-root.proto.line"));

    // The reply files.
    const std::vector<std::pair<std::string, std::string>> replies = {
        {"reply-insert-ok.json.line", "ok Gc { reply: InsertOk { inserted: true } }"},
        {"reply-insert-ok.qujs.line", "ok Gc { reply: InsertOk { inserted: true } }"},
        {"reply-insert-ok.quor.line", "ok Gc { reply: InsertOk { inserted: true } }"},
        {"reply-error.json.line", "ok Error { message: \"registry is read-only\" }"},
        {"reply-error.quor.line", "ok Error { message: \"registry is read-only\" }"},
        {"reply-gc-error.quor.line", "ok Gc { reply: Error { message: \"path is not a checkout\" } }"},
        {"reply-shutdown-ack.json.line", "ok ShutdownAck { pid: 4242 }"},
        {"reply-insert-ok-false.quor.line", "ok Gc { reply: InsertOk { inserted: false } }"},
        {"reply-gc-purge-ok.json.line", "ok Gc { reply: PurgeOk { removed: 3, skipped: 0 } }"},
        {"reply-client-lease-released.quor.line", "ok ClientLeaseReleased { lease_count: 0 }"},
        {"reply-error-crlf.json.line", "ok Error { message: \"registry is read-only\" }"},
        // Replies that fail, each with its error.
        {"reply-bad-missing-payload.quor.line", "missing protobuf payload: daemon response"},
        {"reply-bad-unknown-protocol.line", "unsupported quor payload_protocol 0x51554f53"},
        {"reply-bad-base64.line", "frame payload base64 decode failed: invalid byte 61 at offset 2"},
        {"reply-bad-token.line", "invalid quor daemon frame line: expected 8-digit protocol and non-empty payload"},
        {"reply-bad-truncated.quor.line", "protobuf decode failed: DaemonToClient.response: buffer underflow"},
        {"reply-bad-gc-reply.quor.line",
         "json conversion failed: unknown variant `inserted`, expected one of `watch_ok`, `list_ok`, `purge_ok`, "
         "`purge_started`, `reconcile_ok`, `insert_ok`, `repo_visit_ok`, `repo_visits_ok`, `error` at line 1 column 19"},
        {"reply-bad-not-json.line", "json conversion failed: expected value at line 1 column 1"},
        {"reply-bad-trailing.json.line", "json conversion failed: trailing characters at line 1 column 30"},
    };
    // Each stored reply goes through the same decode_reply_line path as a live line. This includes
    // the one ending in CRLF and the failing ones.
    for (const auto& [name, expected] : replies) EXPECT_EQ(reply_outcome(fixture(name)), expected) << name;
}

// Cut or damaged replies of every form give an error or a reply, never a
// crash (the sanitizer build holds the decoders to that).
TEST(LineCodecTest, DamagedRepliesFailCleanly) {
    // Counts the decodes that returned an error. Successes are allowed, since a damaged payload
    // can still read as some reply.
    std::size_t failures = 0;
    const auto attempt = [&](const auto& result) { failures += result.has_value() ? 0 : 1; };
    for (const char* name : {"reply-insert-ok.json.line", "reply-insert-ok.qujs.line", "reply-insert-ok.quor.line",
                             "reply-error.quor.line", "reply-gc-error.quor.line", "reply-insert-ok-false.quor.line",
                             "reply-client-lease-released.quor.line", "reply-gc-purge-ok.json.line"}) {
        // For each stored reply line, the sweep tries every prefix of the whole line, then every
        // prefix and every single-bit flip of its payload. A payload of n bytes gets n prefixes
        // and 8n flips.
        const std::string line = fixture(name);
        for (std::size_t length = 0; length < line.size(); ++length) attempt(decode_reply_line(line.substr(0, length)));
        const auto frame = parse_frame_line(line);
        // For a frame, the sweep works on the decoded payload under the frame's own tag. A line
        // that is not a frame is fed whole as a JSON payload.
        const std::string bytes = frame && *frame ? (*frame)->payload : line;
        const std::uint32_t tag = frame && *frame ? (*frame)->tag : kJsonPayloadTag;
        for (std::size_t length = 0; length < bytes.size(); ++length) attempt(decode_daemon_payload(bytes.substr(0, length), tag));
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            for (int bit = 0; bit < 8; ++bit) {
                std::string damaged = bytes;
                // Flips exactly one bit of byte i. `damaged` is a fresh copy each time, so each
                // attempt differs from the original by one bit.
                damaged[i] = static_cast<char>(damaged[i] ^ (1 << bit));
                attempt(decode_daemon_payload(damaged, tag));
            }
        }
    }
    // The sweep must have produced at least one error; otherwise the damage never reached the
    // decoders.
    EXPECT_GT(failures, 0u);

    // Nesting past the reader's limit, in a member that is only skipped.
    const std::string deep = R"({"op":"error","message":"x","skip":)" + std::string(100000, '[') + "\n";
    // The prefix before the brackets takes 35 columns, so column 163 is the 128th '['. The reader
    // stops there instead of descending through all 100000 brackets.
    EXPECT_EQ(reply_outcome(deep), "json conversion failed: recursion limit exceeded at line 1 column 163");
}

// A transcript path whose bytes are not valid UTF-8 makes the session spec impossible to write as
// JSON. Both modes give the same JSON error, because the protocol-buffers form also carries the
// spec as JSON text, in the `spec_json` member seen in the next test.
TEST(LineCodecTest, AFailedSpecFailsTheRequestInBothModes) {
    SessionSpec spec;
    spec.transcript_path = std::filesystem::path(std::string("/t/\xed\xa0\x80"));
    const DaemonRequest create{DaemonRequest::Create{spec}};
    for (const auto mode : {WireMode::Json, WireMode::Proto})
        EXPECT_EQ(outcome(encode_request_line(mode, create), [](const std::string& s) { return s; }),
                  "json conversion failed: path contains invalid UTF-8 characters");
    EXPECT_EQ(encode_session_spec_json(spec).error().display(),
              "json conversion failed: path contains invalid UTF-8 characters");
}

// Each operation's payload is printed as text format and compared by prefix, so the trailing
// request id and the long spec of Create are not checked. Default values are not printed: the
// empty session id of the second Interrupt and the zero start_time of ReleaseClientLease
// disappear, while an empty profile still shows as an empty block.
TEST(LineCodecTest, EveryOperationAsTheProtocolBuffersRequest) {
    using R = DaemonRequest;
    CtrlCProfile profile;
    profile.cli_pid = 3;
    SessionSpec spec;
    const std::vector<std::pair<DaemonRequest, std::string>> cases = {
        {R{R::Create{spec}}, "create {\n  spec_json: \"{\\\"plan\\\":{\\\"command\\\":[],"},
        {R{R::Session{"s"}}, "session {\n  session_id: \"s\"\n}\n"},
        {R{R::ListLiveCwds{}}, "list_live_cwds {\n}\n"},
        {R{R::Terminate{"s"}}, "terminate {\n  session_id: \"s\"\n}\n"},
        {R{R::ApiSessionKill{"s"}}, "api_session_kill {\n  session_id: \"s\"\n}\n"},
        {R{R::Interrupt{"s", profile}}, "interrupt {\n  session_id: \"s\"\n  profile {\n    cli_pid: 3\n  }\n}\n"},
        {R{R::Interrupt{"", CtrlCProfile{}}}, "interrupt {\n  profile {\n  }\n}\n"},
        {R{R::AdoptKill{{5, 6}, std::nullopt}}, "adopt_kill {\n  pids: 5\n  pids: 6\n}\n"},
        {R{R::Gc{GcRequest{GcRequest::ListRepoVisits{}}}},
         "gc {\n  payload_json: \"{\\\"gc_op\\\":\\\"list_repo_visits\\\"}\"\n}\n"},
        {R{R::Shutdown{"2.8.1", std::nullopt}}, "shutdown {\n  client_version: \"2.8.1\"\n}\n"},
        {R{R::ReapOrphans{}}, "reap_orphans {\n}\n"},
        {R{R::Metrics{}}, "metrics {\n}\n"},
        {R{R::ProcSnapshot{9}}, "proc_snapshot {\n  include_dead_since_ms: 9\n}\n"},
        {R{R::AcquireClientLease{ProcessIdentity{1, 2}}},
         "acquire_client_lease {\n  identity {\n    pid: 1\n    start_time: 2\n  }\n}\n"},
        {R{R::ReleaseClientLease{ProcessIdentity{1, 0}}}, "release_client_lease {\n  identity {\n    pid: 1\n  }\n}\n"},
    };
    for (const auto& [request, expected] : cases) {
        // An empty request id is passed; the prefix match does not depend on how it is written.
        const auto payload = encode_request_payload(request, "");
        ASSERT_TRUE(payload.has_value());
        EXPECT_TRUE(protoc_decode("ClientToDaemon", payload->bytes).starts_with(expected)) << expected;
    }
}

// Checks each error's display text, which the expectations above use, against its debug text.
// UnknownPayloadProtocol shows 0x2a as 0x0000002a in display but as decimal 42 in debug, and
// quotes inside a value are escaped in both.
TEST(LineCodecTest, ErrorTexts) {
    using E = DaemonWireError;
    const std::vector<std::tuple<DaemonWireError, std::string, std::string>> cases = {
        {E{E::MissingPayload{"daemon response"}}, "missing protobuf payload: daemon response",
         "MissingPayload(\"daemon response\")"},
        {E{E::UnknownPayloadProtocol{0x2a}}, "unsupported quor payload_protocol 0x0000002a", "UnknownPayloadProtocol(42)"},
        {E{E::InvalidDaemonWire{"x\"y"}}, "invalid QUOR_DAEMON_WIRE value \"x\\\"y\" (expected json or proto)",
         "InvalidDaemonWire(\"x\\\"y\")"},
        {E{E::InvalidFrameLine{"missing protocol or payload"}},
         "invalid quor daemon frame line: missing protocol or payload",
         "InvalidFrameLine(\"missing protocol or payload\")"},
        {E{E::Json{"missing field `pid`"}}, "json conversion failed: missing field `pid`", "Json(\"missing field `pid`\")"},
        {E{E::Base64{"invalid padding"}}, "frame payload base64 decode failed: invalid padding", "Base64(\"invalid padding\")"},
        {E{E::Decode{"DaemonToClient: invalid varint"}}, "protobuf decode failed: DaemonToClient: invalid varint",
         "Decode(\"DaemonToClient: invalid varint\")"},
        {E{E::InvalidSessionKind{-2}}, "invalid session kind enum value -2", "InvalidSessionKind(-2)"},
        {E{E::U16OutOfRange{"session.worker_port", 65536}}, "session.worker_port value 65536 exceeds u16::MAX",
         "U16OutOfRange { field: \"session.worker_port\", value: 65536 }"},
    };
    for (const auto& [error, display, debug] : cases) {
        EXPECT_EQ(error.display(), display);
        EXPECT_EQ(error.fmt_debug(), debug);
    }
    // Pins the two tags as numbers. The frame helper derives the same values from the texts "QUOR"
    // and "QUJS".
    EXPECT_EQ(kProtoPayloadTag, 0x51554f52u);
    EXPECT_EQ(kJsonPayloadTag, 0x51554a53u);
}

}  // namespace
}  // namespace quor::daemon
