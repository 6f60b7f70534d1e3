#pragma once
// The daemon's description of itself beside daemon.json
// (`daemon-identity.json`): read only to learn whether the daemon can be
// reached through its own endpoint and where that endpoint is.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_record.hpp"
#include "daemon/io_error.hpp"

namespace quor::daemon {

inline constexpr std::string_view kDaemonIdentityFile = "daemon-identity.json";

struct EndpointSerde {
    std::string namespace_id;
    std::string path;
    friend bool operator==(const EndpointSerde&, const EndpointSerde&) = default;
};

struct DaemonProcessSerde {
    std::uint32_t pid = 0;
    std::filesystem::path exe_path;
    std::array<std::uint8_t, 32> exe_sha256{};
    std::string boot_id;
    std::uint64_t started_at_unix_ms = 0;
    EndpointSerde ipc_endpoint;
    std::optional<std::uint32_t> idle_timeout_secs;
    friend bool operator==(const DaemonProcessSerde&, const DaemonProcessSerde&) = default;
};

inline constexpr std::size_t kDaemonProcessNoField = static_cast<std::size_t>(-1);
// The field's position in declaration order, or kDaemonProcessNoField.
std::size_t daemon_process_field_from_str(std::string_view key);

const JsonValueReader<std::array<std::uint8_t, 32>>& read_exe_sha256();
const JsonValueReader<EndpointSerde>& visit_endpoint_serde();
const JsonValueReader<DaemonProcessSerde>& visit_daemon_process_serde();

// The record of the file; none when the file does not exist; read errors as
// they come and parse errors as InvalidData.
std::expected<std::optional<DaemonProcessSerde>, IoError> parse_daemon_identity(const std::filesystem::path& path);

// The record, or none on any failure.
std::optional<DaemonProcessSerde> read_daemon_identity(const std::filesystem::path& path);

}  // namespace quor::daemon
