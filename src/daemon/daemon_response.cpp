/*
 * Reads a daemon reply from JSON into DaemonResponse and renders a reply as debug text. The
 * top-level reader takes the "op" member through json_tagged and turns its name into an index with
 * daemon_response_tags. read_response_variant then picks that index's field reader, built with
 * JsonRecord, and reads the remaining content into the matching struct. Each field reader is a
 * function-local static, built the first time its tag is seen and reused after that. fmt_debug
 * visits the variant and formats each struct with DebugRecord; the session and lease variants
 * share helpers on both the reading and the rendering side.
 */
#include "daemon/daemon_response.hpp"

#include "daemon/record_text.hpp"

namespace quor::daemon {

namespace {

using DR = DaemonResponse;

// The expectation text that a variant's field reader names in its errors; for example, "Created"
// gives "struct variant DaemonResponse::Created".
std::string variant_expecting(std::string_view name) { return "struct variant DaemonResponse::" + std::string(name); }

// One reader for the four variants whose only field is a SessionSnapshot under "session"; V must
// have a member named session.
template <class V>
JsonValueReader<V> session_variant(std::string_view name) {
    return JsonRecord<V>(variant_expecting(name)).field("session", &V::session, session_snapshot_reader()).value_reader();
}

// The same pattern for the two lease variants, whose only field is an unsigned 64-bit
// "lease_count".
template <class V>
JsonValueReader<V> lease_variant(std::string_view name) {
    return JsonRecord<V>(variant_expecting(name)).field("lease_count", &V::lease_count, json_u64()).value_reader();
}

// The struct type V alone selects the alternative of DaemonResponse::value, so the reader passed
// in decides which variant is built. A read error is moved through unchanged.
template <class V>
std::expected<DaemonResponse, JsonReadError> read_as(const JsonContent& rest, const JsonValueReader<V>& reader) {
    auto variant = read_json_content(rest, reader);
    if (!variant) return std::unexpected(std::move(variant.error()));
    return DaemonResponse{std::move(*variant)};
}

// Shared by the four session variants, so they render alike, with the snapshot's own fmt_debug as
// the field text.
std::string debug_session(std::string_view name, const SessionSnapshot& session) {
    return DebugRecord(name).field("session", session.fmt_debug()).finish();
}

std::string debug_lease(std::string_view name, std::uint64_t count) {
    return DebugRecord(name).field("lease_count", debug_integer(count)).finish();
}

}  // namespace

// The order must match the alternatives of the std::variant in the header, because
// read_response_variant switches on this index. "created" is 0 and maps to Created, and "error" is
// 14 and maps to Error. Reordering one list without the other reads replies into the wrong struct.
const std::vector<std::string>& daemon_response_tags() {
    static const std::vector<std::string> tags = {
        "created",      "session",          "live_cwds",     "terminated",            "api_session_killed",
        "interrupted",  "adopt_kill_ack",   "gc",            "shutdown_ack",          "reap_orphans_ack",
        "metrics",      "proc_snapshot",    "client_lease_acquired", "client_lease_released", "error"};
    return tags;
}

// A linear search over the fifteen tags. An unknown tag gets the message from
// json_unknown_variant, which receives the whole tag list.
std::expected<std::size_t, std::string> daemon_response_tag_from_str(std::string_view tag) {
    const auto& tags = daemon_response_tags();
    for (std::size_t i = 0; i < tags.size(); ++i)
        if (tags[i] == tag) return i;
    return std::unexpected(json_unknown_variant(tag, tags));
}

// Every case keeps its reader in a static, which C++ initializes once, even when calls race, and
// reuses afterwards. The default branch serves tag 14 ("error") and any index past 13, so an
// out-of-range index is read as an Error reply.
std::expected<DaemonResponse, JsonReadError> read_response_variant(std::size_t tag, const JsonContent& rest) {
    switch (tag) {
        case 0: {
            static const auto reader = session_variant<DR::Created>("Created");
            return read_as(rest, reader);
        }
        case 1: {
            static const auto reader = session_variant<DR::Session>("Session");
            return read_as(rest, reader);
        }
        case 2: {
            // Each element of "paths" is read with json_path into a std::filesystem::path.
            static const auto reader = JsonRecord<DR::LiveCwds>(variant_expecting("LiveCwds"))
                                           .field("paths", &DR::LiveCwds::paths, json_list(json_path()))
                                           .value_reader();
            return read_as(rest, reader);
        }
        case 3: {
            static const auto reader = session_variant<DR::Terminated>("Terminated");
            return read_as(rest, reader);
        }
        case 4: {
            static const auto reader = JsonRecord<DR::ApiSessionKilled>(variant_expecting("ApiSessionKilled"))
                                           .field("session_id", &DR::ApiSessionKilled::session_id, json_string())
                                           .value_reader();
            return read_as(rest, reader);
        }
        case 5: {
            static const auto reader = session_variant<DR::Interrupted>("Interrupted");
            return read_as(rest, reader);
        }
        case 6: {
            static const auto reader = JsonRecord<DR::AdoptKillAck>(variant_expecting("AdoptKillAck"))
                                           .field("accepted", &DR::AdoptKillAck::accepted, json_u64())
                                           .value_reader();
            return read_as(rest, reader);
        }
        case 7: {
            // The nested "reply" object is read entirely by gc_reply_reader.
            static const auto reader = JsonRecord<DR::Gc>(variant_expecting("Gc"))
                                           .field("reply", &DR::Gc::reply, gc_reply_reader())
                                           .value_reader();
            return read_as(rest, reader);
        }
        case 8: {
            static const auto reader = JsonRecord<DR::ShutdownAck>(variant_expecting("ShutdownAck"))
                                           .field("pid", &DR::ShutdownAck::pid, json_u32())
                                           .value_reader();
            return read_as(rest, reader);
        }
        case 9: {
            static const auto reader = JsonRecord<DR::ReapOrphansAck>(variant_expecting("ReapOrphansAck"))
                                           .field("found", &DR::ReapOrphansAck::found, json_u32())
                                           .field("reaped", &DR::ReapOrphansAck::reaped, json_u32())
                                           .value_reader();
            return read_as(rest, reader);
        }
        case 10: {
            // "cpu_pct" is read as a 32-bit float, to match the float member.
            static const auto reader = JsonRecord<DR::Metrics>(variant_expecting("Metrics"))
                                           .field("pid", &DR::Metrics::pid, json_u32())
                                           .field("cpu_pct", &DR::Metrics::cpu_pct, json_f32())
                                           .value_reader();
            return read_as(rest, reader);
        }
        case 11: {
            static const auto reader = JsonRecord<DR::ProcSnapshot>(variant_expecting("ProcSnapshot"))
                                           .field("snapshot", &DR::ProcSnapshot::snapshot, proc_tree_snapshot_reader())
                                           .value_reader();
            return read_as(rest, reader);
        }
        case 12: {
            static const auto reader = lease_variant<DR::ClientLeaseAcquired>("ClientLeaseAcquired");
            return read_as(rest, reader);
        }
        case 13: {
            static const auto reader = lease_variant<DR::ClientLeaseReleased>("ClientLeaseReleased");
            return read_as(rest, reader);
        }
        default: {
            static const auto reader = JsonRecord<DR::Error>(variant_expecting("Error"))
                                           .field("message", &DR::Error::message, json_string())
                                           .value_reader();
            return read_as(rest, reader);
        }
    }
}

const JsonValueReader<DaemonResponse>& daemon_response_reader() {
    // json_tagged reads "op" and yields the tag index together with the other members. The mapping
    // callback reads the variant from those members and reduces any JsonReadError to its text(),
    // because the callback may only fail with a string.
    static const JsonValueReader<DaemonResponse> reader = json_mapped<DaemonResponse, JsonTagged>(
        json_tagged("op", "internally tagged enum DaemonResponse", daemon_response_tags()),
        [](JsonTagged&& tagged) -> std::expected<DaemonResponse, std::string> {
            auto response = read_response_variant(tagged.tag, tagged.rest);
            if (!response) return std::unexpected(response.error().text());
            return std::move(*response);
        });
    return reader;
}

std::expected<DaemonResponse, JsonReadError> DaemonResponse::deserialize(std::string_view text) {
    return read_json_text(text, daemon_response_reader());
}

// Runs the same read_json_text and daemon_response_reader as deserialize, so a frame payload and a
// reply line are held to the same rules.
std::expected<DaemonResponse, JsonReadError> DaemonResponse::deserialize_payload(std::string_view bytes) {
    return read_json_text(bytes, daemon_response_reader());
}

std::string DaemonResponse::fmt_debug() const {
    // Render has one overload for each alternative, so std::visit fails to compile if a variant is
    // added to DaemonResponse without a case here.
    struct Render {
        std::string operator()(const Created& v) const { return debug_session("Created", v.session); }
        std::string operator()(const Session& v) const { return debug_session("Session", v.session); }
        std::string operator()(const LiveCwds& v) const {
            return DebugRecord("LiveCwds").field("paths", debug_list(v.paths, debug_path)).finish();
        }
        std::string operator()(const Terminated& v) const { return debug_session("Terminated", v.session); }
        std::string operator()(const ApiSessionKilled& v) const {
            return DebugRecord("ApiSessionKilled").field("session_id", debug_text(v.session_id)).finish();
        }
        std::string operator()(const Interrupted& v) const { return debug_session("Interrupted", v.session); }
        std::string operator()(const AdoptKillAck& v) const {
            return DebugRecord("AdoptKillAck").field("accepted", debug_integer(v.accepted)).finish();
        }
        // The nested reply, and the snapshot below, are rendered by their own fmt_debug, and that
        // text becomes the field's value.
        std::string operator()(const Gc& v) const { return DebugRecord("Gc").field("reply", v.reply.fmt_debug()).finish(); }
        std::string operator()(const ShutdownAck& v) const {
            return DebugRecord("ShutdownAck").field("pid", debug_integer(v.pid)).finish();
        }
        std::string operator()(const ReapOrphansAck& v) const {
            return DebugRecord("ReapOrphansAck")
                .field("found", debug_integer(v.found))
                .field("reaped", debug_integer(v.reaped))
                .finish();
        }
        std::string operator()(const Metrics& v) const {
            return DebugRecord("Metrics").field("pid", debug_integer(v.pid)).field("cpu_pct", debug_f32(v.cpu_pct)).finish();
        }
        std::string operator()(const ProcSnapshot& v) const {
            return DebugRecord("ProcSnapshot").field("snapshot", v.snapshot.fmt_debug()).finish();
        }
        std::string operator()(const ClientLeaseAcquired& v) const {
            return debug_lease("ClientLeaseAcquired", v.lease_count);
        }
        std::string operator()(const ClientLeaseReleased& v) const {
            return debug_lease("ClientLeaseReleased", v.lease_count);
        }
        std::string operator()(const Error& v) const {
            return DebugRecord("Error").field("message", debug_text(v.message)).finish();
        }
    };
    return std::visit(Render{}, value);
}

}  // namespace quor::daemon
