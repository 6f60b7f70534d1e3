#pragma once
// What a dead daemon leaves behind in the state directory, cleared before a
// new daemon is started: sessions that claim to run though their worker is
// gone, spec files without a session, and a daemon.json whose process died.
// Also the reading and atomic rewriting of session files.

#include <expected>
#include <filesystem>
#include <string_view>

#include "daemon/io_error.hpp"
#include "daemon/session_snapshot.hpp"

namespace quor::daemon {

// The exit code given to a session whose worker died.
inline constexpr std::int32_t kDeadSessionExitCode = 137;
// An orphaned spec file older than this is stale.
inline constexpr std::chrono::seconds kOrphanedSpecAge{10};

// Marks dead sessions (exit code 137, not in the background), deletes
// orphaned spec files and a daemon.json whose process is gone. Reports
// nothing; every failure inside only skips its file or phase.
void prune_stale_daemon_state(const std::filesystem::path& state_dir);

// <state>/sessions/<id>.json
std::filesystem::path session_file_path(const std::filesystem::path& state_dir, std::string_view id);

std::expected<SessionSnapshot, IoError> read_session_file(const std::filesystem::path& path);

// Writes the record, indented, to <name>.tmp beside the file and renames it
// over the file. The file is only ever replaced whole: when the rename
// fails the old file stays and the temporary file is removed.
std::expected<void, IoError> write_session_file_atomically(const std::filesystem::path& path,
                                                           const SessionSnapshot& record);

}  // namespace quor::daemon
