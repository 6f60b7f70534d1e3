#pragma once
// Versions of the client and of its daemon: parsing, order (Semantic
// Versioning precedence, build metadata ignored), and what a running
// daemon's version means for this client.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/daemon_info.hpp"
#include "daemon/io_error.hpp"

namespace quor::daemon {

// The version this client is and requires of its daemon.
inline constexpr std::string_view CLIENT_VERSION = "2.8.1";

struct ParsedVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::optional<std::vector<std::string>> pre_release;
    friend bool operator==(const ParsedVersion&, const ParsedVersion&) = default;
};

enum class VersionOrder { Less, Equal, Greater, Unparseable };
enum class VersionRelation { Same, Replace, Refuse };

std::optional<ParsedVersion> parse_version(std::string_view text);
// The order of a relative to b.
VersionOrder compare_versions(std::string_view a, std::string_view b);
// No version or an older one: Replace; the client's: Same; newer or
// unreadable: Refuse.
VersionRelation daemon_version_relation(const DaemonInfo& info);

// The refusal to stop a daemon newer than the client.
struct IncompatibleDaemonVersion {
    std::string running;
    std::string client;

    // "refusing to stop daemon version R with older quor C; upgrade quor or
    // stop the daemon from version R"
    std::string fmt_display() const;
    // IncompatibleDaemonVersion { running: "R", client: "C" }
    std::string fmt_debug() const;
};

// The refusal for this record as an Unsupported error.
IoError incompatible_daemon_version_error(const DaemonInfo& info);

}  // namespace quor::daemon
