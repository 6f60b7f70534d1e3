#pragma once
// The broker's wire messages (package taskmote.broker.v1, schema in
// src/proto/taskmote_broker.proto): the `Frame` envelope, the client's
// `Hello`, the broker's `HelloReply` and the `HandoffAck`, with their
// encoders and decoders. Proto3 rules: fields of value zero and empty texts,
// byte strings and lists are not written; unknown fields are skipped.
//
// The framing on a pipe (marker byte, little-endian length, body) is in
// procsup/broker_framing.hpp.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quor::procsup {

// The largest frame body accepted or sent, both directions.
inline constexpr std::uint32_t kMaxFrameBody = 16'777'216;
inline constexpr std::uint8_t kFrameMarker = 0x01;
inline constexpr std::uint32_t kEnvelopeVersion = 1;

// Payload protocols.
inline constexpr std::uint32_t kControlPlaneProtocol = 0;
inline constexpr std::uint32_t kHandoffProtocol = 53503;
inline constexpr std::uint32_t kDaemonServiceProtocol = 31820;

// Kinds of frame, as the signed 32-bit value on the wire.
enum class FrameKind : std::int32_t { Request = 0, Response = 1, Event = 2 };

// The broker's refusal codes.
enum class BrokerErrorCode : std::uint8_t {
    Unspecified = 0,
    ErrorVersionUnsupported = 1,
    ErrorServiceUnknown = 2,
    ErrorBackendSpawnFailed = 3,
    ErrorRateLimited = 4,
    ErrorShuttingDown = 5,
    ErrorPeerRejected = 6,
    ErrorInternal = 7,
    ErrorVersionBlocked = 8,
    ErrorFdPressure = 9,
};

// The name of a code, as the schema spells it ("ErrorRateLimited").
std::string_view fmt_broker_error_code(BrokerErrorCode code);

// A code received from the broker: values outside 0 to 9 become Unspecified.
BrokerErrorCode broker_error_code_from_wire(std::int32_t value);

struct Frame {
    std::uint32_t envelope_version = 0;
    std::int32_t kind = 0;  // a FrameKind value, or another number the peer sent
    std::uint32_t payload_protocol = 0;
    std::string payload;  // bytes
    std::uint64_t request_id = 0;
    std::int32_t payload_encoding = 0;  // 0: not compressed
    std::uint64_t deadline_unix_ms = 0;
    std::string traceparent;
    std::string tracestate;

    bool operator==(const Frame&) const = default;
};

// The client's greeting, by field number.
struct Hello {
    std::uint32_t hello_version = 0;        // 1
    std::uint32_t envelope_version = 0;     // 2
    std::string service_name;               // 3
    std::string client_version;             // 4
    std::string extra_text;                 // 5
    std::uint64_t client_capabilities = 0;  // 6
    std::string client_token;               // 7, bytes
    std::string greeting;                   // 8
    std::uint64_t resume_connection_id = 0; // 9
    std::uint32_t client_pid = 0;           // 10
    std::string package_name;               // 11
    std::string package_version;            // 12
    std::string opaque_13;                  // 13, bytes
    std::string opaque_14;                  // 14, bytes
    std::uint64_t extra_number = 0;         // 15
};

struct Negotiated {
    std::uint32_t negotiated_protocol = 0;
    std::string daemon_version;
    std::string backend_pipe;
    std::vector<std::string> warnings;
    std::uint64_t server_capabilities = 0;
    std::uint64_t keepalive_interval_secs = 0;
    std::string handle_passed_token;  // bytes
    std::uint64_t connection_id = 0;

    bool operator==(const Negotiated&) const = default;
};

struct Refused {
    std::string reason;
    std::uint32_t daemon_min_protocol = 0;
    std::uint32_t daemon_max_protocol = 0;
    std::int32_t code = 0;  // the BrokerErrorCode value as received
    std::map<std::string, std::string> details;
    std::uint64_t retry_after_ms = 0;

    bool operator==(const Refused&) const = default;
};

struct HelloReply {
    // Negotiated, Refused, or no result.
    std::variant<std::monostate, Negotiated, Refused> result;
};

struct HandoffAck {
    std::string token;  // bytes
    bool accepted = false;
    std::string error_detail;
    std::uint64_t correlation_id = 0;
};

// Why a body did not decode, and where: the messages and fields the decoder
// was in, outermost first (for example Frame.payload).
struct DecodeError {
    std::string description;
    std::vector<std::pair<std::string, std::string>> stack;  // message, field

    // "failed to decode Protobuf message: Frame.payload: <description>".
    std::string display() const;
};

std::size_t frame_encoded_len(const Frame& frame);
void encode_frame(const Frame& frame, std::string& out);
std::string frame_to_vec(const Frame& frame);

std::size_t hello_encoded_len(const Hello& hello);
void encode_hello(const Hello& hello, std::string& out);
std::string hello_to_vec(const Hello& hello);

std::expected<Frame, DecodeError> decode_frame(std::string_view bytes);
std::expected<HelloReply, DecodeError> decode_hello_reply(std::string_view bytes);
std::expected<HandoffAck, DecodeError> decode_handoff_ack(std::string_view bytes);

}  // namespace quor::procsup
