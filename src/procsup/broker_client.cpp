/*
 * Connects a client to a service through a broker, then sends framed requests over the resulting
 * stream. connect_broker_client reads the disable switch and the timeout from the environment and
 * fixes one deadline. It hands that deadline to connect_via_broker, which tries the service's
 * direct endpoint first, then greets the broker on a detached worker thread, then waits for a
 * handoff on the broker pipe or else opens the negotiated backend pipe. Worker results come back
 * over channels whose receives are bounded by the deadline. broker_request numbers each request,
 * writes it and checks the one reply's id, protocol and kind.
 */
#include "procsup/broker_client.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

#include "base/channel.hpp"
#include "base/env.hpp"
#include "base/text.hpp"
#include "platform/process_info.hpp"

namespace quor::procsup {
namespace {

using Clock = std::chrono::steady_clock;
using platform::Deadline;
using platform::IoError;
using platform::IoErrorKind;
using platform::LocalStream;

// Every error value starts here with only kind set; the other fields keep their defaults.
BrokerConnectError connect_error(BrokerConnectErrorKind kind) {
    BrokerConnectError error;
    error.kind = kind;
    return error;
}

BrokerConnectError io_error(BrokerConnectErrorKind kind, IoError io) {
    BrokerConnectError error = connect_error(kind);
    error.io = std::move(io);
    return error;
}

BrokerConnectError framing_error(FrameError frame) {
    BrokerConnectError error = connect_error(BrokerConnectErrorKind::Framing);
    error.frame = std::move(frame);
    return error;
}

BrokerConnectError protocol_error(const char* text) {
    BrokerConnectError error = connect_error(BrokerConnectErrorKind::Protocol);
    error.protocol = text;
    return error;
}

BrokerConnectError decode_error(BrokerConnectErrorKind kind, DecodeError decode) {
    BrokerConnectError error = connect_error(kind);
    error.decode = std::move(decode);
    return error;
}

// Used both when the caller stops waiting and when the worker itself timed out, so the two cases
// read the same.
BrokerConnectError round_trip_timed_out() {
    return io_error(BrokerConnectErrorKind::Io, IoError::of(IoErrorKind::TimedOut, kRoundTripTimedOut));
}

// True when the worker's failure came from running into the deadline.
bool hit_deadline(const BrokerConnectError& error) {
    // Both a bare I/O timeout and one wrapped inside a framing error count.
    if (error.kind == BrokerConnectErrorKind::Io) return error.io.timed_out();
    if (error.kind == BrokerConnectErrorKind::Framing)
        return error.frame.kind == FrameErrorKind::Io && error.frame.io.timed_out();
    return false;
}

// Starts a detached worker thread. A thread that cannot be started ends the
// run: nothing else would bound the wait.
template <typename Work>
void spawn_worker(Work work) {
    // The thread is detached, so the caller never joins it; the caller bounds its wait through a
    // channel receive with the deadline instead.
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
        std::abort();
    }
}

// `open_pipe_client`: the pipe a text names, before `deadline`.
std::expected<LocalStream, IoError> open_pipe_client(std::string_view pipe_text, Deadline deadline) {
    return platform::open_local_stream(pipe_text, deadline);
}

struct Greeted {
    LocalStream stream;
    Negotiated negotiated;
};
using HelloResult = std::expected<Greeted, BrokerConnectError>;

// The greeting, on the worker thread: open the broker pipe, send the Hello
// as request 1 on the control plane, read and check one reply. The socket
// path was resolved on the caller's thread, which alone reads the
// environment.
HelloResult broker_hello(const std::filesystem::path& socket_path, std::string hello, Deadline deadline) {
    // Connecting, writing and reading all share the one deadline passed in, so the whole greeting
    // is bounded by it.
    auto stream = platform::connect_local_socket(socket_path, deadline);
    if (!stream) return std::unexpected(io_error(BrokerConnectErrorKind::Io, stream.error()));

    Frame request;
    request.envelope_version = kEnvelopeVersion;
    request.kind = static_cast<std::int32_t>(FrameKind::Request);
    request.payload_protocol = kControlPlaneProtocol;
    request.payload = std::move(hello);
    // The Hello goes out under the fixed hello request id, not the client's request counter.
    request.request_id = kHelloRequestId;
    if (auto written = write_frame(*stream, request, deadline); !written)
        return std::unexpected(framing_error(written.error()));

    auto body = read_frame(*stream, deadline);
    if (!body) return std::unexpected(framing_error(body.error()));
    auto reply = decode_frame(*body);
    if (!reply) return std::unexpected(decode_error(BrokerConnectErrorKind::FrameDecode, reply.error()));
    // The checks run in order and the first mismatch is the error: envelope version, kind, payload
    // protocol, then a payload encoding of 0.
    if (reply->envelope_version != kEnvelopeVersion) return std::unexpected(protocol_error("envelope_version is not v1"));
    if (reply->kind != static_cast<std::int32_t>(FrameKind::Response))
        return std::unexpected(protocol_error("kind is not RESPONSE"));
    if (reply->payload_protocol != kControlPlaneProtocol)
        return std::unexpected(protocol_error("payload_protocol is not control-plane"));
    if (reply->payload_encoding != 0) return std::unexpected(protocol_error("payload is compressed"));

    auto hello_reply = decode_hello_reply(reply->payload);
    if (!hello_reply) return std::unexpected(decode_error(BrokerConnectErrorKind::HelloDecode, hello_reply.error()));
    // A refusal carries the broker's reason, retry delay and code back to the caller in one error.
    if (auto* refused = std::get_if<Refused>(&hello_reply->result)) {
        BrokerConnectError error = connect_error(BrokerConnectErrorKind::RefusedByBroker);
        error.reason = std::move(refused->reason);
        error.retry_after_ms = refused->retry_after_ms;
        error.code = broker_error_code_from_wire(refused->code);
        return std::unexpected(std::move(error));
    }
    if (auto* negotiated = std::get_if<Negotiated>(&hello_reply->result))
        return Greeted{std::move(*stream), std::move(*negotiated)};
    // A reply that decodes but holds neither a refusal nor a negotiation is its own error kind.
    return std::unexpected(connect_error(BrokerConnectErrorKind::MissingResult));
}

// The handoff wait, on its worker thread: one Event frame on the handoff
// protocol whose HandoffAck echoes the token and accepts. Gives the pipe
// back, or the text of the first failed check (the pipe is then closed).
std::expected<LocalStream, std::string> await_handoff_ready(LocalStream stream, const std::string& token,
                                                            Deadline deadline) {
    // One frame is read and handed to check_handoff_ready; if that frame is something else, there
    // is no second read.
    if (auto checked = check_handoff_ready(read_frame(stream, deadline), token); !checked)
        return std::unexpected(std::move(checked.error()));
    return stream;
}

// The open connection that makes a client.
struct Connection {
    LocalStream stream;
    BrokerConnectionMode mode = BrokerConnectionMode::Direct;
    std::string endpoint;
    std::optional<Negotiated> negotiated;
};

std::expected<Connection, BrokerConnectError> connect_via_broker(const BrokerConnectParams& params, Deadline deadline) {
    // The service's own endpoint, when the versions agree; its failure is
    // not an error.
    if (params.direct_endpoint && params.client_version == params.expected_daemon_version) {
        if (auto direct = open_pipe_client(*params.direct_endpoint, deadline))
            return Connection{std::move(*direct), BrokerConnectionMode::Direct, *params.direct_endpoint, std::nullopt};
    }

    // 2-5. The greeting on a worker thread, waited for until the deadline.
    std::string hello = hello_to_vec(client_hello(params, platform::current_process_id()));
    // The broker path is resolved here on the caller's thread; its failure ends the connect as an
    // I/O error before any thread starts.
    auto broker_socket = platform::resolve_local_endpoint(params.broker_pipe_path);
    if (!broker_socket) return std::unexpected(io_error(BrokerConnectErrorKind::Io, broker_socket.error()));
    auto [sender, receiver] = Channel<HelloResult>::make();
    // The worker owns the sender, the resolved path, the encoded Hello and a copy of the deadline,
    // so it needs nothing from this function's frame once detached.
    spawn_worker([tx = std::move(sender), path = std::move(*broker_socket), hello = std::move(hello), deadline]() mutable {
        tx.send(broker_hello(path, std::move(hello), deadline));
    });
    std::optional<HelloResult> outcome;
    // Any receive status other than a value, such as the deadline passing, is reported as the
    // round-trip timeout.
    if (receiver.recv_until(deadline, outcome) != RecvStatus::Value) return std::unexpected(round_trip_timed_out());
    receiver.close();
    if (!*outcome) {
        // A worker failure caused by the deadline is rewritten to the same timeout error as a
        // timeout on the caller's side.
        if (hit_deadline(outcome->error())) return std::unexpected(round_trip_timed_out());
        return std::unexpected(std::move(outcome->error()));
    }
    // The stream is held in an optional so that later steps can hand it to the handoff worker or
    // drop it explicitly.
    std::optional<LocalStream> broker_stream(std::move((*outcome)->stream));
    Negotiated negotiated = std::move((*outcome)->negotiated);
    outcome.reset();

    // The handoff, when wanted and offered; any failure falls through to
    // the backend pipe, without the broker pipe.
    if (params.want_handoff && (negotiated.server_capabilities & kHandoffCapability) != 0 &&
        !negotiated.handle_passed_token.empty()) {
        // The handoff wait ends at the earlier of the overall deadline and now plus handoff_wait:
        // with 5 s left and a 2 s handoff wait, it ends in 2 s.
        const Deadline handoff_deadline = std::min(deadline, Clock::now() + params.handoff_wait);
        auto [handoff_tx, handoff_rx] = Channel<std::expected<LocalStream, std::string>>::make();
        spawn_worker([tx = std::move(handoff_tx), token = negotiated.handle_passed_token,
                      stream = std::move(*broker_stream), handoff_deadline]() mutable {
            tx.send(await_handoff_ready(std::move(stream), token, handoff_deadline));
        });
        // The optional was moved from; resetting it marks that this function no longer holds the
        // broker pipe.
        broker_stream.reset();
        std::optional<std::expected<LocalStream, std::string>> handed;
        // A timeout or a failed check here is not an error: control falls through to the backend
        // pipe, and the broker pipe is left to the worker.
        if (handoff_rx.recv_until(handoff_deadline, handed) == RecvStatus::Value && handed->has_value())
            return Connection{std::move(**handed), BrokerConnectionMode::Handoff, {}, std::move(negotiated)};
    }

    // The backend pipe; the broker pipe, when still held, closes on every
    // way out of this step.
    if (negotiated.backend_pipe.empty()) return std::unexpected(connect_error(BrokerConnectErrorKind::EmptyBackendPipe));
    // The backend pipe is opened while the broker pipe, if still held, stays open; that pipe is
    // dropped right after, whatever the outcome.
    auto backend = open_pipe_client(negotiated.backend_pipe, deadline);
    broker_stream.reset();
    if (!backend) return std::unexpected(io_error(BrokerConnectErrorKind::BackendIo, backend.error()));
    // Backend and handoff connections keep the negotiation; only the direct path has none and
    // records its endpoint instead.
    return Connection{std::move(*backend), BrokerConnectionMode::BackendPipe, {}, std::move(negotiated)};
}

}  // namespace

// Each error kind maps to one fixed message, with the fields that kind fills in added to it.
std::string fmt_broker_connect_error(const BrokerConnectError& error) {
    switch (error.kind) {
        case BrokerConnectErrorKind::Disabled: return "broker disabled by TASKMOTE_DISABLE=1";
        case BrokerConnectErrorKind::DisableValueInvalid:
            return "invalid TASKMOTE_DISABLE value " + quoted_form(error.value) + " (expected \"1\" or unset)";
        case BrokerConnectErrorKind::Io: return "broker pipe I/O failed: " + error.io.display();
        case BrokerConnectErrorKind::Framing: return "broker greeting framing failed: " + fmt_frame_error(error.frame);
        case BrokerConnectErrorKind::FrameDecode: return "broker reply frame did not decode: " + error.decode.display();
        case BrokerConnectErrorKind::Protocol: return "broker reply violates the protocol: " + error.protocol;
        case BrokerConnectErrorKind::HelloDecode: return "broker hello reply did not decode: " + error.decode.display();
        case BrokerConnectErrorKind::MissingResult: return "broker hello reply has no result";
        case BrokerConnectErrorKind::RefusedByBroker:
            return "broker refused the connection (" + std::string(fmt_broker_error_code(error.code)) +
                   ", retry after " + std::to_string(error.retry_after_ms) + " ms): " + error.reason;
        case BrokerConnectErrorKind::EmptyBackendPipe: return "broker negotiated an empty backend pipe";
        case BrokerConnectErrorKind::BackendIo: return "backend pipe I/O failed: " + error.io.display();
    }
    // Reached only for a kind value outside the listed ones, and gives an empty text.
    return {};
}

std::expected<void, std::string> check_handoff_ready(const std::expected<std::string, FrameError>& body,
                                                    std::string_view token) {
    // The checks follow the greeting's reply checks but expect an Event on the handoff protocol;
    // the first failing check names the text.
    if (!body) return std::unexpected("failed to read handoff-ready frame");
    auto frame = decode_frame(*body);
    if (!frame) return std::unexpected("failed to decode handoff-ready Frame");
    if (frame->envelope_version != kEnvelopeVersion) return std::unexpected("envelope_version is not v1");
    if (frame->kind != static_cast<std::int32_t>(FrameKind::Event)) return std::unexpected("kind is not EVENT");
    if (frame->payload_protocol != kHandoffProtocol) return std::unexpected("payload_protocol is not handoff");
    if (frame->payload_encoding != 0) return std::unexpected("payload is compressed");
    auto ack = decode_handoff_ack(frame->payload);
    if (!ack) return std::unexpected("failed to decode handoff-ready HandoffAck payload");
    // The token must echo the negotiated token exactly before acceptance is looked at.
    if (ack->token != token) return std::unexpected("handoff-ready token echo does not match the negotiated token");
    if (!ack->accepted) return std::unexpected("broker relayed a refused handoff");
    return {};
}

std::uint64_t next_request_id_after(std::uint64_t id) {
    // Wraps past the largest id to 1, never 0: after 18446744073709551615 comes 1.
    return id == std::numeric_limits<std::uint64_t>::max() ? 1 : id + 1;
}

BrokerDisabledSetting broker_disabled_setting_from(const std::optional<std::string>& raw) {
    // Unset means not disabled; only the exact text "1" disables, and any other value, even empty
    // or "0", is invalid.
    if (!raw) return {};
    if (*raw == "1") return BrokerDisabledSetting{BrokerDisabledSetting::Kind::Disabled, {}};
    // The invalid value is kept, decoded lossily, so the error message can quote it.
    return BrokerDisabledSetting{BrokerDisabledSetting::Kind::Invalid, decode_utf8_lossy(*raw)};
}

BrokerDisabledSetting broker_disabled_setting() { return broker_disabled_setting_from(env_raw("TASKMOTE_DISABLE")); }

std::chrono::milliseconds broker_client_timeout_from(const std::optional<std::string>& raw) {
    // Text that is not valid UTF-8, or not a plain positive decimal, falls back to the default
    // instead of failing.
    if (!raw || !is_valid_utf8(*raw)) return kDefaultBrokerClientTimeout;
    std::string_view text = trim_ws(*raw);
    // One leading '+' is allowed after trimming: " +250 " gives 250 ms.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return kDefaultBrokerClientTimeout;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return kDefaultBrokerClientTimeout;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Stops before value*10+digit would pass the largest 64-bit value; such an overflow also
        // gives the default.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return kDefaultBrokerClientTimeout;
        value = value * 10 + digit;
    }
    // Zero is not a usable timeout and gives the default too.
    if (value == 0) return kDefaultBrokerClientTimeout;
    // A bound far past any run; a steady-clock deadline cannot hold more.
    constexpr std::uint64_t kLongest = 1000ull * 60 * 60 * 24 * 365 * 100;
    // kLongest is 100 years of 365 days in milliseconds; std::min caps longer values there instead
    // of rejecting them.
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(value, kLongest)));
}

std::chrono::milliseconds broker_client_timeout() {
    return broker_client_timeout_from(env_raw("TASKMOTE_BROKER_CLIENT_TIMEOUT_MS"));
}

// The constant fields are set here; the names, versions and extra fields come from params, and the
// process id from the caller.
Hello client_hello(const BrokerConnectParams& params, std::uint32_t pid) {
    Hello hello;
    hello.hello_version = 1;
    hello.envelope_version = 1;
    hello.service_name = params.service_name;
    hello.client_version = params.client_version;
    hello.extra_text = params.extra_text;
    hello.client_capabilities = 1;
    hello.greeting = "hello";
    hello.client_pid = pid;
    hello.package_name = params.package_name;
    hello.package_version = params.package_version;
    hello.extra_number = params.extra_number;
    return hello;
}

std::expected<BrokerClient, BrokerConnectError> connect_broker_client(const BrokerConnectParams& params) {
    // The timeout is measured from entry, before the environment is read.
    const Deadline start = Clock::now();
    const BrokerDisabledSetting disabled = broker_disabled_setting();
    // A disable setting, valid or not, fails at once without touching any pipe.
    if (disabled.kind == BrokerDisabledSetting::Kind::Disabled)
        return std::unexpected(connect_error(BrokerConnectErrorKind::Disabled));
    if (disabled.kind == BrokerDisabledSetting::Kind::Invalid) {
        BrokerConnectError error = connect_error(BrokerConnectErrorKind::DisableValueInvalid);
        error.value = disabled.value;
        return std::unexpected(std::move(error));
    }
    Deadline deadline = start + broker_client_timeout();
    // The caller's latest deadline can only shorten the timeout, never extend it.
    if (params.latest_deadline) deadline = std::min(deadline, *params.latest_deadline);
    auto connection = connect_via_broker(params, deadline);
    if (!connection) return std::unexpected(std::move(connection.error()));
    BrokerClient client;
    client.stream_ = std::move(connection->stream);
    client.mode_ = connection->mode;
    client.endpoint_ = std::move(connection->endpoint);
    client.negotiated_ = std::move(connection->negotiated);
    // The same deadline bounds every later broker_request on this client, so it is a total budget,
    // not one per request.
    client.deadline_ = deadline;
    return client;
}

std::expected<Frame, FrameError> broker_request(BrokerClient& client, std::uint32_t payload_protocol, std::string payload) {
    // frame_round_trip
    const std::uint64_t id = client.next_request_id_;
    // The id is taken and the counter advanced before writing, so a failed request still uses up
    // its id.
    client.next_request_id_ = next_request_id_after(id);

    Frame request;
    request.envelope_version = kEnvelopeVersion;
    request.kind = static_cast<std::int32_t>(FrameKind::Request);
    request.payload_protocol = payload_protocol;
    request.payload = std::move(payload);
    request.request_id = id;
    if (auto written = write_frame(client.stream_, request, client.deadline_); !written)
        return std::unexpected(written.error());

    // Reads through the client's own read buffer, not the plain read_frame used for the greeting.
    auto body = client.read_buffer_.read_frame(client.stream_, client.deadline_);
    if (!body) return std::unexpected(body.error());
    auto reply = decode_frame(*body);
    if (!reply) {
        FrameError error;
        error.kind = FrameErrorKind::Decode;
        error.decode = std::move(reply.error());
        return std::unexpected(std::move(error));
    }
    FrameError error;
    // The checks run in the order id, protocol, then kind; the error records the sent and received
    // values for the first two.
    if (reply->request_id != id) {
        error.kind = FrameErrorKind::RequestIdMismatch;
        error.sent = id;
        error.received = reply->request_id;
        return std::unexpected(std::move(error));
    }
    if (reply->payload_protocol != payload_protocol) {
        error.kind = FrameErrorKind::ProtocolMismatch;
        error.sent = payload_protocol;
        error.received = reply->payload_protocol;
        return std::unexpected(std::move(error));
    }
    if (reply->kind != static_cast<std::int32_t>(FrameKind::Response)) {
        error.kind = FrameErrorKind::KindNotResponse;
        error.kind_received = reply->kind;
        return std::unexpected(std::move(error));
    }
    return std::move(*reply);
}

}  // namespace quor::procsup
