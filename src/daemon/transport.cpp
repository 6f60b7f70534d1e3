/*
 * Sends one request to the running daemon and returns its response, trying the broker first and
 * falling back to a direct TCP connection. The broker path reads the daemon's identity file,
 * connects through the broker pipe and exchanges an encoded payload. Any failure there yields no
 * reply rather than an error, so the TCP path still gets its chance. The TCP path reads the daemon
 * info file for the port, writes one request line and reads one reply line within the caller's
 * deadlines. Only TCP failures reach the caller.
 */
#include "daemon/transport.hpp"

#include "base/env.hpp"
#include "base/text.hpp"
#include "daemon/daemon_identity.hpp"
#include "daemon/daemon_info.hpp"
#include "daemon/daemon_version.hpp"
#include "platform/process_info.hpp"
#include "procsup/broker_endpoint.hpp"

namespace quor::daemon {

namespace fs = std::filesystem;

namespace {

IoError wire_error(const DaemonWireError& error) { return IoError{IoErrorKind::InvalidData, error.display()}; }

// The broker road: a reply, or none when the TCP road must be taken.
std::optional<DaemonResponse> broker_round_trip(const fs::path& state_dir, const DaemonRequest& request,
                                                const ClientContext& context) {
    // Only the exact value "1" skips the broker; any other value, or none, leaves the broker path
    // enabled.
    if (env_text("TASKMOTE_DISABLE") == std::optional<std::string>("1")) return std::nullopt;
    const auto identity = read_daemon_identity(state_dir / kDaemonIdentityFile);
    if (!identity) return std::nullopt;
    auto pipe = procsup::resolve_broker_pipe_path();
    // When no broker pipe is resolved, kNoBrokerPipe is passed in its place and the connect is
    // still attempted.
    auto params = daemon_broker_params(pipe ? std::move(*pipe) : std::string(kNoBrokerPipe), identity->ipc_endpoint.path);
    // The broker connect may not outlast the caller's deadline.
    params.latest_deadline = context.deadline;
    auto client = procsup::connect_broker_client(params);
    // Only a refusal by the broker prints a note; other connect failures fall back to TCP
    // silently.
    if (!client) {
        print_broker_refusal_note(client.error(), context);
        return std::nullopt;
    }
    // The request is tagged with this process's id, e.g. "cli-4242" for process 4242.
    auto payload = encode_request_payload_owned(request, "cli-" + std::to_string(platform::current_process_id()));
    if (!payload) return std::nullopt;
    auto reply = procsup::broker_request(*client, kDaemonPayloadProtocol, std::move(payload->bytes));
    if (!reply) return std::nullopt;
    auto response = decode_daemon_payload(reply->payload, kProtoPayloadTag);
    if (!response) return std::nullopt;
    return std::move(*response);
}

// One line up to and with its line feed, or to the end of the stream.
std::expected<std::string, IoError> read_reply_line(platform::TcpStream& stream, platform::TcpStream::Deadline deadline) {
    std::string line;
    char buffer[8192];
    for (;;) {
        // Reading stops at the first line feed, and bytes after it in the same chunk are dropped.
        // Zero bytes read means the stream ended, and the partial line is kept.
        auto got = stream.read_some(buffer, deadline);
        if (!got) return std::unexpected(io_error_from_os(got.error()));
        if (*got == 0) break;
        const std::string_view chunk(buffer, *got);
        const auto end = chunk.find('\n');
        line.append(chunk.substr(0, end == std::string_view::npos ? chunk.size() : end + 1));
        if (end != std::string_view::npos) break;
        // The size cap is checked only while no line feed has been seen, so the final chunk can
        // carry the line past it.
        if (line.size() > kReplyLineCap)
            return std::unexpected(IoError{IoErrorKind::InvalidData, "daemon reply line exceeds 16 MiB"});
    }
    // Validity is checked on the whole line after all reads, since a multibyte character may be
    // split across two chunks.
    if (!is_valid_utf8(line))
        return std::unexpected(IoError{IoErrorKind::InvalidData, "stream did not contain valid UTF-8"});
    return line;
}

std::expected<DaemonResponse, IoError> tcp_round_trip(const fs::path& state_dir, const DaemonRequest& request,
                                                      const ClientContext& context) {
    auto info = read_daemon_info_file(state_dir / kDaemonInfoFile);
    if (!info) return std::unexpected(info.error());
    // Connecting has its own bound. The write and the read then share one deadline, so a slow
    // write leaves less time for the reply.
    auto stream = platform::TcpStream::connect_loopback(info->port, context.within(kConnectBound));
    if (!stream) return std::unexpected(io_error_from_os(stream.error()));
    auto mode = daemon_wire_mode();
    if (!mode) return std::unexpected(wire_error(mode.error()));
    const auto deadline = context.within(context.reply_bound);
    if (auto written = write_tcp_request(*stream, request, *mode, deadline); !written)
        return std::unexpected(written.error());
    auto line = read_reply_line(*stream, deadline);
    if (!line) return std::unexpected(line.error());
    // A stream that closed at once, or sent only white space, counts as an early end rather than a
    // decode error.
    if (trim_ws(*line).empty())
        return std::unexpected(IoError{IoErrorKind::UnexpectedEof, "daemon closed connection without replying"});
    auto response = decode_reply_line(*line);
    if (!response) return std::unexpected(wire_error(response.error()));
    return std::move(*response);
}

}  // namespace

procsup::BrokerConnectParams daemon_broker_params(std::string broker_pipe_path, std::string direct_endpoint) {
    procsup::BrokerConnectParams params;
    // Handoff is not requested, and the client version and the expected daemon version are both
    // the version this client was built with.
    params.handoff_wait = std::chrono::milliseconds(2000);
    params.broker_pipe_path = std::move(broker_pipe_path);
    params.service_name = "quor";
    params.client_version = std::string(CLIENT_VERSION);
    params.expected_daemon_version = std::string(CLIENT_VERSION);
    params.extra_text = "";
    params.package_name = "taskmote";
    params.package_version = "4.9.0";
    params.direct_endpoint = std::move(direct_endpoint);
    params.extra_number = 0;
    params.want_handoff = false;
    return params;
}

std::optional<std::string> broker_refusal_note(const procsup::BrokerConnectError& error) {
    using procsup::BrokerErrorCode;
    // Known refusal codes get their own wording; any other code is printed by its formatted name.
    if (error.kind != procsup::BrokerConnectErrorKind::RefusedByBroker) return std::nullopt;
    switch (error.code) {
        case BrokerErrorCode::ErrorVersionUnsupported:
            return "[quor] note: broker refused quor (version unsupported); upgrade taskmote. Falling back to TCP.";
        case BrokerErrorCode::ErrorServiceUnknown:
            return "[quor] note: broker has no quor.servicedef (service unknown). Falling back to TCP.";
        case BrokerErrorCode::ErrorRateLimited: return "[quor] note: broker rate-limited quor. Falling back to TCP.";
        case BrokerErrorCode::ErrorShuttingDown: return "[quor] note: broker is shutting down. Falling back to TCP.";
        case BrokerErrorCode::ErrorVersionBlocked:
            return "[quor] note: broker refused quor (daemon version blocked). Falling back to TCP.";
        default:
            return "[quor] note: broker refused quor (code " + std::string(procsup::fmt_broker_error_code(error.code)) +
                   "). Falling back to TCP.";
    }
}

void print_broker_refusal_note(const procsup::BrokerConnectError& error, const ClientContext& context) {
    if (auto note = broker_refusal_note(error)) context.note(*note);
}

std::expected<void, IoError> write_tcp_request(platform::TcpStream& stream, const DaemonRequest& request,
                                               WireMode mode, platform::TcpStream::Deadline deadline) {
    auto line = encode_request_line(mode, request);
    if (!line) return std::unexpected(wire_error(line.error()));
    if (auto written = stream.write_all(*line, deadline); !written)
        return std::unexpected(io_error_from_os(written.error()));
    return {};
}

std::expected<DaemonResponse, IoError> daemon_round_trip(const fs::path& state_dir, const DaemonRequest& request,
                                                         const ClientContext& context) {
    // There is no retry: whatever the TCP path returns, success or error, is returned as it is.
    if (auto response = broker_round_trip(state_dir, request, context)) return std::move(*response);
    return tcp_round_trip(state_dir, request, context);
}

}  // namespace quor::daemon
