#pragma once
// The Ctrl-C timing profile of an agent session: when the command-line
// client saw an interrupt and handed it on, when the daemon received it and
// killed the session's processes. Read from session files and replies,
// written back as read.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/json_record.hpp"

namespace quor::daemon {

struct CtrlCProfile {
    std::optional<std::uint32_t> cli_pid;
    std::optional<std::uint64_t> cli_observed_at_ms;
    std::optional<std::uint64_t> cli_handoff_at_ms;
    std::optional<std::uint64_t> cli_return_ready_at_ms;
    std::optional<std::uint64_t> cli_handoff_ms;
    std::optional<std::uint64_t> daemon_received_at_ms;
    std::optional<std::uint64_t> daemon_kill_started_at_ms;
    std::optional<std::uint64_t> daemon_kill_finished_at_ms;
    std::optional<std::uint64_t> daemon_kill_ms;
    bool fast_path = false;

    // The JSON object in declaration order: present values only, `fast_path`
    // only when true; "{}" when nothing is present.
    OrderedJson serialize() const;
    // CtrlCProfile { cli_pid: None, ..., fast_path: false }
    std::string fmt_debug() const;

    friend bool operator==(const CtrlCProfile&, const CtrlCProfile&) = default;
};

// Field number (0 to 9) of a member name, compared byte for byte; 10 for a
// name that is no field.
inline constexpr std::size_t kCtrlCProfileNoField = 10;
std::size_t ctrl_c_profile_field_from_str(std::string_view key);
std::size_t ctrl_c_profile_field_from_bytes(std::span<const std::uint8_t> key);

// "struct CtrlCProfile"
std::string_view ctrl_c_profile_expecting();

// Object or array form; every field may be absent.
const JsonValueReader<CtrlCProfile>& ctrl_c_profile_reader();
std::expected<CtrlCProfile, JsonReadError> read_ctrl_c_profile_json(std::string_view text);
std::expected<CtrlCProfile, JsonReadError> read_ctrl_c_profile_content(const JsonContent& value);

}  // namespace quor::daemon
