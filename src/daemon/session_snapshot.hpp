#pragma once
// The daemon's record of one agent session, as session files, daemon replies
// and protocol-buffers replies carry it. Read in object or array form, written
// back in normal form (every key in declaration order, absent values as null).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/json_record.hpp"
#include "daemon/ctrl_c_profile.hpp"

namespace quor::daemon {

// How a session's command runs: a plain child process or a pseudo-terminal.
enum class SessionKind { Subprocess, Pty };

// "subprocess" / "pty"
std::string_view session_kind_json_text(SessionKind kind);
// "Subprocess" / "Pty"
std::string_view session_kind_debug_text(SessionKind kind);
// "subprocess", "pty", or an object whose one key is one of them holding null.
const JsonValueReader<SessionKind>& session_kind_reader();

struct SessionSnapshot {
    std::string id;
    SessionKind kind = SessionKind::Subprocess;
    std::optional<std::string> backend;
    std::optional<std::string> launch_mode;
    std::optional<std::string> repo_root;
    std::vector<std::string> command;
    std::optional<std::string> cwd;
    std::optional<std::string> name;
    std::optional<std::uint64_t> created_at;
    bool detachable = false;
    bool background = false;
    bool attachable = true;
    std::optional<std::uint64_t> repeat_interval_secs;
    std::optional<std::uint64_t> repeat_next_run_at;
    bool repeat_running = false;
    std::uint32_t daemon_pid = 0;
    std::uint32_t worker_pid = 0;
    std::uint16_t worker_port = 0;
    std::optional<std::uint32_t> root_pid;
    std::uint64_t daemon_pid_start = 0;
    std::uint64_t worker_pid_start = 0;
    std::uint64_t root_pid_start = 0;
    std::optional<std::int32_t> exit_code;
    std::optional<std::uint64_t> exited_at;
    std::optional<CtrlCProfile> ctrl_c;

    // One object, keys in declaration order; the first 24 always, absent
    // values as null; `ctrl_c` last and only when present.
    OrderedJson serialize() const;
    // SessionSnapshot { id: "s", kind: Pty, ... } on one line.
    std::string fmt_debug() const;

    friend bool operator==(const SessionSnapshot&, const SessionSnapshot&) = default;
};

// "struct SessionSnapshot"
std::string_view session_snapshot_expecting();

const JsonValueReader<SessionSnapshot>& session_snapshot_reader();
// One record from a whole JSON text; only white space may follow it. Errors
// end with " at line L column C".
std::expected<SessionSnapshot, JsonReadError> read_session_snapshot_json(std::string_view text);
// One record from a value already parsed; errors carry no position.
std::expected<SessionSnapshot, JsonReadError> read_session_snapshot_content(const JsonContent& value);

}  // namespace quor::daemon
