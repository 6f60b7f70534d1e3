/*
 * Reads the daemon's identity file into DaemonProcessSerde through a record reader built from a
 * shared name table. parse_daemon_identity treats a missing file as no record rather than an
 * error, and keeps read failures and parse failures apart. read_daemon_identity folds all of those
 * cases into no record, for callers that only need the value.
 */
#include "daemon/daemon_identity.hpp"

#include "platform/files.hpp"
#include "platform/os_error_class.hpp"

namespace quor::daemon {

namespace {

// Names in DaemonProcessSerde declaration order. The reader takes its field names from here, so a
// name's index in daemon_process_field_from_str is also its position in the reader.
constexpr std::array<std::string_view, 7> kFieldNames = {
    "pid", "exe_path", "exe_sha256", "boot_id", "started_at_unix_ms", "ipc_endpoint", "idle_timeout_secs",
};

}  // namespace

std::size_t daemon_process_field_from_str(std::string_view key) {
    for (std::size_t i = 0; i < kFieldNames.size(); ++i)
        if (kFieldNames[i] == key) return i;
    return kDaemonProcessNoField;
}

const JsonValueReader<std::array<std::uint8_t, 32>>& read_exe_sha256() {
    // Exactly 32 unsigned bytes, each read as a JSON u8; the reader is built once and reused.
    static const JsonValueReader<std::array<std::uint8_t, 32>> reader = json_fixed_list<std::uint8_t, 32>(json_u8());
    return reader;
}

const JsonValueReader<EndpointSerde>& visit_endpoint_serde() {
    static const JsonValueReader<EndpointSerde> reader = JsonRecord<EndpointSerde>("struct EndpointSerde")
                                                             .field("namespace_id", &EndpointSerde::namespace_id,
                                                                    json_string())
                                                             .field("path", &EndpointSerde::path, json_string())
                                                             .value_reader();
    return reader;
}

const JsonValueReader<DaemonProcessSerde>& visit_daemon_process_serde() {
    static const JsonValueReader<DaemonProcessSerde> reader = [] {
        using P = DaemonProcessSerde;
        return JsonRecord<P>("struct DaemonProcessSerde")
            .field(std::string(kFieldNames[0]), &P::pid, json_u32())
            .field(std::string(kFieldNames[1]), &P::exe_path, json_path())
            .field(std::string(kFieldNames[2]), &P::exe_sha256, read_exe_sha256())
            .field(std::string(kFieldNames[3]), &P::boot_id, json_string())
            .field(std::string(kFieldNames[4]), &P::started_at_unix_ms, json_u64())
            .field(std::string(kFieldNames[5]), &P::ipc_endpoint, visit_endpoint_serde())
            // Absent in the object form; present (possibly null) in the array form.
            .field(std::string(kFieldNames[6]), &P::idle_timeout_secs, json_optional(json_u32()), JsonMissing::Default,
                   JsonMissing::Required)
            .value_reader();
    }();
    return reader;
}

std::expected<std::optional<DaemonProcessSerde>, IoError> parse_daemon_identity(const std::filesystem::path& path) {
    auto text = platform::read_file(path);
    if (!text) {
        // Only a not-found error counts as no record; any other read error is converted from the
        // OS error and passed on.
        if (platform::classify_os_error(text.error()) == platform::OsErrorClass::NotFound) return std::nullopt;
        return std::unexpected(io_error_from_os(text.error()));
    }
    auto record = read_json_text(*text, visit_daemon_process_serde());
    // The reader's error text becomes the message of an InvalidData error.
    if (!record) return std::unexpected(IoError{IoErrorKind::InvalidData, record.error().text()});
    return std::optional<DaemonProcessSerde>(std::move(*record));
}

std::optional<DaemonProcessSerde> read_daemon_identity(const std::filesystem::path& path) {
    auto record = parse_daemon_identity(path);
    // A missing file, a read failure and bad content all give none here, so callers cannot tell
    // them apart.
    if (!record) return std::nullopt;
    return std::move(*record);
}

}  // namespace quor::daemon
