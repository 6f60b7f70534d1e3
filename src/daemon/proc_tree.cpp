/*
 * Builds the JSON readers and the debug text for the process tree snapshot, its rows, its summary
 * and the Tier enum. Each reader is built once in a function-local static and returned by
 * reference. The snapshot reader is assembled from the row-list and summary readers, and the
 * row-list reader wraps the row reader. The field-name tables give both the JSON member names and
 * the positions returned by the *_field_from_str lookups. ProcRow::fmt_debug reuses the row table,
 * so each table's order must follow the .field calls that index it by position.
 */
#include "daemon/proc_tree.hpp"

#include <array>
#include <span>

#include "daemon/record_text.hpp"

namespace quor::daemon {

namespace {

// Indexed by Tier's underlying value: tier_from_str casts a name's position straight to Tier, so
// this order must stay hot, warm, cold, frozen. The whole list is also handed to
// json_unknown_variant when a name matches none of them.
const std::vector<std::string>& tier_names() {
    static const std::vector<std::string> names = {"hot", "warm", "cold", "frozen"};
    return names;
}

// JSON member names of ProcRow in declaration order. proc_row_reader and ProcRow::fmt_debug pick
// names by position (n(0) is pid, n(14) is exited_at_ms), and proc_row_field_from_str returns
// these positions, so reordering this table relabels fields unless those calls change with it.
constexpr std::array<std::string_view, 15> kRowFields = {
    "pid",     "ppid",      "originator", "originator_pid", "session_id", "session_name", "cpu_pct",      "cpu_ewma_pct",
    "rss_bytes", "age_secs", "command",   "depth",          "tier",       "live",         "exited_at_ms",
};
// Positions match the .field order in proc_tree_summary_reader. ProcTreeSummary::fmt_debug spells
// the same names out literally, so a rename has to be made in both places.
constexpr std::array<std::string_view, 4> kSummaryFields = {
    "process_count", "originator_count", "total_cpu_pct", "total_rss_bytes"};
// Positions match the .field order in proc_tree_snapshot_reader. ProcTreeSnapshot::fmt_debug
// repeats these names as literals rather than reading this table.
constexpr std::array<std::string_view, 7> kSnapshotFields = {
    "schema_version", "sampled_at_ms", "sample_age_ms", "sampler_pid", "interval_ms", "rows", "summary"};

// Linear scan with exact, case-sensitive comparison, so the first match wins and an unlisted name
// gives nullopt. Example: "tier" in kRowFields gives 12, while "Tier" gives nullopt.
std::optional<std::size_t> position_of(std::span<const std::string_view> names, std::string_view name) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return i;
    return std::nullopt;
}

// Copies the name into the std::string that JsonRecord::field is given here. i must be below
// names.size(); it is not checked.
std::string field_name(std::span<const std::string_view> names, std::size_t i) { return std::string(names[i]); }

}  // namespace

// Capitalised names for debug output, unlike the lowercase names used in JSON.
std::string_view tier_debug_text(Tier tier) {
    switch (tier) {
        case Tier::Hot: return "Hot";
        case Tier::Warm: return "Warm";
        case Tier::Cold: return "Cold";
        case Tier::Frozen: return "Frozen";
    }
    // Reached only for a value outside the four enumerators, such as one made by casting an
    // integer; that value prints as Hot.
    return "Hot";
}

// Example: "cold" sits at position 2 and becomes Tier::Cold. "Cold" matches nothing and yields the
// unknown-variant error text.
std::expected<Tier, std::string> tier_from_str(std::string_view name) {
    const auto& names = tier_names();
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return static_cast<Tier>(i);
    return std::unexpected(json_unknown_variant(name, names));
}

std::expected<Tier, std::string> tier_from_string(const std::string& name) { return tier_from_str(name); }

// The mapping here is written out separately from tier_names, so a new tier must be added in both
// places, and in tier_debug_text as well.
const JsonValueReader<Tier>& tier_reader() {
    static const JsonValueReader<Tier> reader =
        json_unit_enum<Tier>({{"hot", Tier::Hot}, {"warm", Tier::Warm}, {"cold", Tier::Cold}, {"frozen", Tier::Frozen}});
    return reader;
}

std::optional<std::size_t> proc_row_field_from_str(std::string_view name) { return position_of(kRowFields, name); }
std::optional<std::size_t> proc_tree_snapshot_field_from_str(std::string_view name) {
    return position_of(kSnapshotFields, name);
}
std::optional<std::size_t> proc_tree_summary_field_from_str(std::string_view name) {
    return position_of(kSummaryFields, name);
}

std::optional<std::size_t> proc_tree_snapshot_field_from_string(const std::string& name) {
    return proc_tree_snapshot_field_from_str(name);
}
std::optional<std::size_t> proc_tree_summary_field_from_string(const std::string& name) {
    return proc_tree_summary_field_from_str(name);
}

std::string_view proc_row_expecting() { return "struct ProcRow"; }
std::string_view proc_tree_summary_expecting() { return "struct ProcTreeSummary"; }
std::string_view proc_tree_snapshot_expecting() { return "struct ProcTreeSnapshot"; }

// The immediately invoked lambda runs once, and the language guarantees one initialization even
// under concurrent first calls. R and D are JsonMissing modes: session_id, session_name, live and
// exited_at_ms pass D, and ppid and originator_pid pass both D and R. The remaining fields pass
// neither mode.
const JsonValueReader<ProcRow>& proc_row_reader() {
    static const JsonValueReader<ProcRow> reader = [] {
        const auto R = JsonMissing::Required;
        const auto D = JsonMissing::Default;
        const auto n = [](std::size_t i) { return field_name(kRowFields, i); };
        return JsonRecord<ProcRow>(std::string(proc_row_expecting()))
            .field(n(0), &ProcRow::pid, json_u32())
            .field(n(1), &ProcRow::ppid, json_optional(json_u32()), D, R)
            .field(n(2), &ProcRow::originator, json_string())
            .field(n(3), &ProcRow::originator_pid, json_optional(json_u32()), D, R)
            .field(n(4), &ProcRow::session_id, json_optional(json_string()), D)
            .field(n(5), &ProcRow::session_name, json_optional(json_string()), D)
            .field(n(6), &ProcRow::cpu_pct, json_f32())
            .field(n(7), &ProcRow::cpu_ewma_pct, json_f32())
            .field(n(8), &ProcRow::rss_bytes, json_u64())
            .field(n(9), &ProcRow::age_secs, json_u64())
            .field(n(10), &ProcRow::command, json_string())
            .field(n(11), &ProcRow::depth, json_u32())
            .field(n(12), &ProcRow::tier, tier_reader())
            .field(n(13), &ProcRow::live, json_bool(), D)
            .field(n(14), &ProcRow::exited_at_ms, json_optional(json_u64()), D)
            .value_reader();
    }();
    return reader;
}

// All four fields are given without a JsonMissing mode, unlike the optional ProcRow members.
const JsonValueReader<ProcTreeSummary>& proc_tree_summary_reader() {
    static const JsonValueReader<ProcTreeSummary> reader = [] {
        const auto n = [](std::size_t i) { return field_name(kSummaryFields, i); };
        return JsonRecord<ProcTreeSummary>(std::string(proc_tree_summary_expecting()))
            .field(n(0), &ProcTreeSummary::process_count, json_usize())
            .field(n(1), &ProcTreeSummary::originator_count, json_usize())
            .field(n(2), &ProcTreeSummary::total_cpu_pct, json_f32())
            .field(n(3), &ProcTreeSummary::total_rss_bytes, json_u64())
            .value_reader();
    }();
    return reader;
}

// Calling proc_row_reader here initializes the row reader's static before the list reader is built
// from it.
const JsonValueReader<std::vector<ProcRow>>& proc_row_list_reader() {
    static const JsonValueReader<std::vector<ProcRow>> reader = json_list(proc_row_reader());
    return reader;
}

// Calling proc_row_list_reader and proc_tree_summary_reader while building this static initializes
// theirs first.
const JsonValueReader<ProcTreeSnapshot>& proc_tree_snapshot_reader() {
    static const JsonValueReader<ProcTreeSnapshot> reader = [] {
        const auto n = [](std::size_t i) { return field_name(kSnapshotFields, i); };
        return JsonRecord<ProcTreeSnapshot>(std::string(proc_tree_snapshot_expecting()))
            .field(n(0), &ProcTreeSnapshot::schema_version, json_u32())
            .field(n(1), &ProcTreeSnapshot::sampled_at_ms, json_u64())
            .field(n(2), &ProcTreeSnapshot::sample_age_ms, json_u64())
            .field(n(3), &ProcTreeSnapshot::sampler_pid, json_u32())
            .field(n(4), &ProcTreeSnapshot::interval_ms, json_u64())
            .field(n(5), &ProcTreeSnapshot::rows, proc_row_list_reader())
            .field(n(6), &ProcTreeSnapshot::summary, proc_tree_summary_reader())
            .value_reader();
    }();
    return reader;
}

// Each read pair differs only in its input: raw text goes through read_json_text, and an already
// parsed JsonContent goes through read_json_content. Both use the same cached reader.
std::expected<ProcTreeSnapshot, JsonReadError> read_proc_tree_snapshot_json(std::string_view text) {
    return read_json_text(text, proc_tree_snapshot_reader());
}
std::expected<ProcTreeSnapshot, JsonReadError> read_proc_tree_snapshot_content(const JsonContent& value) {
    return read_json_content(value, proc_tree_snapshot_reader());
}
std::expected<ProcRow, JsonReadError> read_proc_row_json(std::string_view text) {
    return read_json_text(text, proc_row_reader());
}
std::expected<ProcRow, JsonReadError> read_proc_row_content(const JsonContent& value) {
    return read_json_content(value, proc_row_reader());
}
std::expected<ProcTreeSummary, JsonReadError> read_proc_tree_summary_json(std::string_view text) {
    return read_json_text(text, proc_tree_summary_reader());
}
std::expected<ProcTreeSummary, JsonReadError> read_proc_tree_summary_content(const JsonContent& value) {
    return read_json_content(value, proc_tree_summary_reader());
}
// Reads a bare JSON array of rows, the same shape as a snapshot's rows member.
std::expected<std::vector<ProcRow>, JsonReadError> visit_proc_row_list_json(std::string_view text) {
    return read_json_text(text, proc_row_list_reader());
}
std::expected<std::vector<ProcRow>, JsonReadError> visit_proc_row_list(const JsonContent& value) {
    return read_json_content(value, proc_row_list_reader());
}

// Labels come from kRowFields by the same positions proc_row_reader uses, so debug labels and JSON
// names match. Optional members go through debug_option.
std::string ProcRow::fmt_debug() const {
    const auto n = [](std::size_t i) { return kRowFields[i]; };
    return DebugRecord("ProcRow")
        .field(n(0), debug_integer(pid))
        .field(n(1), debug_option(ppid))
        .field(n(2), debug_text(originator))
        .field(n(3), debug_option(originator_pid))
        .field(n(4), debug_option(session_id))
        .field(n(5), debug_option(session_name))
        .field(n(6), debug_f32(cpu_pct))
        .field(n(7), debug_f32(cpu_ewma_pct))
        .field(n(8), debug_integer(rss_bytes))
        .field(n(9), debug_integer(age_secs))
        .field(n(10), debug_text(command))
        .field(n(11), debug_integer(depth))
        .field(n(12), std::string(tier_debug_text(tier)))
        .field(n(13), debug_bool(live))
        .field(n(14), debug_option(exited_at_ms))
        .finish();
}

// Names are literal here, not taken from kSummaryFields.
std::string ProcTreeSummary::fmt_debug() const {
    return DebugRecord("ProcTreeSummary")
        .field("process_count", debug_integer(process_count))
        .field("originator_count", debug_integer(originator_count))
        .field("total_cpu_pct", debug_f32(total_cpu_pct))
        .field("total_rss_bytes", debug_integer(total_rss_bytes))
        .finish();
}

// Each row is rendered by ProcRow::fmt_debug and the summary by its own fmt_debug, so the output
// nests one record inside another.
std::string ProcTreeSnapshot::fmt_debug() const {
    return DebugRecord("ProcTreeSnapshot")
        .field("schema_version", debug_integer(schema_version))
        .field("sampled_at_ms", debug_integer(sampled_at_ms))
        .field("sample_age_ms", debug_integer(sample_age_ms))
        .field("sampler_pid", debug_integer(sampler_pid))
        .field("interval_ms", debug_integer(interval_ms))
        .field("rows", debug_list(rows, [](const ProcRow& row) { return row.fmt_debug(); }))
        .field("summary", summary.fmt_debug())
        .finish();
}

}  // namespace quor::daemon
