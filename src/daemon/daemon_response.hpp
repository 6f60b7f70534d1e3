#pragma once
// The daemon's answer to one request: one of fifteen variants tagged by the
// member "op". Read from a JSON reply line or a "QUJS" payload, and built
// from a protocol-buffers reply; rendered for the log when unexpected.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json_record.hpp"
#include "daemon/gc_reply.hpp"
#include "daemon/proc_tree.hpp"
#include "daemon/session_snapshot.hpp"

namespace quor::daemon {

struct DaemonResponse {
    struct Created {
        SessionSnapshot session;
        friend bool operator==(const Created&, const Created&) = default;
    };
    struct Session {
        SessionSnapshot session;
        friend bool operator==(const Session&, const Session&) = default;
    };
    struct LiveCwds {
        std::vector<std::filesystem::path> paths;
        friend bool operator==(const LiveCwds&, const LiveCwds&) = default;
    };
    struct Terminated {
        SessionSnapshot session;
        friend bool operator==(const Terminated&, const Terminated&) = default;
    };
    struct ApiSessionKilled {
        std::string session_id;
        friend bool operator==(const ApiSessionKilled&, const ApiSessionKilled&) = default;
    };
    struct Interrupted {
        SessionSnapshot session;
        friend bool operator==(const Interrupted&, const Interrupted&) = default;
    };
    struct AdoptKillAck {
        std::uint64_t accepted = 0;
        friend bool operator==(const AdoptKillAck&, const AdoptKillAck&) = default;
    };
    struct Gc {
        GcReply reply;
        friend bool operator==(const Gc&, const Gc&) = default;
    };
    struct ShutdownAck {
        std::uint32_t pid = 0;
        friend bool operator==(const ShutdownAck&, const ShutdownAck&) = default;
    };
    struct ReapOrphansAck {
        std::uint32_t found = 0;
        std::uint32_t reaped = 0;
        friend bool operator==(const ReapOrphansAck&, const ReapOrphansAck&) = default;
    };
    struct Metrics {
        std::uint32_t pid = 0;
        float cpu_pct = 0;
        friend bool operator==(const Metrics&, const Metrics&) = default;
    };
    struct ProcSnapshot {
        ProcTreeSnapshot snapshot;
        friend bool operator==(const ProcSnapshot&, const ProcSnapshot&) = default;
    };
    struct ClientLeaseAcquired {
        std::uint64_t lease_count = 0;
        friend bool operator==(const ClientLeaseAcquired&, const ClientLeaseAcquired&) = default;
    };
    struct ClientLeaseReleased {
        std::uint64_t lease_count = 0;
        friend bool operator==(const ClientLeaseReleased&, const ClientLeaseReleased&) = default;
    };
    struct Error {
        std::string message;
        friend bool operator==(const Error&, const Error&) = default;
    };

    // In declaration order: the index of a variant is its tag's index.
    std::variant<Created, Session, LiveCwds, Terminated, ApiSessionKilled, Interrupted, AdoptKillAck, Gc, ShutdownAck,
                 ReapOrphansAck, Metrics, ProcSnapshot, ClientLeaseAcquired, ClientLeaseReleased, Error>
        value;

    // One reply from the text of a reply line as read, line end included;
    // only white space may follow the value. Errors of the envelope carry
    // their position, errors of the variant's fields none.
    static std::expected<DaemonResponse, JsonReadError> deserialize(std::string_view text);
    // The same reader over the payload bytes of a "QUJS" frame.
    static std::expected<DaemonResponse, JsonReadError> deserialize_payload(std::string_view bytes);

    // "ShutdownAck { pid: 4242 }", "Gc { reply: InsertOk { inserted: true } }"
    std::string fmt_debug() const;

    friend bool operator==(const DaemonResponse&, const DaemonResponse&) = default;
};

// The fifteen tags in declaration order: "created", ..., "error".
const std::vector<std::string>& daemon_response_tags();
// The variant index of a tag, or the unknown-variant error.
std::expected<std::size_t, std::string> daemon_response_tag_from_str(std::string_view tag);
// Reads one variant's fields from the members other than "op" (an object) or
// the elements after the tag (an array).
std::expected<DaemonResponse, JsonReadError> read_response_variant(std::size_t tag, const JsonContent& rest);

const JsonValueReader<DaemonResponse>& daemon_response_reader();

}  // namespace quor::daemon
