/*
 * Finds the daemon state directory and reads its daemon.json record, keeping the record's tokens
 * out of every debug text and reader error. Reading goes from file to text to record, and reader
 * errors pass through redact_strings before they leave. read_live_daemon_info adds two live checks
 * to a record that parsed: the recorded process identity and a loopback connection to the recorded
 * port. It returns the record only when the file reads and both checks pass.
 */
#include "daemon/daemon_info.hpp"

#include "base/env.hpp"
#include "daemon/record_text.hpp"
#include "platform/files.hpp"
#include "platform/tcp_stream.hpp"
#include "platform/user_profile.hpp"
#include "procsup/process_tree.hpp"

namespace quor::daemon {

namespace {

constexpr std::string_view kRedacted = "<redacted>";

// Shows only whether a token is present: Some(<redacted>) or None.
std::string debug_secret(const std::optional<std::string>& value) {
    return value ? "Some(" + std::string(kRedacted) + ")" : "None";
}

// Reader errors that quote a rejected string ("invalid type: string \"…\"")
// lose the string: in this file it may be one of the tokens.
JsonReadError redact_strings(JsonReadError error) {
    // Example: `invalid type: string "abc", expected u16` becomes `invalid type: string
    // "<redacted>", expected u16`.
    constexpr std::string_view found = "string \"";
    const auto start = error.message.find(found);
    if (start == std::string::npos) return error;
    const auto from = start + found.size();
    // The quoted text ends at the last quote before ", expected".
    const auto expected_at = error.message.rfind(", expected");
    // Without ", expected", the search runs from the end of the message. If the only quote found
    // is the opening one, end falls before from, and everything after the opening quote is
    // replaced.
    auto end = error.message.rfind('"', expected_at == std::string::npos ? std::string::npos : expected_at);
    if (end == std::string::npos || end < from) end = error.message.size();
    error.message.replace(from, end - from, kRedacted);
    return error;
}

}  // namespace

std::string DaemonInfo::fmt_debug() const {
    DebugRecord record("DaemonInfo");
    record.field("pid", debug_integer(pid));
    record.field("pid_start", debug_integer(pid_start));
    record.field("port", debug_integer(port));
    record.field("dashboard_port", debug_option(dashboard_port));
    record.field("dashboard_token", debug_secret(dashboard_token));
    record.field("api_token", debug_secret(api_token));
    record.field("version", debug_option(version));
    return record.finish();
}

std::string_view daemon_info_expecting() { return "struct DaemonInfo"; }

const JsonValueReader<DaemonInfo>& daemon_info_reader() {
    static const JsonValueReader<DaemonInfo> reader = [] {
        // pid_start and the four optional fields fall back to their defaults when absent; pid and
        // port are given no such fallback.
        const auto D = JsonMissing::Default;
        using I = DaemonInfo;
        return JsonRecord<I>(std::string(daemon_info_expecting()))
            .field("pid", &I::pid, json_u32())
            .field("pid_start", &I::pid_start, json_u64(), D)
            .field("port", &I::port, json_u16())
            .field("dashboard_port", &I::dashboard_port, json_optional(json_u16()), D)
            .field("dashboard_token", &I::dashboard_token, json_optional(json_string()), D)
            .field("api_token", &I::api_token, json_optional(json_string()), D)
            .field("version", &I::version, json_optional(json_string()), D)
            .value_reader();
    }();
    return reader;
}

std::expected<DaemonInfo, JsonReadError> read_daemon_info_json(std::string_view text) {
    auto info = read_json_text(text, daemon_info_reader());
    if (!info) return std::unexpected(redact_strings(std::move(info.error())));
    return info;
}

std::expected<DaemonInfo, IoError> read_daemon_info_file(const std::filesystem::path& path) {
    auto text = platform::read_file(path);
    if (!text) return std::unexpected(io_error_from_os(text.error()));
    auto info = read_daemon_info_json(*text);
    // The reader's text is already redacted here, so the IoError carries no token either.
    if (!info) return std::unexpected(IoError{IoErrorKind::InvalidData, info.error().text()});
    return std::move(*info);
}

std::optional<std::filesystem::path> daemon_home_dir() {
    // All three are had before one is chosen.
    const auto profile = env_non_empty("USERPROFILE");
    const auto home = env_non_empty("HOME");
    const auto known = platform::user_profile_dir();
    if (profile) return std::filesystem::path(*profile);
    if (home) return std::filesystem::path(*home);
    return known;
}

std::expected<std::filesystem::path, IoError> daemon_state_dir() {
    if (auto value = env_text(kStateDirVar)) return std::filesystem::path(*value);
    auto home = daemon_home_dir();
    if (!home) return std::unexpected(IoError{IoErrorKind::Other, "no home directory; cannot resolve quor state dir"});
    // Example: a home of /u/a gives /u/a/.quor/state.
    return *home / ".quor" / "state";
}

std::optional<DaemonInfo> read_live_daemon_info(const std::filesystem::path& state_dir) {
    auto info = read_daemon_info_file(state_dir / kDaemonInfoFile);
    if (!info) return std::nullopt;
    // The pid is checked together with its recorded start value, and only then is the port probed.
    // The opened stream serves only as a test and is dropped on return.
    if (!procsup::process_identity_alive(procsup::ProcessIdentity{info->pid, info->pid_start})) return std::nullopt;
    auto probe = platform::TcpStream::connect_loopback(info->port, std::chrono::steady_clock::now() + kConnectBound);
    if (!probe) return std::nullopt;
    return std::move(*info);
}

}  // namespace quor::daemon
