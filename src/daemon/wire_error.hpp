#pragma once
// The one error of the daemon line codec and of the protocol-buffers
// conversions: nine variants, each with its display text.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace quor::daemon {

struct DaemonWireError {
    // A protocol-buffers payload that must be there is not: "daemon response"
    // (a reply without a response member) or "session kind" (kind 0).
    struct MissingPayload {
        std::string_view name;
        friend bool operator==(const MissingPayload&, const MissingPayload&) = default;
    };
    // A frame tag that is neither "QUOR" nor "QUJS".
    struct UnknownPayloadProtocol {
        std::uint32_t tag = 0;
        friend bool operator==(const UnknownPayloadProtocol&, const UnknownPayloadProtocol&) = default;
    };
    // `QUOR_DAEMON_WIRE` as it was set.
    struct InvalidDaemonWire {
        std::string value;
        friend bool operator==(const InvalidDaemonWire&, const InvalidDaemonWire&) = default;
    };
    struct InvalidFrameLine {
        std::string message;
        friend bool operator==(const InvalidFrameLine&, const InvalidFrameLine&) = default;
    };
    // The JSON reader's or writer's error text.
    struct Json {
        std::string message;
        friend bool operator==(const Json&, const Json&) = default;
    };
    struct Base64 {
        std::string message;
        friend bool operator==(const Base64&, const Base64&) = default;
    };
    // The protocol-buffers decoder's error text.
    struct Decode {
        std::string message;
        friend bool operator==(const Decode&, const Decode&) = default;
    };
    struct InvalidSessionKind {
        std::int32_t value = 0;
        friend bool operator==(const InvalidSessionKind&, const InvalidSessionKind&) = default;
    };
    struct U16OutOfRange {
        std::string_view field;
        std::uint32_t value = 0;
        friend bool operator==(const U16OutOfRange&, const U16OutOfRange&) = default;
    };

    std::variant<MissingPayload, UnknownPayloadProtocol, InvalidDaemonWire, InvalidFrameLine, Json, Base64, Decode,
                 InvalidSessionKind, U16OutOfRange>
        value;

    // "unsupported quor payload_protocol 0x5155414b", "json conversion
    // failed: ...", "session.worker_port value 65536 exceeds u16::MAX", ...
    std::string display() const;
    // The variant's name with its contents: `UnknownPayloadProtocol(1364283475)`,
    // `U16OutOfRange { field: "session.worker_port", value: 65536 }`.
    std::string fmt_debug() const;

    friend bool operator==(const DaemonWireError&, const DaemonWireError&) = default;
};

// The four letters of a payload protocol tag as a number, most significant
// first: "QUOR" and "QUJS".
inline constexpr std::uint32_t payload_tag(const char (&letters)[5]) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(letters[0])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(letters[1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(letters[2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(letters[3]));
}
inline constexpr std::uint32_t kProtoPayloadTag = payload_tag("QUOR");
inline constexpr std::uint32_t kJsonPayloadTag = payload_tag("QUJS");

// The tag as 8 lower-case hexadecimal digits, zero-padded.
std::string payload_tag_hex(std::uint32_t tag);

}  // namespace quor::daemon
