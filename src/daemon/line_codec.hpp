#pragma once
// What the lines and payloads exchanged with the daemon hold: the wire mode,
// the request line in either mode, the three forms of reply line
// ("QUOR-FRAME/1 " frames with "QUOR" or "QUJS" payloads, plain JSON), and
// the conversions between the records and the protocol-buffers messages.
// Nothing here does I/O; only `daemon_wire_mode` reads the environment.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "daemon/daemon_request.hpp"
#include "daemon/daemon_response.hpp"
#include "daemon/gc_reply.hpp"
#include "daemon/proc_tree.hpp"
#include "daemon/quor_proto.hpp"
#include "daemon/session_spec.hpp"
#include "daemon/wire_error.hpp"

namespace quor::daemon {

// How the TCP request line is written; replies are told by their own form.
enum class WireMode { Json, Proto };

inline constexpr std::string_view kFramePrefix = "QUOR-FRAME/1 ";
// The request id of the TCP frame line.
inline constexpr std::string_view kTcpRequestId = "daemon-request";

// `QUOR_DAEMON_WIRE`: unset, not valid Unicode or blank is Proto; after
// trimming and lower-casing, "json", "legacy" and "legacy-json" are Json and
// "proto" is Proto; anything else is InvalidDaemonWire with the value as set.
std::expected<WireMode, DaemonWireError> daemon_wire_mode();
std::expected<WireMode, DaemonWireError> wire_mode_from(const std::optional<std::string>& value);

// The whole request line, line feed included: compact JSON (Json) or a frame
// line with the "QUOR" payload and the request id "daemon-request" (Proto).
std::expected<std::string, DaemonWireError> encode_request_line(WireMode mode, const DaemonRequest& request);
std::expected<std::string, DaemonWireError> encode_request_json_line(const DaemonRequest& request);

// The protocol-buffers bytes of a request and their tag ("QUOR").
struct EncodedPayload {
    std::string bytes;
    std::uint32_t tag = kProtoPayloadTag;
};
std::expected<EncodedPayload, DaemonWireError> encode_request_payload(const DaemonRequest& request,
                                                                      std::string_view request_id);
std::expected<EncodedPayload, DaemonWireError> encode_request_payload_owned(const DaemonRequest& request,
                                                                            std::string request_id);
std::expected<pb::ClientToDaemon, DaemonWireError> request_to_proto(const DaemonRequest& request,
                                                                    std::string request_id);

// A frame line's tag and payload bytes; none when the line is no frame.
struct Frame {
    std::uint32_t tag = 0;
    std::string payload;
    friend bool operator==(const Frame&, const Frame&) = default;
};
std::expected<std::optional<Frame>, DaemonWireError> parse_frame_line(std::string_view line);

// One reply line as read, line end included.
std::expected<DaemonResponse, DaemonWireError> decode_reply_line(std::string_view line);
// A reply payload and its tag: "QUJS" (JSON) or "QUOR" (protocol buffers).
std::expected<DaemonResponse, DaemonWireError> decode_daemon_payload(std::string_view bytes, std::uint32_t tag);
// The reply a decoded protocol-buffers envelope carries.
std::expected<DaemonResponse, DaemonWireError> response_from_proto(pb::DaemonToClient message);

// The JSON texts carried inside protocol-buffers fields.
std::expected<std::string, DaemonWireError> encode_session_spec_json(const SessionSpec& spec);
std::expected<std::string, DaemonWireError> encode_gc_request_json(const GcRequest& request);
std::expected<GcReply, DaemonWireError> decode_gc_reply_json(std::string_view bytes);
std::expected<ProcTreeSnapshot, DaemonWireError> decode_proc_tree_snapshot_json(std::string_view bytes);

}  // namespace quor::daemon
