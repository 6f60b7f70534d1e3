#pragma once
// The quor.v1 protocol-buffers messages (schema: src/proto/quor.proto): the
// request envelope the client encodes, the reply envelope it decodes, and the
// turning of a session message into the `SessionSnapshot` record.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <protozero/buffer_fixed.hpp>

#include "daemon/ctrl_c_profile.hpp"
#include "daemon/daemon_request.hpp"
#include "daemon/session_snapshot.hpp"
#include "daemon/wire_error.hpp"

namespace quor::daemon::pb {

// `CtrlCProfile` and `ProcessIdentity` are the records of the same name.
using daemon::CtrlCProfile;
using daemon::ProcessIdentity;

// ---------------------------------------------------------------------------
// Requests (encoded only).

struct CreateRequest {
    std::string spec_json;
};
struct SessionRequest {
    std::string session_id;
};
struct ListLiveCwdsRequest {};
struct TerminateRequest {
    std::string session_id;
};
struct InterruptRequest {
    std::string session_id;
    std::optional<CtrlCProfile> profile;
};
struct AdoptKillRequest {
    std::vector<std::uint32_t> pids;
    std::optional<std::string> reason;
};
struct GcPayloadRequest {
    std::string payload_json;
};
struct ShutdownRequest {
    std::optional<std::string> client_version;
    std::optional<ProcessIdentity> expected_daemon;
};
struct ReapOrphansRequest {};
struct MetricsRequest {};
struct ProcSnapshotRequest {
    std::uint64_t include_dead_since_ms = 0;
};
struct AcquireClientLeaseRequest {
    std::optional<ProcessIdentity> identity;
};
struct ReleaseClientLeaseRequest {
    std::optional<ProcessIdentity> identity;
};
struct ApiSessionKillRequest {
    std::string session_id;
};

struct ClientToDaemon {
    // The oneof `request`; alternative i is field number i + 1.
    using Request = std::variant<CreateRequest, SessionRequest, ListLiveCwdsRequest, TerminateRequest, InterruptRequest,
                                 AdoptKillRequest, GcPayloadRequest, ShutdownRequest, ReapOrphansRequest, MetricsRequest,
                                 ProcSnapshotRequest, AcquireClientLeaseRequest, ReleaseClientLeaseRequest,
                                 ApiSessionKillRequest>;
    std::optional<Request> request;
    std::string request_id;  // field 100
};

// Encoded lengths, worked out before anything is written.
std::size_t ctrl_c_profile_encoded_len(const CtrlCProfile& profile);
std::size_t client_to_daemon_encoded_len(const ClientToDaemon& message);
// The encoding, in a buffer of exactly `client_to_daemon_encoded_len` bytes,
// sized before it is written.
std::string client_to_daemon_to_vec(const ClientToDaemon& message);

// The parts of that encoding, appended to memory of a fixed size that was
// allocated before anything is written (too little room throws
// std::length_error; the lengths above never leave too little).
// The oneof member of the envelope alone: its key, its length and its message.
void encode_request_oneof(protozero::fixed_size_buffer_adaptor& out, const ClientToDaemon::Request& request);
// A profile's fields (not its key or length): each present value in
// field-number order, also when 0; `fast_path` only when true.
void encode_ctrl_c_profile(protozero::fixed_size_buffer_adaptor& out, const CtrlCProfile& profile);

// ---------------------------------------------------------------------------
// Replies (decoded only).

// The session record as a message; numbered differently from the record.
struct SessionSnapshot {
    std::string id;                                     // 1
    std::int32_t kind = 0;                              // 2: 0 unset, 1 subprocess, 2 pty
    std::optional<std::string> cwd;                     // 3
    std::optional<std::string> name;                    // 4
    std::optional<std::uint64_t> created_at;            // 5
    std::optional<bool> detachable;                     // 6
    std::optional<bool> background;                     // 7
    std::optional<bool> attachable;                     // 8
    std::optional<std::uint64_t> repeat_interval_secs;  // 9
    std::optional<std::uint64_t> repeat_next_run_at;    // 10
    std::optional<bool> repeat_running;                 // 11
    std::uint32_t daemon_pid = 0;                       // 12
    std::uint32_t worker_pid = 0;                       // 13
    std::uint32_t worker_port = 0;                      // 14
    std::optional<std::uint32_t> root_pid;              // 15
    std::optional<std::int32_t> exit_code;              // 16
    std::optional<CtrlCProfile> ctrl_c;                 // 17
    std::optional<std::string> backend;                 // 18
    std::optional<std::string> launch_mode;             // 19
    std::optional<std::string> repo_root;               // 20
    std::vector<std::string> command;                   // 21
    std::optional<std::uint64_t> exited_at;             // 22
    std::optional<std::uint64_t> daemon_pid_start;      // 23
    std::optional<std::uint64_t> worker_pid_start;      // 24
    std::optional<std::uint64_t> root_pid_start;        // 25

    friend bool operator==(const SessionSnapshot&, const SessionSnapshot&) = default;
};

// The four session replies: the session as a message, or else as the JSON
// text of the record.
struct SessionPayload {
    std::string session_json;                // 1 (bytes)
    std::optional<SessionSnapshot> session;  // 2
    friend bool operator==(const SessionPayload&, const SessionPayload&) = default;
};
struct CreatedResponse : SessionPayload {};
struct SessionResponse : SessionPayload {};
struct TerminatedResponse : SessionPayload {};
struct InterruptedResponse : SessionPayload {};
struct LiveCwdsResponse {
    std::vector<std::string> paths;
    friend bool operator==(const LiveCwdsResponse&, const LiveCwdsResponse&) = default;
};
struct AdoptKillAckResponse {
    std::uint32_t accepted = 0;
    friend bool operator==(const AdoptKillAckResponse&, const AdoptKillAckResponse&) = default;
};
struct GcResponse {
    std::string reply_json;  // bytes
    friend bool operator==(const GcResponse&, const GcResponse&) = default;
};
struct ShutdownAckResponse {
    std::uint32_t pid = 0;
    friend bool operator==(const ShutdownAckResponse&, const ShutdownAckResponse&) = default;
};
struct ErrorResponse {
    std::string message;
    friend bool operator==(const ErrorResponse&, const ErrorResponse&) = default;
};
struct ReapOrphansAckResponse {
    std::uint32_t found = 0;
    std::uint32_t reaped = 0;
    friend bool operator==(const ReapOrphansAckResponse&, const ReapOrphansAckResponse&) = default;
};
struct MetricsResponse {
    std::uint32_t pid = 0;
    float cpu_pct = 0;
    friend bool operator==(const MetricsResponse&, const MetricsResponse&) = default;
};
struct ProcSnapshotResponse {
    std::string snapshot_json;  // bytes
    friend bool operator==(const ProcSnapshotResponse&, const ProcSnapshotResponse&) = default;
};
struct ClientLeaseAcquiredResponse {
    std::uint32_t lease_count = 0;
    friend bool operator==(const ClientLeaseAcquiredResponse&, const ClientLeaseAcquiredResponse&) = default;
};
struct ClientLeaseReleasedResponse {
    std::uint32_t lease_count = 0;
    friend bool operator==(const ClientLeaseReleasedResponse&, const ClientLeaseReleasedResponse&) = default;
};
struct ApiSessionKilledResponse {
    std::string session_id;
    friend bool operator==(const ApiSessionKilledResponse&, const ApiSessionKilledResponse&) = default;
};

struct DaemonToClient {
    // The oneof `response`; alternative i is field number i + 1.
    using Response =
        std::variant<CreatedResponse, SessionResponse, LiveCwdsResponse, TerminatedResponse, InterruptedResponse,
                     AdoptKillAckResponse, GcResponse, ShutdownAckResponse, ErrorResponse, ReapOrphansAckResponse,
                     MetricsResponse, ProcSnapshotResponse, ClientLeaseAcquiredResponse, ClientLeaseReleasedResponse,
                     ApiSessionKilledResponse>;
    std::optional<Response> response;
    std::string request_id;  // field 100

    friend bool operator==(const DaemonToClient&, const DaemonToClient&) = default;
};

// Nested messages deeper than this fail to decode.
inline constexpr std::size_t kDecodeNestingLimit = 100;

// Decodes a reply envelope. The error names the message and field where it
// was found, outermost first ("DaemonToClient.response: CreatedResponse.session:
// SessionSnapshot.id: invalid string value: data is not UTF-8 encoded").
std::expected<DaemonToClient, std::string> decode_daemon_to_client(std::string_view bytes);

// The session record of a session reply: from the message when there is one
// (then `session_json` is not looked at), else from the JSON text.
std::expected<daemon::SessionSnapshot, DaemonWireError> session_from_proto(
    std::string_view session_json, const std::optional<SessionSnapshot>& session);

}  // namespace quor::daemon::pb
