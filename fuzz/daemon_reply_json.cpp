// The JSON readers of the daemon's replies: the reply envelope of a JSON
// line or "QUJS" payload, the gc reply of a protocol-buffers reply, the
// session and process-tree records and the Ctrl-C profile. Each reads the
// text, and again the same text buffered first: whatever reads from text
// reads the same from the buffered value (json_forms.hpp). The records that are written back
// read their own writing, and write it again unchanged.

#include <string>

#include "daemon/ctrl_c_profile.hpp"
#include "daemon/daemon_response.hpp"
#include "daemon/gc_reply.hpp"
#include "daemon/proc_tree.hpp"
#include "daemon/record_text.hpp"
#include "daemon/session_snapshot.hpp"
#include "debug_float.hpp"
#include "fuzz_input.hpp"
#include "json_forms.hpp"

namespace {

using namespace quor;
using namespace quor::daemon;
using fuzz::require;

// Runs the debug-float check on each float a row holds. The snapshot overload covers every row
// plus the summary total.
void check_floats(const ProcRow& row) {
    fuzz::check_debug_f32(row.cpu_pct);
    fuzz::check_debug_f32(row.cpu_ewma_pct);
}

void check_floats(const ProcTreeSnapshot& snapshot) {
    for (const auto& row : snapshot.rows) check_floats(row);
    fuzz::check_debug_f32(snapshot.summary.total_cpu_pct);
}

// Only the Metrics and ProcSnapshot alternatives of a reply carry floats. Any other alternative is
// left unchecked.
void check_floats(const DaemonResponse& response) {
    if (const auto* metrics = std::get_if<DaemonResponse::Metrics>(&response.value)) fuzz::check_debug_f32(metrics->cpu_pct);
    if (const auto* snapshot = std::get_if<DaemonResponse::ProcSnapshot>(&response.value)) check_floats(snapshot->snapshot);
}

// Reads `text` with `read_text`, and its buffered value with `read_content`.
template <class T, class ReadText, class ReadContent>
std::expected<T, JsonReadError> read_both(std::string_view text, const std::expected<JsonContent, JsonReadError>& content,
                                          ReadText read_text, ReadContent read_content) {
    // The text result is what callers act on. The buffered value only has to agree with it.
    auto from_text = read_text(text);
    fuzz::check_buffered_reads_alike(from_text, content, read_content);
    // Formats a failed read's error, so the error text is built too.
    if (!from_text) (void)from_text.error().text();
    return from_text;
}

// The lambda holds the reader by reference. It is used only inside read_both, within the full
// expression that keeps a temporary reader alive.
template <class T>
auto content_reader(const JsonValueReader<T>& reader) {
    return [&reader](const JsonContent& value) { return read_json_content(value, reader); };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    // Parsed once and shared by every reader below, whether or not the text is valid JSON.
    const auto content = read_json_text(text, json_content());

    // Each reader tries the same text on its own. None depends on another one succeeding.
    if (auto response = read_both<DaemonResponse>(text, content, DaemonResponse::deserialize,
                                                   content_reader(daemon_response_reader()))) {
        (void)response->fmt_debug();
        check_floats(*response);
        // Text read as a reply line must also read as a "QUJS" payload, giving an equal reply.
        auto payload = DaemonResponse::deserialize_payload(text);
        require(payload && *payload == *response, "a reply line and a \"QUJS\" payload read alike");
    }

    if (auto reply = read_both<GcReply>(text, content, GcReply::deserialize, GcReply::deserialize_content))
        (void)reply->fmt_debug();

    if (auto session = read_both<SessionSnapshot>(text, content, read_session_snapshot_json,
                                                  read_session_snapshot_content)) {
        (void)session->fmt_debug();
        // The compact writing must read back and then write to the very same text, so writing is a
        // fixed point after one round.
        const std::string written = write_json_compact(session->serialize());
        (void)write_json_indented(session->serialize());
        auto again = read_session_snapshot_json(written);
        require(again.has_value(), "a written session record reads back");
        require(write_json_compact(again->serialize()) == written, "a session record read back writes the same");
    }

    if (auto snapshot = read_both<ProcTreeSnapshot>(text, content, read_proc_tree_snapshot_json,
                                                    read_proc_tree_snapshot_content)) {
        (void)snapshot->fmt_debug();
        check_floats(*snapshot);
    }
    // Reads the text as a list of rows, then checks each row's floats.
    if (auto rows = read_both<std::vector<ProcRow>>(text, content, visit_proc_row_list_json, visit_proc_row_list))
        for (const auto& row : *rows) {
            (void)row.fmt_debug();
            check_floats(row);
        }
    if (auto row = read_both<ProcRow>(text, content, read_proc_row_json, read_proc_row_content)) {
        (void)row->fmt_debug();
        check_floats(*row);
    }
    if (auto summary = read_both<ProcTreeSummary>(text, content, read_proc_tree_summary_json,
                                                  read_proc_tree_summary_content)) {
        (void)summary->fmt_debug();
        fuzz::check_debug_f32(summary->total_cpu_pct);
    }

    // Unlike the session record, the profile read back is compared with the original value itself,
    // not with its written text.
    if (auto profile = read_both<CtrlCProfile>(text, content, read_ctrl_c_profile_json, read_ctrl_c_profile_content)) {
        (void)profile->fmt_debug();
        const std::string written = write_json_compact(profile->serialize());
        auto again = read_ctrl_c_profile_json(written);
        require(again.has_value(), "a written Ctrl-C profile reads back");
        require(*again == *profile, "a Ctrl-C profile reads back as it was");
    }
    return 0;
}
