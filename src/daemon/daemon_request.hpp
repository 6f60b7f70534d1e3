#pragma once
// What the client asks of the daemon: one of fourteen operations tagged by
// "op", the registry request carried by the gc operation (tagged by
// "gc_op"), and the JSON form of a process identity. Only written, as
// compact JSON in declaration order.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "daemon/ctrl_c_profile.hpp"
#include "daemon/session_spec.hpp"

namespace quor::daemon {

// A process id with its start time (0 when not recorded), so that a reused
// id does not pass for the same process.
struct ProcessIdentity {
    std::uint32_t pid = 0;
    std::uint64_t start_time = 0;

    // {"pid":..,"start_time":..}: both always written.
    OrderedJson serialize() const;
    friend bool operator==(const ProcessIdentity&, const ProcessIdentity&) = default;
};

struct GcRequest {
    struct Watch {
        std::string kind;
        std::string watch_dir;
        std::optional<std::string> repo_root;
    };
    struct List {
        std::optional<std::string> kind;
    };
    struct Purge {
        std::optional<std::string> duration;
        std::optional<std::string> kind;
        bool dry_run = false;
    };
    struct Reconcile {
        std::string repo_root;
    };
    struct Insert {
        std::string kind;
        std::string path;
        std::optional<std::string> repo_root;
        std::optional<std::string> branch;
        std::optional<std::string> agent_id;
        std::optional<std::int64_t> created_unix;
    };
    struct RecordRepoVisit {
        std::string repo_root;
        std::string cwd;
        std::optional<std::int64_t> now_unix;
    };
    struct ListRepoVisits {};
    struct DeleteById {
        std::int64_t id = 0;
    };

    std::variant<Watch, List, Purge, Reconcile, Insert, RecordRepoVisit, ListRepoVisits, DeleteById> value;

    // "gc_op" and the tag first, then every field in order, null when absent.
    OrderedJson serialize() const;
};

struct DaemonRequest {
    struct Create {
        SessionSpec spec;
    };
    struct Session {
        std::string session_id;
    };
    struct ListLiveCwds {};
    struct Terminate {
        std::string session_id;
    };
    struct ApiSessionKill {
        std::string session_id;
    };
    struct Interrupt {
        std::string session_id;
        CtrlCProfile profile;
    };
    struct AdoptKill {
        std::vector<std::uint32_t> pids;
        std::optional<std::string> reason;
    };
    struct Gc {
        GcRequest payload;
    };
    struct Shutdown {
        std::optional<std::string> client_version;
        std::optional<ProcessIdentity> expected_daemon;
    };
    struct ReapOrphans {};
    struct Metrics {};
    struct ProcSnapshot {
        std::uint64_t include_dead_since_ms = 0;
    };
    struct AcquireClientLease {
        ProcessIdentity identity;
    };
    struct ReleaseClientLease {
        ProcessIdentity identity;
    };

    std::variant<Create, Session, ListLiveCwds, Terminate, ApiSessionKill, Interrupt, AdoptKill, Gc, Shutdown,
                 ReapOrphans, Metrics, ProcSnapshot, AcquireClientLease, ReleaseClientLease>
        value;

    // "op" and the tag first, then the variant's fields. A shutdown leaves
    // out its absent members; every other absent value is null. Fails only
    // for a create request whose spec holds a path that is not valid Unicode.
    std::expected<OrderedJson, std::string> serialize() const;
};

// The fourteen "op" tags and the eight "gc_op" tags, in declaration order.
const std::vector<std::string>& daemon_request_tags();
const std::vector<std::string>& gc_request_tags();

}  // namespace quor::daemon
