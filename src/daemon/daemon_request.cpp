/*
 * Writes daemon requests, and the gc requests nested inside them, as JSON objects tagged by
 * operation. Each request holds a std::variant. serialize writes the tag found at the variant's
 * index in a fixed tag list, then a visitor adds that alternative's own fields. Each tag list must
 * therefore follow its variant's alternative order. A gc request travels inside a Gc request's
 * payload with its own gc_op tag. Only the Create branch can fail, when its spec cannot be
 * written.
 */
#include "daemon/daemon_request.hpp"

#include "daemon/record_text.hpp"

namespace quor::daemon {

const std::vector<std::string>& daemon_request_tags() {
    // Fourteen tags in variant order: index 2 maps to "list_live_cwds" and index 13 to
    // "release_client_lease". The list is built once, on first use.
    static const std::vector<std::string> tags = {
        "create",       "session", "list_live_cwds", "terminate",     "api_session_kill",
        "interrupt",    "adopt_kill", "gc",          "shutdown",      "reap_orphans",
        "metrics",      "proc_snapshot", "acquire_client_lease", "release_client_lease"};
    return tags;
}

const std::vector<std::string>& gc_request_tags() {
    // Eight tags for GcRequest's alternatives, in the same order as its variant.
    static const std::vector<std::string> tags = {"watch",  "list",   "purge",  "reconcile", "insert",
                                                  "record_repo_visit", "list_repo_visits", "delete_by_id"};
    return tags;
}

OrderedJson ProcessIdentity::serialize() const {
    OrderedJson out = OrderedJson::object();
    out["pid"] = pid;
    out["start_time"] = start_time;
    return out;
}

OrderedJson GcRequest::serialize() const {
    OrderedJson out = OrderedJson::object();
    // The tag is written first, so it leads the ordered object; the visitor then appends the
    // alternative's fields after it.
    out["gc_op"] = gc_request_tags()[value.index()];
    struct Fields {
        OrderedJson& out;
        void operator()(const Watch& v) const {
            out["kind"] = v.kind;
            out["watch_dir"] = v.watch_dir;
            out["repo_root"] = json_or_null(v.repo_root);
        }
        void operator()(const List& v) const { out["kind"] = json_or_null(v.kind); }
        void operator()(const Purge& v) const {
            out["duration"] = json_or_null(v.duration);
            out["kind"] = json_or_null(v.kind);
            out["dry_run"] = v.dry_run;
        }
        void operator()(const Reconcile& v) const { out["repo_root"] = v.repo_root; }
        void operator()(const Insert& v) const {
            out["kind"] = v.kind;
            out["path"] = v.path;
            out["repo_root"] = json_or_null(v.repo_root);
            out["branch"] = json_or_null(v.branch);
            out["agent_id"] = json_or_null(v.agent_id);
            out["created_unix"] = json_or_null(v.created_unix);
        }
        void operator()(const RecordRepoVisit& v) const {
            out["repo_root"] = v.repo_root;
            out["cwd"] = v.cwd;
            out["now_unix"] = json_or_null(v.now_unix);
        }
        // ListRepoVisits carries nothing beyond its gc_op tag.
        void operator()(const ListRepoVisits&) const {}
        void operator()(const DeleteById& v) const { out["id"] = v.id; }
    };
    std::visit(Fields{out}, value);
    return out;
}

std::expected<OrderedJson, std::string> DaemonRequest::serialize() const {
    OrderedJson out = OrderedJson::object();
    out["op"] = daemon_request_tags()[value.index()];
    struct Fields {
        OrderedJson& out;
        // The only alternative whose writing can fail: a spec error is passed up unchanged, and no
        // request object is produced.
        std::expected<void, std::string> operator()(const Create& v) const {
            auto spec = v.spec.serialize();
            if (!spec) return std::unexpected(std::move(spec.error()));
            out["spec"] = std::move(*spec);
            return {};
        }
        std::expected<void, std::string> operator()(const Session& v) const {
            out["session_id"] = v.session_id;
            return {};
        }
        std::expected<void, std::string> operator()(const ListLiveCwds&) const { return {}; }
        std::expected<void, std::string> operator()(const Terminate& v) const {
            out["session_id"] = v.session_id;
            return {};
        }
        std::expected<void, std::string> operator()(const ApiSessionKill& v) const {
            out["session_id"] = v.session_id;
            return {};
        }
        std::expected<void, std::string> operator()(const Interrupt& v) const {
            out["session_id"] = v.session_id;
            // The profile is nested as its own object; an empty profile writes {}.
            out["profile"] = v.profile.serialize();
            return {};
        }
        std::expected<void, std::string> operator()(const AdoptKill& v) const {
            out["pids"] = v.pids;
            out["reason"] = json_or_null(v.reason);
            return {};
        }
        std::expected<void, std::string> operator()(const Gc& v) const {
            // The nested gc request brings its own gc_op key inside payload.
            out["payload"] = v.payload.serialize();
            return {};
        }
        std::expected<void, std::string> operator()(const Shutdown& v) const {
            // Other optional members go through json_or_null, but absent Shutdown fields leave
            // their keys out entirely.
            if (v.client_version) out["client_version"] = *v.client_version;
            if (v.expected_daemon) out["expected_daemon"] = v.expected_daemon->serialize();
            return {};
        }
        std::expected<void, std::string> operator()(const ReapOrphans&) const { return {}; }
        std::expected<void, std::string> operator()(const Metrics&) const { return {}; }
        std::expected<void, std::string> operator()(const ProcSnapshot& v) const {
            out["include_dead_since_ms"] = v.include_dead_since_ms;
            return {};
        }
        std::expected<void, std::string> operator()(const AcquireClientLease& v) const {
            out["identity"] = v.identity.serialize();
            return {};
        }
        std::expected<void, std::string> operator()(const ReleaseClientLease& v) const {
            out["identity"] = v.identity.serialize();
            return {};
        }
    };
    // A failing branch may already have written the op tag, but out is then discarded, so the
    // caller gets only the error.
    if (auto written = std::visit(Fields{out}, value); !written) return std::unexpected(std::move(written.error()));
    return out;
}

}  // namespace quor::daemon
