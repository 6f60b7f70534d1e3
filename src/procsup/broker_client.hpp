#pragma once
// The broker client: a connection to a service (the product's daemon)
// through the per-user taskmote broker, and framed requests over it.
//
// `connect_broker_client` honours TASKMOTE_DISABLE, opens the service's own
// endpoint directly when the caller names one and the versions agree, and
// otherwise greets the broker on its pipe with a `Hello` on a worker thread.
// An accepted greeting names a backend pipe, which the client opens (or the
// broker hands its own pipe over to the backend, when the caller asked for
// that and the broker offers it); a refusal is an error carrying the
// broker's code. `broker_request` then sends one request frame and returns
// the reply frame.
//
// One deadline bounds the whole exchange: TASKMOTE_BROKER_CLIENT_TIMEOUT_MS
// (30 seconds by default), counted from the start of the connect, covers
// the direct open, the greeting, a busy pipe, the handoff wait, the backend
// open and every request and reply on the client. Nothing waits past it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/io_error.hpp"
#include "platform/local_stream.hpp"
#include "procsup/broker_framing.hpp"
#include "procsup/broker_wire.hpp"

namespace quor::procsup {

// The default of TASKMOTE_BROKER_CLIENT_TIMEOUT_MS.
inline constexpr std::chrono::milliseconds kDefaultBrokerClientTimeout{30'000};
// The request id of the greeting.
inline constexpr std::uint64_t kHelloRequestId = 1;
// Bit 0 of `server_capabilities`: the broker can hand its pipe over.
inline constexpr std::uint64_t kHandoffCapability = 1;

struct BrokerConnectParams {
    std::chrono::milliseconds handoff_wait{2000};
    std::string broker_pipe_path;         // the pipe text of the broker
    std::string service_name;             // Hello field 3
    std::string client_version;           // Hello field 4
    std::string expected_daemon_version;  // the direct endpoint is used only when equal to client_version
    std::string extra_text;               // Hello field 5
    std::string package_name;             // Hello field 11
    std::string package_version;          // Hello field 12
    std::optional<std::string> direct_endpoint;
    std::uint64_t extra_number = 0;  // Hello field 15
    bool want_handoff = false;
    // A caller's own bound on the whole exchange; the earlier of it and the
    // client's time-out holds.
    std::optional<platform::Deadline> latest_deadline;
};

enum class BrokerConnectErrorKind : std::uint8_t {
    Disabled,             // TASKMOTE_DISABLE is "1"
    DisableValueInvalid,  // TASKMOTE_DISABLE is set to anything else
    Io,                   // the broker pipe could not be opened, or the greeting ran out of time
    Framing,              // writing the greeting or reading its reply failed
    FrameDecode,          // the reply body is not a Frame
    Protocol,             // the reply frame failed a check
    HelloDecode,          // the reply payload is not a HelloReply
    MissingResult,        // the HelloReply has no result
    RefusedByBroker,      // the broker refused
    EmptyBackendPipe,     // the Negotiated message names no backend pipe
    BackendIo,            // the backend pipe could not be opened
};

struct BrokerConnectError {
    BrokerConnectErrorKind kind = BrokerConnectErrorKind::Io;
    std::string value;     // DisableValueInvalid: the variable's value
    platform::IoError io;  // Io, BackendIo
    FrameError frame;      // Framing
    DecodeError decode;    // FrameDecode, HelloDecode
    std::string protocol;  // Protocol: the failed check's text
    std::string reason;    // RefusedByBroker
    std::uint64_t retry_after_ms = 0;                     // RefusedByBroker
    BrokerErrorCode code = BrokerErrorCode::Unspecified;  // RefusedByBroker
};

std::string fmt_broker_connect_error(const BrokerConnectError& error);

// The text of the Io error of a greeting that ran out of time.
inline constexpr const char* kRoundTripTimedOut = "broker client round-trip did not complete within the deadline";

enum class BrokerConnectionMode : std::uint8_t {
    Direct,       // the service's own endpoint, without the broker
    BackendPipe,  // the backend pipe the broker named
    Handoff,      // the broker's pipe, handed over to the backend
};

// A connected client; its pipe is closed when it is dropped. Used from one
// thread at a time.
class BrokerClient {
   public:
    BrokerClient(BrokerClient&&) noexcept = default;
    BrokerClient& operator=(BrokerClient&&) noexcept = default;

    BrokerConnectionMode mode() const { return mode_; }
    // Direct: the endpoint text.
    const std::string& endpoint() const { return endpoint_; }
    // BackendPipe and Handoff: the broker's Negotiated message.
    const std::optional<Negotiated>& negotiated() const { return negotiated_; }
    // The id the next request will carry (1 on a new client).
    std::uint64_t next_request_id() const { return next_request_id_; }
    // Sets the id of the next request, as when a counter is carried over.
    void set_next_request_id(std::uint64_t id) { next_request_id_ = id == 0 ? 1 : id; }
    // The end of the client's time.
    platform::Deadline deadline() const { return deadline_; }

   private:
    friend std::expected<BrokerClient, BrokerConnectError> connect_broker_client(const BrokerConnectParams& params);
    friend std::expected<Frame, FrameError> broker_request(BrokerClient& client, std::uint32_t payload_protocol,
                                                           std::string payload);
    BrokerClient() = default;

    platform::LocalStream stream_;
    BrokerConnectionMode mode_ = BrokerConnectionMode::Direct;
    std::string endpoint_;
    std::optional<Negotiated> negotiated_;
    std::uint64_t next_request_id_ = 1;
    FrameReadBuffer read_buffer_;
    platform::Deadline deadline_{};
};

std::expected<BrokerClient, BrokerConnectError> connect_broker_client(const BrokerConnectParams& params);

// Sends one request frame with the next request id and returns the reply
// frame, which must answer that id with the same payload protocol and be a
// Response. On failure the client is left as it was, its counter advanced.
std::expected<Frame, FrameError> broker_request(BrokerClient& client, std::uint32_t payload_protocol, std::string payload);

// The checks of `await_handoff_ready` on the frame it read (or the read's
// failure), in the Part's order; the text of the first that fails:
// "failed to read handoff-ready frame", "failed to decode handoff-ready
// Frame", "envelope_version is not v1", "kind is not EVENT",
// "payload_protocol is not handoff", "payload is compressed", "failed to
// decode handoff-ready HandoffAck payload", "handoff-ready token echo does
// not match the negotiated token", "broker relayed a refused handoff".
std::expected<void, std::string> check_handoff_ready(const std::expected<std::string, FrameError>& body,
                                                    std::string_view token);

// The id after `id`: from the largest 64-bit value it passes to 1, never 0.
std::uint64_t next_request_id_after(std::uint64_t id);

// TASKMOTE_DISABLE: unset is Enabled, exactly "1" Disabled, anything else
// (the empty text and "0" included) Invalid with the value (lossy UTF-8).
struct BrokerDisabledSetting {
    enum class Kind : std::uint8_t { Enabled, Disabled, Invalid };
    Kind kind = Kind::Enabled;
    std::string value;  // Invalid
};
BrokerDisabledSetting broker_disabled_setting();
BrokerDisabledSetting broker_disabled_setting_from(const std::optional<std::string>& raw);

// TASKMOTE_BROKER_CLIENT_TIMEOUT_MS: trimmed, an optional "+", an unsigned
// 64-bit decimal number above 0; anything else gives 30 seconds.
std::chrono::milliseconds broker_client_timeout();
std::chrono::milliseconds broker_client_timeout_from(const std::optional<std::string>& raw);

// The greeting this client sends for `params` from process `pid`.
Hello client_hello(const BrokerConnectParams& params, std::uint32_t pid);

}  // namespace quor::procsup
