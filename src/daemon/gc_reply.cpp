/*
 * Reads a gc reply from JSON through readers that are built once, as function-local statics, and
 * renders replies as debug text. gc_reply_reader reads the envelope: a "gc_op" member whose value
 * is looked up in gc_reply_tags, plus the remaining members. read_variant then reads those
 * remaining members with the record reader for that tag's index. The order of gc_reply_tags, the
 * cases of read_variant and the alternatives of GcReply::value must stay aligned, because index N
 * in each names the same variant. Both deserialize entry points share the one envelope reader, and
 * fmt_debug walks the same variants with one visitor overload each.
 */
#include "daemon/gc_reply.hpp"

#include "daemon/record_text.hpp"

namespace quor::daemon {

namespace {

// Aliases used only in this file's field lists, where they are passed after a field's reader.
const auto R = JsonMissing::Required;
const auto D = JsonMissing::Default;

// Built on the first call and reused afterwards; each JSON member name equals the ListRow member
// it fills, and the ListOk case reads its rows through this reader inside json_list.
const JsonValueReader<ListRow>& list_row_reader() {
    static const JsonValueReader<ListRow> reader =
        JsonRecord<ListRow>("struct ListRow")
            .field("id", &ListRow::id, json_i64())
            .field("kind", &ListRow::kind, json_string())
            .field("path", &ListRow::path, json_string())
            .field("repo_root", &ListRow::repo_root, json_optional(json_string()), D, R)
            .field("branch", &ListRow::branch, json_optional(json_string()), D, R)
            .field("agent_id", &ListRow::agent_id, json_optional(json_string()), D, R)
            .field("created_unix", &ListRow::created_unix, json_i64())
            .field("live_locked", &ListRow::live_locked, json_bool())
            .field("state", &ListRow::state, json_string(), D)
            .field("reason", &ListRow::reason, json_optional(json_string()), D)
            .field("reclaimable", &ListRow::reclaimable, json_bool(), D)
            .field("evaluated_unix", &ListRow::evaluated_unix, json_optional(json_i64()), D)
            .value_reader();
    return reader;
}

// Built on the first call and reused; run_count is read with json_u64 to match its unsigned
// member, while last_visited_unix is signed and read with json_i64.
const JsonValueReader<RepoVisit>& repo_visit_reader() {
    static const JsonValueReader<RepoVisit> reader = JsonRecord<RepoVisit>("struct RepoVisit")
                                                         .field("repo_root", &RepoVisit::repo_root, json_string())
                                                         .field("last_visited_unix", &RepoVisit::last_visited_unix, json_i64())
                                                         .field("run_count", &RepoVisit::run_count, json_u64())
                                                         .field("last_cwd", &RepoVisit::last_cwd, json_string())
                                                         .value_reader();
    return reader;
}

// For example, variant_expecting("PurgeOk") gives "struct variant GcReply::PurgeOk", the
// description each variant's record reader is built with.
std::string variant_expecting(std::string_view name) { return "struct variant GcReply::" + std::string(name); }

// Reads the variant of tag `tag` from the members or elements set aside by
// the envelope.
std::expected<GcReply, std::string> read_variant(std::size_t tag, const JsonContent& rest) {
    // Reads `rest` with one variant's reader; a failure keeps only the error's text, and a success
    // is moved into GcReply, whose variant member takes the alternative matching the reader's
    // type.
    const auto read = [&rest](const auto& reader) -> std::expected<GcReply, std::string> {
        auto variant = read_json_content(rest, reader);
        if (!variant) return std::unexpected(variant.error().text());
        return GcReply{std::move(*variant)};
    };
    using G = GcReply;
    // The case number is the tag's index in gc_reply_tags, so the tag "insert_ok" has index 5 and
    // selects InsertOk. Each reader is a static local, built on the first reply with that tag and
    // reused afterwards.
    switch (tag) {
        case 0: {
            // WatchOk has no fields, so its reader only names the record; RepoVisitOk below is
            // read the same way.
            static const auto reader = JsonRecord<G::WatchOk>(variant_expecting("WatchOk")).value_reader();
            return read(reader);
        }
        case 1: {
            static const auto reader = JsonRecord<G::ListOk>(variant_expecting("ListOk"))
                                           .field("rows", &G::ListOk::rows, json_list(list_row_reader()))
                                           .value_reader();
            return read(reader);
        }
        case 2: {
            static const auto reader = JsonRecord<G::PurgeOk>(variant_expecting("PurgeOk"))
                                           .field("removed", &G::PurgeOk::removed, json_u64())
                                           .field("skipped", &G::PurgeOk::skipped, json_u64())
                                           .value_reader();
            return read(reader);
        }
        case 3: {
            static const auto reader = JsonRecord<G::PurgeStarted>(variant_expecting("PurgeStarted"))
                                           .field("dispatched", &G::PurgeStarted::dispatched, json_u64())
                                           .field("skipped", &G::PurgeStarted::skipped, json_u64())
                                           .value_reader();
            return read(reader);
        }
        case 4: {
            static const auto reader = JsonRecord<G::ReconcileOk>(variant_expecting("ReconcileOk"))
                                           .field("inserted", &G::ReconcileOk::inserted, json_u64())
                                           .value_reader();
            return read(reader);
        }
        case 5: {
            // inserted is the only variant field here given D, the alias for JsonMissing::Default.
            static const auto reader = JsonRecord<G::InsertOk>(variant_expecting("InsertOk"))
                                           .field("inserted", &G::InsertOk::inserted, json_bool(), D)
                                           .value_reader();
            return read(reader);
        }
        case 6: {
            static const auto reader = JsonRecord<G::RepoVisitOk>(variant_expecting("RepoVisitOk")).value_reader();
            return read(reader);
        }
        case 7: {
            static const auto reader = JsonRecord<G::RepoVisitsOk>(variant_expecting("RepoVisitsOk"))
                                           .field("rows", &G::RepoVisitsOk::rows, json_list(repo_visit_reader()))
                                           .value_reader();
            return read(reader);
        }
        // Index 8, "error", lands here, and so does any index past the eight cases above.
        default: {
            static const auto reader = JsonRecord<G::Error>(variant_expecting("Error"))
                                           .field("message", &G::Error::message, json_string())
                                           .value_reader();
            return read(reader);
        }
    }
}

// Serves both row types, since ListRow and RepoVisit each provide fmt_debug.
std::string debug_rows(const auto& rows) {
    return debug_list(rows, [](const auto& row) { return row.fmt_debug(); });
}

}  // namespace

std::string default_list_row_state() { return "reclaimable"; }

// Index i names alternative i of GcReply::value and case i of read_variant, so a new variant needs
// its tag at the same position as its alternative, and an error case still needs to be last.
const std::vector<std::string>& gc_reply_tags() {
    static const std::vector<std::string> tags = {"watch_ok",      "list_ok",     "purge_ok",
                                                  "purge_started", "reconcile_ok", "insert_ok",
                                                  "repo_visit_ok", "repo_visits_ok", "error"};
    return tags;
}

const JsonValueReader<GcReply>& gc_reply_reader() {
    // The tagged reader yields the matched tag's index and the members set aside beside "gc_op";
    // the mapping lambda turns that pair into a GcReply through read_variant and returns its error
    // text on failure.
    static const JsonValueReader<GcReply> reader = json_mapped<GcReply, JsonTagged>(
        json_tagged("gc_op", "internally tagged enum GcReply", gc_reply_tags(), true),
        [](JsonTagged&& tagged) { return read_variant(tagged.tag, tagged.rest); });
    return reader;
}

// Reads a whole text with the same envelope reader that deserialize_content applies to an already
// parsed value.
std::expected<GcReply, JsonReadError> GcReply::deserialize(std::string_view text) {
    return read_json_text(text, gc_reply_reader());
}

std::expected<GcReply, JsonReadError> GcReply::deserialize_content(const JsonContent& value) {
    return read_json_content(value, gc_reply_reader());
}

// Fields are rendered in declaration order; the optional ones go through debug_option.
std::string ListRow::fmt_debug() const {
    return DebugRecord("ListRow")
        .field("id", debug_integer(id))
        .field("kind", debug_text(kind))
        .field("path", debug_text(path))
        .field("repo_root", debug_option(repo_root))
        .field("branch", debug_option(branch))
        .field("agent_id", debug_option(agent_id))
        .field("created_unix", debug_integer(created_unix))
        .field("live_locked", debug_bool(live_locked))
        .field("state", debug_text(state))
        .field("reason", debug_option(reason))
        .field("reclaimable", debug_bool(reclaimable))
        .field("evaluated_unix", debug_option(evaluated_unix))
        .finish();
}

std::string RepoVisit::fmt_debug() const {
    return DebugRecord("RepoVisit")
        .field("repo_root", debug_text(repo_root))
        .field("last_visited_unix", debug_integer(last_visited_unix))
        .field("run_count", debug_integer(run_count))
        .field("last_cwd", debug_text(last_cwd))
        .finish();
}

// Holds one overload per alternative. WatchOk and RepoVisitOk have no fields and render as bare
// names; the others render as a DebugRecord of their fields, for example PurgeOk with removed 3
// and skipped 0. Adding an alternative without an overload here stops std::visit from compiling.
std::string GcReply::fmt_debug() const {
    struct Render {
        std::string operator()(const WatchOk&) const { return "WatchOk"; }
        std::string operator()(const ListOk& v) const {
            return DebugRecord("ListOk").field("rows", debug_rows(v.rows)).finish();
        }
        std::string operator()(const PurgeOk& v) const {
            return DebugRecord("PurgeOk")
                .field("removed", debug_integer(v.removed))
                .field("skipped", debug_integer(v.skipped))
                .finish();
        }
        std::string operator()(const PurgeStarted& v) const {
            return DebugRecord("PurgeStarted")
                .field("dispatched", debug_integer(v.dispatched))
                .field("skipped", debug_integer(v.skipped))
                .finish();
        }
        std::string operator()(const ReconcileOk& v) const {
            return DebugRecord("ReconcileOk").field("inserted", debug_integer(v.inserted)).finish();
        }
        std::string operator()(const InsertOk& v) const {
            return DebugRecord("InsertOk").field("inserted", debug_bool(v.inserted)).finish();
        }
        std::string operator()(const RepoVisitOk&) const { return "RepoVisitOk"; }
        std::string operator()(const RepoVisitsOk& v) const {
            return DebugRecord("RepoVisitsOk").field("rows", debug_rows(v.rows)).finish();
        }
        std::string operator()(const Error& v) const {
            return DebugRecord("Error").field("message", debug_text(v.message)).finish();
        }
    };
    return std::visit(Render{}, value);
}

}  // namespace quor::daemon
