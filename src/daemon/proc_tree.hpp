#pragma once
// The daemon's process tree snapshot: when and by whom the processes were
// sampled, one row per process and the totals. Only read and rendered here.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_record.hpp"

namespace quor::daemon {

// A process's class, from hot to frozen.
enum class Tier { Hot, Warm, Cold, Frozen };

// "Hot", "Warm", "Cold", "Frozen"
std::string_view tier_debug_text(Tier tier);
// The value a name ("hot", "warm", "cold", "frozen") stands for, or the
// unknown-variant error.
std::expected<Tier, std::string> tier_from_str(std::string_view name);
// The same, for an owned name.
std::expected<Tier, std::string> tier_from_string(const std::string& name);
// "frozen", or {"frozen": null}.
const JsonValueReader<Tier>& tier_reader();

struct ProcRow {
    std::uint32_t pid = 0;
    std::optional<std::uint32_t> ppid;
    std::string originator;
    std::optional<std::uint32_t> originator_pid;
    std::optional<std::string> session_id;
    std::optional<std::string> session_name;
    float cpu_pct = 0;
    float cpu_ewma_pct = 0;
    std::uint64_t rss_bytes = 0;
    std::uint64_t age_secs = 0;
    std::string command;
    std::uint32_t depth = 0;
    Tier tier = Tier::Hot;
    bool live = true;
    std::optional<std::uint64_t> exited_at_ms;

    std::string fmt_debug() const;
    friend bool operator==(const ProcRow&, const ProcRow&) = default;
};

struct ProcTreeSummary {
    std::size_t process_count = 0;
    std::size_t originator_count = 0;
    float total_cpu_pct = 0;
    std::uint64_t total_rss_bytes = 0;

    std::string fmt_debug() const;
    friend bool operator==(const ProcTreeSummary&, const ProcTreeSummary&) = default;
};

struct ProcTreeSnapshot {
    std::uint32_t schema_version = 0;
    std::uint64_t sampled_at_ms = 0;
    std::uint64_t sample_age_ms = 0;
    std::uint32_t sampler_pid = 0;
    std::uint64_t interval_ms = 0;
    std::vector<ProcRow> rows;
    ProcTreeSummary summary;

    std::string fmt_debug() const;
    friend bool operator==(const ProcTreeSnapshot&, const ProcTreeSnapshot&) = default;
};

// Field positions of member names, compared exactly; none for other names.
std::optional<std::size_t> proc_row_field_from_str(std::string_view name);
std::optional<std::size_t> proc_tree_snapshot_field_from_str(std::string_view name);
std::optional<std::size_t> proc_tree_summary_field_from_str(std::string_view name);
// The same matchers for owned names.
std::optional<std::size_t> proc_tree_snapshot_field_from_string(const std::string& name);
std::optional<std::size_t> proc_tree_summary_field_from_string(const std::string& name);

// "struct ProcRow", "struct ProcTreeSummary", "struct ProcTreeSnapshot"
std::string_view proc_row_expecting();
std::string_view proc_tree_summary_expecting();
std::string_view proc_tree_snapshot_expecting();

const JsonValueReader<ProcRow>& proc_row_reader();
const JsonValueReader<ProcTreeSummary>& proc_tree_summary_reader();
const JsonValueReader<ProcTreeSnapshot>& proc_tree_snapshot_reader();
// The `rows` member: an array of rows, each in object or array form.
const JsonValueReader<std::vector<ProcRow>>& proc_row_list_reader();

// From a whole JSON text (only white space after the value; errors with
// their position) and from a value already parsed (errors without).
std::expected<ProcTreeSnapshot, JsonReadError> read_proc_tree_snapshot_json(std::string_view text);
std::expected<ProcTreeSnapshot, JsonReadError> read_proc_tree_snapshot_content(const JsonContent& value);
std::expected<ProcRow, JsonReadError> read_proc_row_json(std::string_view text);
std::expected<ProcRow, JsonReadError> read_proc_row_content(const JsonContent& value);
std::expected<ProcTreeSummary, JsonReadError> read_proc_tree_summary_json(std::string_view text);
std::expected<ProcTreeSummary, JsonReadError> read_proc_tree_summary_content(const JsonContent& value);
std::expected<std::vector<ProcRow>, JsonReadError> visit_proc_row_list_json(std::string_view text);
std::expected<std::vector<ProcRow>, JsonReadError> visit_proc_row_list(const JsonContent& value);

}  // namespace quor::daemon
