// The broker's wire messages, held byte for byte against protoc with the
// schema in src/proto/taskmote_broker.proto.

#include "procsup/broker_wire.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "broker_test_support.hpp"
#include "procsup/broker_client.hpp"

namespace quor::procsup {
namespace {

using quor::testing::protoc_decode;
using quor::testing::protoc_encode;
using quor::testing::to_hex;

// Builds a byte string from integers, each stored as one char, so values up to 0xFF become raw
// bytes.
std::string bytes(std::initializer_list<int> list) {
    std::string out;
    for (int b : list) out.push_back(static_cast<char>(b));
    return out;
}

// The pipe name only fills the parameters; none of these tests connects.
BrokerConnectParams daemon_client_params() { return quor::testing::daemon_client_params("quor-tm-no-broker"); }

TEST(BrokerWire, ClientHelloBytesAndItsRequestFrame) {
    const std::string hello = hello_to_vec(client_hello(daemon_client_params(), 4242));
    EXPECT_EQ(hello.size(), hello_encoded_len(client_hello(daemon_client_params(), 4242)));
    // A key byte is field number times 8 plus wire type. The hello starts with field 1 = 1 (08
    // 01), field 2 = 1 (10 01), then field 3 as a four-byte length-delimited string (1A 04 quor).
    EXPECT_EQ(to_hex(hello.substr(0, 10)), to_hex(bytes({0x08, 0x01, 0x10, 0x01, 0x1A, 0x04, 'q', 'u', 'o', 'r'})));
    // 0x42 is field 8 with wire type 2, so the greeting is searched for anywhere in the message.
    EXPECT_NE(hello.find(bytes({0x42, 0x05, 'h', 'e', 'l', 'l', 'o'})), std::string::npos);
    // protoc prints fields in field-number order. client_capabilities and greeting appear though
    // the parameters set neither, so client_hello fills them itself.
    EXPECT_EQ(protoc_decode("Hello", hello),
              "hello_version: 1\n"
              "envelope_version: 1\n"
              "service_name: \"quor\"\n"
              "client_version: \"2.8.1\"\n"
              "client_capabilities: 1\n"
              "greeting: \"hello\"\n"
              "client_pid: 4242\n"
              "package_name: \"taskmote\"\n"
              "package_version: \"4.9.0\"\n");

    // The request frame of the greeting: version, payload, request id 1 and
    // nothing else.
    Frame frame;
    frame.envelope_version = 1;
    frame.payload = hello;
    frame.request_id = 1;
    const std::string encoded = frame_to_vec(frame);
    ASSERT_EQ(encoded.size(), frame_encoded_len(frame));
    // 08 01 is envelope_version and 22 is field 4 length-delimited with a one-byte length. 28 01
    // is request_id as field 5. The single length byte only holds while the hello is under 128
    // bytes.
    std::string expected = bytes({0x08, 0x01, 0x22, static_cast<int>(hello.size())}) + hello + bytes({0x28, 0x01});
    EXPECT_EQ(to_hex(encoded), to_hex(expected));
}

TEST(BrokerWire, HelloFieldsFromTheParameters) {
    BrokerConnectParams params = daemon_client_params();
    params.extra_text = "label";
    params.extra_number = 300;
    const std::string hello = hello_to_vec(client_hello(params, 7));
    // protoc writes fields in field-number order whatever their order in the text. Equality
    // therefore also checks that client_hello places extra_text and extra_number where the schema
    // numbers them.
    EXPECT_EQ(protoc_encode("Hello",
                            "hello_version: 1 envelope_version: 1 service_name: \"quor\" client_version: \"2.8.1\" "
                            "extra_text: \"label\" client_capabilities: 1 greeting: \"hello\" client_pid: 7 "
                            "package_name: \"taskmote\" package_version: \"4.9.0\" extra_number: 300"),
              hello);
}

// Frames encoded here and by protoc from the same text are the same bytes,
// and decode back to the same frame.
TEST(BrokerWire, FramesMatchProtocByteForByte) {
    struct Case {
        const char* name;
        Frame frame;
        std::string text;
    };
    Frame full;
    full.envelope_version = 1;
    full.kind = 2;
    full.payload_protocol = 53503;
    full.payload = std::string("\x00\xff\x01", 3);
    // The largest uint64 takes the full ten-byte varint.
    full.request_id = std::numeric_limits<std::uint64_t>::max();
    full.payload_encoding = 3;
    full.deadline_unix_ms = 1'700'000'000'000;
    full.traceparent = "00-abc-01";
    // Non-ASCII text in a string field must pass the decoder's UTF-8 check.
    full.tracestate = "k=v,é";
    Frame negative;
    // Negative enum values are written as ten-byte sign-extended varints, as protoc writes them.
    negative.kind = -1;
    negative.payload_encoding = std::numeric_limits<std::int32_t>::min();
    Frame big;
    // The largest uint32 needs five varint bytes, and 300 payload bytes need a two-byte length (AC
    // 02). 1 << 35 appears in the text as 34359738368.
    big.envelope_version = std::numeric_limits<std::uint32_t>::max();
    big.payload_protocol = 31820;
    big.payload = std::string(300, 'x');
    big.request_id = 1ull << 35;
    const std::vector<Case> cases = {
        {"empty", Frame{}, ""},
        {"every field", full,
         "envelope_version: 1 kind: Event payload_protocol: 53503 payload: \"\\000\\377\\001\" "
         "request_id: 18446744073709551615 payload_encoding: 3 deadline_unix_ms: 1700000000000 "
         "traceparent: \"00-abc-01\" tracestate: \"k=v,é\""},
        {"negative enums", negative, "kind: -1 payload_encoding: -2147483648"},
        {"large values", big,
         "envelope_version: 4294967295 payload_protocol: 31820 payload: \"" + std::string(300, 'x') +
             "\" request_id: 34359738368"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string encoded = frame_to_vec(c.frame);
        EXPECT_EQ(encoded.size(), frame_encoded_len(c.frame));
        EXPECT_EQ(to_hex(encoded), to_hex(protoc_encode("Frame", c.text)));
        // encode_frame appends after existing content instead of replacing it.
        std::string appended = "prefix";
        encode_frame(c.frame, appended);
        EXPECT_EQ(appended, "prefix" + encoded);
        auto decoded = decode_frame(encoded);
        ASSERT_TRUE(decoded.has_value()) << decoded.error().display();
        // Decoding the bytes gives back the same frame, field for field.
        EXPECT_EQ(*decoded, c.frame);
    }
}

TEST(BrokerWire, ReplyMessagesFromProtocDecode) {
    // The pipe value is escaped twice, once for C++ and once for protoc's text format, so the
    // decoded field is the string compared below.
    auto negotiated = decode_hello_reply(protoc_encode(
        "HelloReply",
        "negotiated { negotiated_protocol: 31820 daemon_version: \"2.8.1\" backend_pipe: \"\\\\\\\\.\\\\pipe\\\\quor-b\" "
        "warnings: \"a\" warnings: \"b\" server_capabilities: 5 keepalive_interval_secs: 30 "
        "handle_passed_token: \"\\001\\002\" connection_id: 77 }"));
    ASSERT_TRUE(negotiated.has_value()) << negotiated.error().display();
    const auto* n = std::get_if<Negotiated>(&negotiated->result);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->negotiated_protocol, 31820u);
    EXPECT_EQ(n->daemon_version, "2.8.1");
    EXPECT_EQ(n->backend_pipe, "\\\\.\\pipe\\quor-b");
    EXPECT_EQ(n->warnings, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(n->server_capabilities, 5u);
    EXPECT_EQ(n->keepalive_interval_secs, 30u);
    EXPECT_EQ(n->handle_passed_token, std::string("\x01\x02", 2));
    EXPECT_EQ(n->connection_id, 77u);

    auto refused = decode_hello_reply(protoc_encode(
        "HelloReply",
        "refused { reason: \"busy\" daemon_min_protocol: 2 daemon_max_protocol: 4 code: ErrorRateLimited "
        "details { key: \"a\" value: \"1\" } details { key: \"b\" value: \"2\" } retry_after_ms: 1500 }"));
    ASSERT_TRUE(refused.has_value()) << refused.error().display();
    const auto* r = std::get_if<Refused>(&refused->result);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->reason, "busy");
    EXPECT_EQ(r->daemon_min_protocol, 2u);
    EXPECT_EQ(r->daemon_max_protocol, 4u);
    // ErrorRateLimited is value 4, matching the table in ErrorCodesAndTheirNames.
    EXPECT_EQ(r->code, 4);
    EXPECT_EQ(r->details, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
    EXPECT_EQ(r->retry_after_ms, 1500u);

    auto ack = decode_handoff_ack(
        protoc_encode("HandoffAck", "token: \"tok\" accepted: true error_detail: \"none\" correlation_id: 9"));
    ASSERT_TRUE(ack.has_value());
    EXPECT_EQ(ack->token, "tok");
    EXPECT_TRUE(ack->accepted);
    EXPECT_EQ(ack->error_detail, "none");
    EXPECT_EQ(ack->correlation_id, 9u);

    // An empty message decodes to all defaults, not an error.
    auto empty_ack = decode_handoff_ack("");
    ASSERT_TRUE(empty_ack.has_value());
    EXPECT_EQ(empty_ack->token, "");
    EXPECT_FALSE(empty_ack->accepted);

    auto none = decode_hello_reply("");
    ASSERT_TRUE(none.has_value());
    // With neither alternative on the wire, the result stays monostate.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(none->result));
}

TEST(BrokerWire, HelloReplyAlternativesMergeOrReplace) {
    const std::string first = protoc_encode(
        "HelloReply", "negotiated { negotiated_protocol: 1 daemon_version: \"old\" warnings: \"w1\" connection_id: 5 }");
    const std::string second =
        protoc_encode("HelloReply", "negotiated { daemon_version: \"new\" warnings: \"w2\" backend_pipe: \"b\" }");
    const std::string refused = protoc_encode(
        "HelloReply", "refused { reason: \"r1\" code: ErrorInternal details { key: \"k\" value: \"v1\" } }");
    const std::string refused_again =
        protoc_encode("HelloReply", "refused { reason: \"r2\" details { key: \"k\" value: \"v2\" } }");

    // The same alternative twice: merged, later scalars win, lists grow.
    auto merged = decode_hello_reply(first + second);
    ASSERT_TRUE(merged.has_value());
    const auto& n = std::get<Negotiated>(merged->result);
    EXPECT_EQ(n.negotiated_protocol, 1u);
    EXPECT_EQ(n.daemon_version, "new");
    EXPECT_EQ(n.backend_pipe, "b");
    EXPECT_EQ(n.warnings, (std::vector<std::string>{"w1", "w2"}));
    EXPECT_EQ(n.connection_id, 5u);

    // The other alternative replaces the first with a fresh message.
    auto replaced = decode_hello_reply(refused + second);
    ASSERT_TRUE(replaced.has_value());
    EXPECT_EQ(std::get<Negotiated>(replaced->result), (Negotiated{0, "new", "b", {"w2"}, 0, 0, "", 0}));
    // In first + refused_again, the fresh Refused inherits no code, so code is 0.
    auto back = decode_hello_reply(first + refused_again);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(std::get<Refused>(back->result).reason, "r2");
    EXPECT_EQ(std::get<Refused>(back->result).code, 0);

    // A repeated map key keeps the later value.
    auto details = decode_hello_reply(refused + refused_again);
    ASSERT_TRUE(details.has_value());
    const auto& r = std::get<Refused>(details->result);
    EXPECT_EQ(r.reason, "r2");
    EXPECT_EQ(r.code, 7);
    EXPECT_EQ(r.details, (std::map<std::string, std::string>{{"k", "v2"}}));
}

// 0x53 is field 10 with wire type 3 (start group) and 0x54 the same field with wire type 4 (end
// group). All starts then all ends give properly nested groups, two bytes per level.
std::string group_nest(int levels) {
    std::string out;
    for (int i = 0; i < levels; ++i) out += bytes({0x53});  // field 10, start group
    for (int i = 0; i < levels; ++i) out += bytes({0x54});  // field 10, end group
    return out;
}

// Nested Negotiated messages inside unknown fields are skipped as bytes;
// nesting counts through groups and the result's own messages.
std::string negotiated_with_groups(int levels) {
    const std::string inner = group_nest(levels);
    // 0x0A is field 1 of HelloReply, length-delimited, holding the Negotiated alternative.
    std::string out = bytes({0x0A});
    // Writes the length as a base-128 varint, low seven bits first, with the top bit marking more:
    // 100 levels are 200 bytes, written C8 01.
    for (std::size_t size = inner.size();; size >>= 7) {
        if (size < 0x80) {
            out.push_back(static_cast<char>(size));
            break;
        }
        out.push_back(static_cast<char>((size & 0x7F) | 0x80));
    }
    return out + inner;
}

TEST(BrokerWire, DecodingRulesOfTheWire) {
    struct Case {
        const char* name;
        std::string input;
        const char* error;  // a part of the description, or nullptr when it decodes
    };
    // -1 as a 64-bit two's-complement varint: nine 0xFF bytes and then 0x01.
    const std::string ten_byte_minus_one = bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01});
    // 0x0E is field 1 type 6, 0x0A field 1 length-delimited, 0x20 field 4 as varint, 0x15 field 2
    // as fixed32 and 0xA0 0x01 unknown field 20. A varint is at most ten bytes, and its tenth may
    // carry only the one remaining bit, even when skipped. Groups nest to 100 levels, and an end
    // group must name its start field (0x5C is field 11).
    const std::vector<Case> cases = {
        {"key above 32 bits", bytes({0x80, 0x80, 0x80, 0x80, 0x10, 0x00}), "invalid key value: 4294967296"},
        {"wire type 6", bytes({0x0E, 0x00}), "invalid wire type value: 6"},
        {"wire type 7", bytes({0x0F}), "invalid wire type value: 7"},
        {"field number 0", bytes({0x00, 0x01}), "invalid tag value: 0"},
        {"field number 0, bytes", bytes({0x02, 0x00}), "invalid tag value: 0"},
        {"bytes for a varint field", bytes({0x0A, 0x00}), "invalid wire type: LengthDelimited (expected Varint)"},
        {"varint for a bytes field", bytes({0x20, 0x01}), "invalid wire type: Varint (expected LengthDelimited)"},
        {"fixed32 for an enum", bytes({0x15, 0, 0, 0, 0}), "invalid wire type: ThirtyTwoBit (expected Varint)"},
        {"group for a known field", bytes({0x0B, 0x0C}), "invalid wire type: StartGroup (expected Varint)"},
        {"truncated varint", bytes({0x08}), "buffer underflow"},
        {"truncated varint continuation", bytes({0x08, 0x80}), "buffer underflow"},
        {"overlong varint", bytes({0x08, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}), "invalid varint"},
        {"tenth varint byte above the top bit", bytes({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}),
         "invalid varint"},
        {"tenth varint byte above the top bit, skipped",
         bytes({0xA0, 0x01, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7F}), "invalid varint"},
        {"length past the end", bytes({0x22, 0x05, 'a', 'b'}), "buffer underflow"},
        {"huge length", bytes({0x22, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}), "buffer underflow"},
        {"string not UTF-8", bytes({0x42, 0x01, 0xFF}), "invalid string value: data is not UTF-8 encoded"},
        {"bytes need not be UTF-8", bytes({0x22, 0x01, 0xFF}), nullptr},
        {"unknown fields of every kind skipped",
         bytes({0xA0, 0x01, 0x05, 0xA1, 0x01, 1, 2, 3, 4, 5, 6, 7, 8, 0xA5, 0x01, 1, 2, 3, 4, 0xA2, 0x01, 0x02, 'x',
                'y', 0x08, 0x01}),
         nullptr},
        {"unknown group with nested groups skipped", group_nest(3) + bytes({0x08, 0x01}), nullptr},
        {"100 nested groups", group_nest(100), nullptr},
        {"101 nested groups", group_nest(101), "recursion limit reached"},
        {"group closed by another field", bytes({0x53, 0x5C}), "unexpected end group tag"},
        {"end group alone", bytes({0x54}), "unexpected end group tag"},
        {"group never closed", bytes({0x53, 0x08, 0x01}), "buffer underflow"},
        {"32-bit field keeps the low bits", bytes({0x08, 0x81, 0x80, 0x80, 0x80, 0x10}), nullptr},
        {"negative kind", bytes({0x10}) + ten_byte_minus_one, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = decode_frame(c.input);
        if (c.error == nullptr) {
            EXPECT_TRUE(decoded.has_value()) << decoded.error().display();
        } else {
            ASSERT_FALSE(decoded.has_value());
            EXPECT_NE(decoded.error().description.find(c.error), std::string::npos) << decoded.error().display();
        }
    }
    // The 32-bit envelope_version keeps the low bits of 2^32 + 1, which is 1.
    EXPECT_EQ(decode_frame(bytes({0x08, 0x81, 0x80, 0x80, 0x80, 0x10}))->envelope_version, 1u);
    EXPECT_EQ(decode_frame(bytes({0x10}) + ten_byte_minus_one)->kind, -1);
    // A repeated scalar keeps the later value, with the skipped group in between.
    EXPECT_EQ(decode_frame(bytes({0x08, 0x01}) + group_nest(3) + bytes({0x08, 0x02}))->envelope_version, 2u);
    // Any non-zero varint for the bool reads as true.
    EXPECT_TRUE(decode_handoff_ack(bytes({0x10, 0x02}))->accepted);
}

TEST(BrokerWire, NestedMessagesAreBoundedByTheirLength) {
    struct Case {
        const char* name;
        std::string input;
        const char* error;
        const char* where;  // the display's path, when it fails
    };
    // A nested message is decoded only within its declared length. In the second case the inner
    // field claims three bytes; the outer buffer has them, but the nested length is 2. 0x12 0x05
    // is a five-byte Refused and 0x2A its details entry, whose key 0xC0 is not UTF-8. One hundred
    // groups fail here because the nested Negotiated counts one level.
    const std::vector<Case> cases = {
        {"nested length past the reply", bytes({0x0A, 0x05, 0x08, 0x01}), "buffer underflow", "HelloReply.result: "},
        {"field past the nested end", bytes({0x0A, 0x02, 0x12, 0x03, 'a', 'b', 'c'}), "buffer underflow",
         "HelloReply.result: Negotiated.daemon_version: "},
        {"result as a varint", bytes({0x08, 0x01}), "invalid wire type: Varint (expected LengthDelimited)",
         "HelloReply.result: "},
        {"refused as fixed64", bytes({0x11, 0, 0, 0, 0, 0, 0, 0, 0}), "invalid wire type", "HelloReply.result: "},
        {"bad string in a map entry", bytes({0x12, 0x05, 0x2A, 0x03, 0x0A, 0x01, 0xC0}), "invalid string value",
         "HelloReply.result: Refused.details: DetailsEntry.key: "},
        {"99 groups inside the result", negotiated_with_groups(99), nullptr, ""},
        {"100 groups inside the result", negotiated_with_groups(100), "recursion limit reached", ""},
        {"unknown fields after the result", bytes({0x0A, 0x00, 0x18, 0x05}), nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = decode_hello_reply(c.input);
        if (c.error == nullptr) {
            EXPECT_TRUE(decoded.has_value()) << decoded.error().display();
        } else {
            ASSERT_FALSE(decoded.has_value());
            EXPECT_NE(decoded.error().description.find(c.error), std::string::npos) << decoded.error().display();
            // The display gives a fixed prefix, then the path through nested fields, each name
            // followed by ': '.
            EXPECT_NE(decoded.error().display().find(std::string("failed to decode Protobuf message: ") + c.where),
                      std::string::npos)
                << decoded.error().display();
        }
    }
    EXPECT_EQ(decode_frame(bytes({0x42, 0x01, 0xFF})).error().display(),
              "failed to decode Protobuf message: Frame.traceparent: invalid string value: data is not UTF-8 encoded");
}

TEST(BrokerWire, ErrorCodesAndTheirNames) {
    const std::vector<std::pair<int, const char*>> names = {
        {0, "Unspecified"},        {1, "ErrorVersionUnsupported"}, {2, "ErrorServiceUnknown"},
        {3, "ErrorBackendSpawnFailed"}, {4, "ErrorRateLimited"}, {5, "ErrorShuttingDown"},
        {6, "ErrorPeerRejected"},  {7, "ErrorInternal"},           {8, "ErrorVersionBlocked"},
        {9, "ErrorFdPressure"},
    };
    for (const auto& [value, name] : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(fmt_broker_error_code(broker_error_code_from_wire(value)), name);
        // The names are the schema's own.
        EXPECT_EQ(protoc_decode("Refused", bytes({0x20, value})),
                  value == 0 ? std::string() : std::string("code: ") + name + "\n");
    }
    // Values outside the schema, negative ones included, map to Unspecified.
    for (int out_of_range : {10, 12, 42, -1, std::numeric_limits<std::int32_t>::min()})
        EXPECT_EQ(broker_error_code_from_wire(out_of_range), BrokerErrorCode::Unspecified) << out_of_range;
}

// Arbitrary bytes give a value or an error, never a crash or a hang.
TEST(BrokerWire, ArbitraryBytesNeverCrashTheDecoders) {
    // A fixed seed makes every run edit the same inputs.
    std::mt19937 random(20240601);
    const std::string seeds[] = {
        frame_to_vec(Frame{1, 1, 0, protoc_encode("HelloReply", "negotiated { backend_pipe: \"b\" warnings: \"w\" }"), 1}),
        protoc_encode("HelloReply", "refused { reason: \"r\" details { key: \"k\" value: \"v\" } }"),
        group_nest(5),
    };
    // Every input goes to all three decoders whatever its seed. The results are dropped, so the
    // test passes by finishing.
    for (int round = 0; round < 20000; ++round) {
        // Rounds cycle through the three seeds, each given one to four random overwrites,
        // deletions or insertions.
        std::string input = seeds[round % 3];
        const int edits = 1 + static_cast<int>(random() % 4);
        // Stops early if deletions empty the input, since random() % input.size() needs a non-zero
        // size.
        for (int e = 0; e < edits && !input.empty(); ++e) {
            const std::size_t at = random() % input.size();
            switch (random() % 3) {
                case 0: input[at] = static_cast<char>(random()); break;
                case 1: input.erase(at, 1); break;
                default: input.insert(at, 1, static_cast<char>(random())); break;
            }
        }
        (void)decode_frame(input);
        (void)decode_hello_reply(input);
        (void)decode_handoff_ack(input);
    }
}

}  // namespace
}  // namespace quor::procsup
