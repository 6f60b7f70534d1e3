#pragma once
// The daemon registry's answer to a gc request, with the rows of its list
// replies: registered checkouts (`ListRow`) and repository visits
// (`RepoVisit`). Only read and rendered here.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json_record.hpp"

namespace quor::daemon {

// "reclaimable", the `state` of a row that names none.
std::string default_list_row_state();

struct ListRow {
    std::int64_t id = 0;
    std::string kind;
    std::string path;
    std::optional<std::string> repo_root;
    std::optional<std::string> branch;
    std::optional<std::string> agent_id;
    std::int64_t created_unix = 0;
    bool live_locked = false;
    std::string state = default_list_row_state();
    std::optional<std::string> reason;
    bool reclaimable = true;
    std::optional<std::int64_t> evaluated_unix;

    std::string fmt_debug() const;
    friend bool operator==(const ListRow&, const ListRow&) = default;
};

struct RepoVisit {
    std::string repo_root;
    std::int64_t last_visited_unix = 0;
    std::uint64_t run_count = 0;
    std::string last_cwd;

    std::string fmt_debug() const;
    friend bool operator==(const RepoVisit&, const RepoVisit&) = default;
};

struct GcReply {
    struct WatchOk {
        friend bool operator==(const WatchOk&, const WatchOk&) = default;
    };
    struct ListOk {
        std::vector<ListRow> rows;
        friend bool operator==(const ListOk&, const ListOk&) = default;
    };
    struct PurgeOk {
        std::uint64_t removed = 0;
        std::uint64_t skipped = 0;
        friend bool operator==(const PurgeOk&, const PurgeOk&) = default;
    };
    struct PurgeStarted {
        std::uint64_t dispatched = 0;
        std::uint64_t skipped = 0;
        friend bool operator==(const PurgeStarted&, const PurgeStarted&) = default;
    };
    struct ReconcileOk {
        std::uint64_t inserted = 0;
        friend bool operator==(const ReconcileOk&, const ReconcileOk&) = default;
    };
    struct InsertOk {
        bool inserted = false;
        friend bool operator==(const InsertOk&, const InsertOk&) = default;
    };
    struct RepoVisitOk {
        friend bool operator==(const RepoVisitOk&, const RepoVisitOk&) = default;
    };
    struct RepoVisitsOk {
        std::vector<RepoVisit> rows;
        friend bool operator==(const RepoVisitsOk&, const RepoVisitsOk&) = default;
    };
    struct Error {
        std::string message;
        friend bool operator==(const Error&, const Error&) = default;
    };

    // In declaration order: the index of a variant is its tag's index.
    std::variant<WatchOk, ListOk, PurgeOk, PurgeStarted, ReconcileOk, InsertOk, RepoVisitOk, RepoVisitsOk, Error> value;

    // One reply from a whole JSON text (the `reply_json` of a protocol-buffers
    // reply); only white space may follow it. Errors of the envelope (value
    // type, tag member, tag value) and after the value carry their position,
    // errors of the variant's fields and rows none.
    static std::expected<GcReply, JsonReadError> deserialize(std::string_view text);
    // One reply from a value already parsed (the `reply` of a JSON daemon
    // reply); a whole number 0 to 8 may also stand for the tag.
    static std::expected<GcReply, JsonReadError> deserialize_content(const JsonContent& value);

    // "WatchOk", "PurgeOk { removed: 3, skipped: 0 }", ...
    std::string fmt_debug() const;

    friend bool operator==(const GcReply&, const GcReply&) = default;
};

// The nine tags in declaration order: "watch_ok", ..., "error".
const std::vector<std::string>& gc_reply_tags();

// Reads a reply from text or from a buffered value (whichever the reading
// context is).
const JsonValueReader<GcReply>& gc_reply_reader();

}  // namespace quor::daemon
