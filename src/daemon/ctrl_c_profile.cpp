/*
 * Maps the Ctrl-C timing profile to and from JSON and to a debug text. One name table, indexed by
 * field number, feeds the name lookups, the writer and the debug text. each_optional walks the
 * nine optional fields with those same numbers, so the table order and the visit numbers must stay
 * in step. fast_path, field 9, is a plain bool and is handled on its own. Reading uses one record
 * reader, built once and shared by the text and content entry points.
 */
#include "daemon/ctrl_c_profile.hpp"

#include <array>

#include "daemon/record_text.hpp"

namespace quor::daemon {

namespace {

// The index is the field number; kCtrlCProfileNoField equals the table's size, 10.
constexpr std::array<std::string_view, 10> kFieldNames = {
    "cli_pid",
    "cli_observed_at_ms",
    "cli_handoff_at_ms",
    "cli_return_ready_at_ms",
    "cli_handoff_ms",
    "daemon_received_at_ms",
    "daemon_kill_started_at_ms",
    "daemon_kill_finished_at_ms",
    "daemon_kill_ms",
    "fast_path",
};

// The nine optional millisecond and id fields, in declaration order, with
// the field number of each.
template <class Visit>
void each_optional(const CtrlCProfile& p, Visit visit) {
    // cli_pid is widened from 32 to 64 bits, so every field reaches the visitor as the same
    // optional type.
    visit(0, p.cli_pid ? std::optional<std::uint64_t>(*p.cli_pid) : std::nullopt);
    visit(1, p.cli_observed_at_ms);
    visit(2, p.cli_handoff_at_ms);
    visit(3, p.cli_return_ready_at_ms);
    visit(4, p.cli_handoff_ms);
    visit(5, p.daemon_received_at_ms);
    visit(6, p.daemon_kill_started_at_ms);
    visit(7, p.daemon_kill_finished_at_ms);
    visit(8, p.daemon_kill_ms);
}

}  // namespace

std::size_t ctrl_c_profile_field_from_str(std::string_view key) {
    for (std::size_t i = 0; i < kFieldNames.size(); ++i)
        if (kFieldNames[i] == key) return i;
    // A name equal to no entry gives 10.
    return kCtrlCProfileNoField;
}

std::size_t ctrl_c_profile_field_from_bytes(std::span<const std::uint8_t> key) {
    // The bytes are taken as characters unchanged, so bytes that form no field name simply match
    // nothing.
    return ctrl_c_profile_field_from_str(
        std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

std::string_view ctrl_c_profile_expecting() { return "struct CtrlCProfile"; }

OrderedJson CtrlCProfile::serialize() const {
    OrderedJson out = OrderedJson::object();
    each_optional(*this, [&](std::size_t field, const std::optional<std::uint64_t>& value) {
        if (value) out[std::string(kFieldNames[field])] = *value;
    });
    if (fast_path) out["fast_path"] = true;
    return out;
}

std::string CtrlCProfile::fmt_debug() const {
    DebugRecord record("CtrlCProfile");
    each_optional(*this, [&](std::size_t field, const std::optional<std::uint64_t>& value) {
        // Unlike serialize, the debug text lists every field, absent ones included.
        record.field(kFieldNames[field], debug_option(value));
    });
    record.field("fast_path", debug_bool(fast_path));
    return record.finish();
}

const JsonValueReader<CtrlCProfile>& ctrl_c_profile_reader() {
    // Built once, on the first call, as a function-local static. Every field uses
    // JsonMissing::Default, so an absent optional stays empty and an absent fast_path stays false.
    static const JsonValueReader<CtrlCProfile> reader = [] {
        const auto D = JsonMissing::Default;
        using P = CtrlCProfile;
        return JsonRecord<P>(std::string(ctrl_c_profile_expecting()))
            .field("cli_pid", &P::cli_pid, json_optional(json_u32()), D)
            .field("cli_observed_at_ms", &P::cli_observed_at_ms, json_optional(json_u64()), D)
            .field("cli_handoff_at_ms", &P::cli_handoff_at_ms, json_optional(json_u64()), D)
            .field("cli_return_ready_at_ms", &P::cli_return_ready_at_ms, json_optional(json_u64()), D)
            .field("cli_handoff_ms", &P::cli_handoff_ms, json_optional(json_u64()), D)
            .field("daemon_received_at_ms", &P::daemon_received_at_ms, json_optional(json_u64()), D)
            .field("daemon_kill_started_at_ms", &P::daemon_kill_started_at_ms, json_optional(json_u64()), D)
            .field("daemon_kill_finished_at_ms", &P::daemon_kill_finished_at_ms, json_optional(json_u64()), D)
            .field("daemon_kill_ms", &P::daemon_kill_ms, json_optional(json_u64()), D)
            .field("fast_path", &P::fast_path, json_bool(), D)
            .value_reader();
    }();
    return reader;
}

// The text and content entry points share one reader, so both accept the same shapes.
std::expected<CtrlCProfile, JsonReadError> read_ctrl_c_profile_json(std::string_view text) {
    return read_json_text(text, ctrl_c_profile_reader());
}

std::expected<CtrlCProfile, JsonReadError> read_ctrl_c_profile_content(const JsonContent& value) {
    return read_json_content(value, ctrl_c_profile_reader());
}

}  // namespace quor::daemon
