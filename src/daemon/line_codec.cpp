/*
 * Builds the request lines sent to the daemon and decodes its reply lines, without doing any I/O.
 * On the way out, a DaemonRequest becomes either compact JSON or a protocol-buffers ClientToDaemon
 * message (request_to_proto). In the second case the message bytes are base64-encoded after the
 * frame prefix and an 8-digit hexadecimal tag. On the way back, decode_reply_line first tries
 * parse_frame_line: a frame goes to decode_daemon_payload by its tag, and any other line is read
 * as a JSON DaemonResponse. Nested JSON texts inside protocol-buffers fields (session specs, gc
 * requests and replies, process snapshots) go through their own helpers, whose read failures
 * become Json wire errors.
 */
#include "daemon/line_codec.hpp"

#include "base/env.hpp"
#include "base/text.hpp"
#include "daemon/base64.hpp"
#include "daemon/record_text.hpp"

namespace quor::daemon {

namespace {

// Wraps a message as one of the two wire-error alternatives this file raises most often.
DaemonWireError json_error(std::string message) { return DaemonWireError{DaemonWireError::Json{std::move(message)}}; }

DaemonWireError frame_error(std::string message) {
    return DaemonWireError{DaemonWireError::InvalidFrameLine{std::move(message)}};
}

// Returns the value of one hexadecimal digit in either case, or -1 for any other character, which
// the tag parser treats as failure.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The 8-character tag token as a number: hexadecimal digits in either case,
// a leading "+" allowed.
std::optional<std::uint32_t> parse_tag_token(std::string_view token) {
    // Each digit shifts the value left by four bits, so "0000002a" gives 0x2A, that is 42.
    // parse_frame_line passes only 8-character tokens, so at most eight digits (32 bits) reach
    // this loop, or seven after a "+". An empty token or a lone "+" is rejected.
    std::string_view digits = token;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : digits) {
        const int digit = hex_digit(c);
        if (digit < 0) return std::nullopt;
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    return value;
}

// Shared by the four replies that carry a session (Created, Session, Terminated, Interrupted): the
// session is rebuilt from the payload's session_json and session fields, and any failure is passed
// on unchanged.
template <class Response>
std::expected<DaemonResponse, DaemonWireError> session_response(const pb::SessionPayload& payload) {
    auto session = pb::session_from_proto(payload.session_json, payload.session);
    if (!session) return std::unexpected(std::move(session.error()));
    return DaemonResponse{Response{std::move(*session)}};
}

}  // namespace

std::expected<WireMode, DaemonWireError> wire_mode_from(const std::optional<std::string>& value) {
    // An unset variable means Proto. A set value is trimmed and lower-cased first, so "  JSON "
    // counts as Json, while the error keeps the value exactly as set, untrimmed.
    if (!value) return WireMode::Proto;
    const std::string word = ascii_lowercase(trim_ws(*value));
    if (word.empty() || word == "proto") return WireMode::Proto;
    if (word == "json" || word == "legacy" || word == "legacy-json") return WireMode::Json;
    return std::unexpected(DaemonWireError{DaemonWireError::InvalidDaemonWire{*value}});
}

// Reads QUOR_DAEMON_WIRE through env_text and applies the same rules as wire_mode_from.
std::expected<WireMode, DaemonWireError> daemon_wire_mode() { return wire_mode_from(env_text("QUOR_DAEMON_WIRE")); }

std::expected<std::string, DaemonWireError> encode_request_json_line(const DaemonRequest& request) {
    auto json = request.serialize();
    // A serialization failure becomes a Json wire error. The reserve below is only a capacity
    // hint, and the trailing line feed lets the daemon split requests by line.
    if (!json) return std::unexpected(json_error(std::move(json.error())));
    std::string line;
    line.reserve(128);
    line += write_json_compact(*json);
    line += '\n';
    return line;
}

std::expected<std::string, DaemonWireError> encode_request_line(WireMode mode, const DaemonRequest& request) {
    // Json mode sends the JSON line. Proto mode writes the frame prefix, the payload tag in
    // hexadecimal, one space, the base64 of the message bytes and a line feed, which is the same
    // shape parse_frame_line accepts; the request id is always kTcpRequestId.
    if (mode == WireMode::Json) return encode_request_json_line(request);
    auto payload = encode_request_payload(request, kTcpRequestId);
    if (!payload) return std::unexpected(std::move(payload.error()));
    std::string line(kFramePrefix);
    line += payload_tag_hex(payload->tag);
    line += ' ';
    line += base64_encode(payload->bytes);
    line += '\n';
    return line;
}

std::expected<EncodedPayload, DaemonWireError> encode_request_payload(const DaemonRequest& request,
                                                                      std::string_view request_id) {
    // Copies the view into an owned string and delegates, so both overloads produce the same
    // bytes.
    return encode_request_payload_owned(request, std::string(request_id));
}

std::expected<EncodedPayload, DaemonWireError> encode_request_payload_owned(const DaemonRequest& request,
                                                                            std::string request_id) {
    // The tag is always kProtoPayloadTag, and the bytes are the serialized ClientToDaemon
    // envelope.
    auto message = request_to_proto(request, std::move(request_id));
    if (!message) return std::unexpected(std::move(message.error()));
    return EncodedPayload{pb::client_to_daemon_to_vec(*message), kProtoPayloadTag};
}

std::expected<pb::ClientToDaemon, DaemonWireError> request_to_proto(const DaemonRequest& request,
                                                                    std::string request_id) {
    using R = DaemonRequest;
    // Holds one overload per DaemonRequest alternative. Create and Gc embed a JSON text in their
    // message and pass on that encoder's error; the others copy their fields straight into the
    // matching protocol-buffers request.
    struct Convert {
        std::expected<pb::ClientToDaemon::Request, DaemonWireError> operator()(const R::Create& v) const {
            auto spec = encode_session_spec_json(v.spec);
            if (!spec) return std::unexpected(std::move(spec.error()));
            return pb::CreateRequest{std::move(*spec)};
        }
        std::expected<pb::ClientToDaemon::Request, DaemonWireError> operator()(const R::Session& v) const {
            return pb::SessionRequest{v.session_id};
        }
        std::expected<pb::ClientToDaemon::Request, DaemonWireError> operator()(const R::ListLiveCwds&) const {
            return pb::ListLiveCwdsRequest{};
        }
        std::expected<pb::ClientToDaemon::Request, DaemonWireError> operator()(const R::Terminate& v) const {
            return pb::TerminateRequest{v.session_id};
        }
        std::expected<pb::ClientToDaemon::Request, DaemonWireError> operator()(const R::ApiSessionKill& v) const {
            return pb::ApiSessionKillRequest{v.session_id};
        }
        std::expected<pb::ClientToDaemon::Request, DaemonWireError> operator()(const R::Interrupt& v) const {
            return pb::InterruptRequest{v.session_id, v.profile};
        }
        std::expected<pb::ClientToDaemon::Request, DaemonWireError> operator()(const R::AdoptKill& v) const {
            return pb::AdoptKillRequest{v.pids, v.reason};
        }
        std::expected<pb::ClientToDaemon::Request, DaemonWireError> operator()(const R::Gc& v) const {
            auto payload = encode_gc_request_json(v.payload);
            if (!payload) return std::unexpected(std::move(payload.error()));
            return pb::GcPayloadRequest{std::move(*payload)};
        }
        std::expected<pb::ClientToDaemon::Request, DaemonWireError> operator()(const R::Shutdown& v) const {
            return pb::ShutdownRequest{v.client_version, v.expected_daemon};
        }
        std::expected<pb::ClientToDaemon::Request, DaemonWireError> operator()(const R::ReapOrphans&) const {
            return pb::ReapOrphansRequest{};
        }
        std::expected<pb::ClientToDaemon::Request, DaemonWireError> operator()(const R::Metrics&) const {
            return pb::MetricsRequest{};
        }
        std::expected<pb::ClientToDaemon::Request, DaemonWireError> operator()(const R::ProcSnapshot& v) const {
            return pb::ProcSnapshotRequest{v.include_dead_since_ms};
        }
        std::expected<pb::ClientToDaemon::Request, DaemonWireError> operator()(const R::AcquireClientLease& v) const {
            return pb::AcquireClientLeaseRequest{v.identity};
        }
        std::expected<pb::ClientToDaemon::Request, DaemonWireError> operator()(const R::ReleaseClientLease& v) const {
            return pb::ReleaseClientLeaseRequest{v.identity};
        }
    };
    // The request member is converted first, so the envelope is built only after that succeeds;
    // the request id is then stored beside it.
    auto member = std::visit(Convert{}, request.value);
    if (!member) return std::unexpected(std::move(member.error()));
    pb::ClientToDaemon message;
    message.request = std::move(*member);
    message.request_id = std::move(request_id);
    return message;
}

// Trailing line feeds are stripped before carriage returns, so a line ending in "\r\n" is left
// bare.
std::expected<std::optional<Frame>, DaemonWireError> parse_frame_line(std::string_view line) {
    while (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A line without the frame prefix is not an error: it yields an empty optional, so
    // decode_reply_line can read it as JSON.
    if (line.size() < kFramePrefix.size() || !line.starts_with(kFramePrefix)) return std::optional<Frame>();

    const std::string_view rest = line.substr(kFramePrefix.size());
    const std::size_t blank = rest.find(' ');
    if (blank == std::string_view::npos) return std::unexpected(frame_error("missing protocol or payload"));
    const std::string_view token = rest.substr(0, blank);
    const std::string_view payload_text = rest.substr(blank + 1);
    // The token is the text up to the first space after the prefix, and something must follow that
    // space; for example, "QUOR-FRAME/1 0000002a AAAA" gives tag 42 and the bytes base64-decoded
    // from "AAAA".
    if (token.size() != 8 || payload_text.empty())
        return std::unexpected(frame_error("expected 8-digit protocol and non-empty payload"));
    const auto tag = parse_tag_token(token);
    if (!tag) return std::unexpected(frame_error("invalid payload protocol " + std::string(token)));
    auto payload = base64_decode(payload_text);
    if (!payload) return std::unexpected(DaemonWireError{DaemonWireError::Base64{std::move(payload.error())}});
    return std::optional<Frame>(Frame{*tag, std::move(*payload)});
}

std::expected<DaemonResponse, DaemonWireError> decode_reply_line(std::string_view line) {
    // A malformed frame is reported as it is and never retried as JSON; only a line that is no
    // frame at all reaches the JSON reader, which gets the line with its line end.
    auto frame = parse_frame_line(line);
    if (!frame) return std::unexpected(std::move(frame.error()));
    if (*frame) return decode_daemon_payload((*frame)->payload, (*frame)->tag);
    auto response = DaemonResponse::deserialize(line);
    if (!response) return std::unexpected(json_error(response.error().text()));
    return std::move(*response);
}

std::expected<DaemonResponse, DaemonWireError> decode_daemon_payload(std::string_view bytes, std::uint32_t tag) {
    // Only kJsonPayloadTag and kProtoPayloadTag are known; any other tag is reported as
    // UnknownPayloadProtocol carrying the number.
    if (tag == kJsonPayloadTag) {
        auto response = DaemonResponse::deserialize_payload(bytes);
        if (!response) return std::unexpected(json_error(response.error().text()));
        return std::move(*response);
    }
    if (tag == kProtoPayloadTag) {
        auto message = pb::decode_daemon_to_client(bytes);
        if (!message) return std::unexpected(DaemonWireError{DaemonWireError::Decode{std::move(message.error())}});
        return response_from_proto(std::move(*message));
    }
    return std::unexpected(DaemonWireError{DaemonWireError::UnknownPayloadProtocol{tag}});
}

std::expected<DaemonResponse, DaemonWireError> response_from_proto(pb::DaemonToClient message) {
    // The message is taken by value and the visitor takes non-const references, so strings and
    // lists can be moved out; an envelope with no response member is reported as MissingPayload.
    if (!message.response)
        return std::unexpected(DaemonWireError{DaemonWireError::MissingPayload{"daemon response"}});
    using DR = DaemonResponse;
    using Result = std::expected<DaemonResponse, DaemonWireError>;
    struct Convert {
        Result operator()(pb::CreatedResponse& m) const { return session_response<DR::Created>(m); }
        Result operator()(pb::SessionResponse& m) const { return session_response<DR::Session>(m); }
        Result operator()(pb::LiveCwdsResponse& m) const {
            DR::LiveCwds out;
            for (auto& path : m.paths) out.paths.emplace_back(std::move(path));
            return DaemonResponse{std::move(out)};
        }
        Result operator()(pb::TerminatedResponse& m) const { return session_response<DR::Terminated>(m); }
        Result operator()(pb::InterruptedResponse& m) const { return session_response<DR::Interrupted>(m); }
        Result operator()(pb::AdoptKillAckResponse& m) const { return DaemonResponse{DR::AdoptKillAck{m.accepted}}; }
        Result operator()(pb::GcResponse& m) const {
            // reply_json is a nested JSON text read by GcReply::deserialize. The Gc alternative is
            // built empty and its reply assigned afterwards.
            auto reply = decode_gc_reply_json(m.reply_json);
            if (!reply) return std::unexpected(std::move(reply.error()));
            DaemonResponse out{DR::Gc{}};
            std::get<DR::Gc>(out.value).reply = std::move(*reply);
            return out;
        }
        Result operator()(pb::ShutdownAckResponse& m) const { return DaemonResponse{DR::ShutdownAck{m.pid}}; }
        Result operator()(pb::ErrorResponse& m) const { return DaemonResponse{DR::Error{std::move(m.message)}}; }
        Result operator()(pb::ReapOrphansAckResponse& m) const {
            return DaemonResponse{DR::ReapOrphansAck{m.found, m.reaped}};
        }
        Result operator()(pb::MetricsResponse& m) const { return DaemonResponse{DR::Metrics{m.pid, m.cpu_pct}}; }
        Result operator()(pb::ProcSnapshotResponse& m) const {
            // snapshot_json is another nested JSON text, read by read_proc_tree_snapshot_json.
            auto snapshot = decode_proc_tree_snapshot_json(m.snapshot_json);
            if (!snapshot) return std::unexpected(std::move(snapshot.error()));
            return DaemonResponse{DR::ProcSnapshot{std::move(*snapshot)}};
        }
        Result operator()(pb::ClientLeaseAcquiredResponse& m) const {
            return DaemonResponse{DR::ClientLeaseAcquired{m.lease_count}};
        }
        Result operator()(pb::ClientLeaseReleasedResponse& m) const {
            return DaemonResponse{DR::ClientLeaseReleased{m.lease_count}};
        }
        Result operator()(pb::ApiSessionKilledResponse& m) const {
            return DaemonResponse{DR::ApiSessionKilled{std::move(m.session_id)}};
        }
    };
    return std::visit(Convert{}, *message.response);
}

std::expected<std::string, DaemonWireError> encode_session_spec_json(const SessionSpec& spec) {
    auto json = spec.serialize();
    if (!json) return std::unexpected(json_error(std::move(json.error())));
    return write_json_compact(*json);
}

std::expected<std::string, DaemonWireError> encode_gc_request_json(const GcRequest& request) {
    return write_json_compact(request.serialize());
}

// Like the other nested-JSON helpers here, this reports a reader failure as a Json wire error that
// carries the reader's error text.
std::expected<GcReply, DaemonWireError> decode_gc_reply_json(std::string_view bytes) {
    auto reply = GcReply::deserialize(bytes);
    if (!reply) return std::unexpected(json_error(reply.error().text()));
    return std::move(*reply);
}

std::expected<ProcTreeSnapshot, DaemonWireError> decode_proc_tree_snapshot_json(std::string_view bytes) {
    auto snapshot = read_proc_tree_snapshot_json(bytes);
    if (!snapshot) return std::unexpected(json_error(snapshot.error().text()));
    return std::move(*snapshot);
}

}  // namespace quor::daemon
