#pragma once
// The daemon state directory and the record the daemon keeps there about
// itself (`daemon.json`): where the directory is, how the record reads, and
// whether it describes a daemon that runs and accepts connections now.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "base/json_record.hpp"
#include "daemon/io_error.hpp"

namespace quor::daemon {

inline constexpr const char* kStateDirVar = "QUOR_DAEMON_STATE_DIR";
inline constexpr std::string_view kDaemonInfoFile = "daemon.json";

// The longest a connection to the daemon may take to open, the probe of a
// live record included.
inline constexpr std::chrono::milliseconds kConnectBound{5000};

struct DaemonInfo {
    std::uint32_t pid = 0;
    std::uint64_t pid_start = 0;
    std::uint16_t port = 0;
    std::optional<std::uint16_t> dashboard_port;
    // Access tokens: kept, never shown. Debug texts and reader errors show
    // them as <redacted>.
    std::optional<std::string> dashboard_token;
    std::optional<std::string> api_token;
    std::optional<std::string> version;

    // DaemonInfo { pid: 10, pid_start: 0, port: 4000, dashboard_port: None,
    // dashboard_token: Some(<redacted>), api_token: None, version: Some("2.8.1") }
    std::string fmt_debug() const;

    friend bool operator==(const DaemonInfo&, const DaemonInfo&) = default;
    friend std::ostream& operator<<(std::ostream& out, const DaemonInfo& info) { return out << info.fmt_debug(); }
};

// "struct DaemonInfo"
std::string_view daemon_info_expecting();
const JsonValueReader<DaemonInfo>& daemon_info_reader();

// One record from the whole text of `daemon.json`; only white space may
// follow it. A string the reader rejects is shown as "<redacted>" in the
// error, since it may be a token.
std::expected<DaemonInfo, JsonReadError> read_daemon_info_json(std::string_view text);

// The file read whole and parsed: read errors as they come, parse errors as
// InvalidData with the reader's text.
std::expected<DaemonInfo, IoError> read_daemon_info_file(const std::filesystem::path& path);

// The home folder: USERPROFILE, then HOME (the first set and not empty),
// then the user-profile folder of the platform.
std::optional<std::filesystem::path> daemon_home_dir();

// QUOR_DAEMON_STATE_DIR when it is set and valid text, used as it stands;
// else <home>/.quor/state; Other "no home directory; cannot resolve quor
// state dir" without a home.
std::expected<std::filesystem::path, IoError> daemon_state_dir();

// The directory's daemon.json when its process is alive and its port
// accepts a connection (opened and closed at once, within kConnectBound);
// none on any failure.
std::optional<DaemonInfo> read_live_daemon_info(const std::filesystem::path& state_dir);

}  // namespace quor::daemon
