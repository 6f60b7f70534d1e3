/*
 * Clears what a dead daemon leaves in the state directory, and reads and rewrites session files.
 * prune_stale_daemon_state runs three independent passes in a fixed order. Session files whose
 * worker is gone are rewritten as exited, spec files with no session file and past the age limit
 * are removed, and the daemon record is removed when its process is gone. Liveness is judged by
 * process id together with the recorded start time. Every error inside a pass only skips a file or
 * ends that pass.
 */
#include "daemon/stale_state.hpp"

#include <system_error>

#include "base/text.hpp"
#include "daemon/daemon_info.hpp"
#include "daemon/record_text.hpp"
#include "platform/files.hpp"
#include "procsup/process_tree.hpp"

namespace quor::daemon {

namespace fs = std::filesystem;

namespace {

// The extension after the last dot, compared exactly; a name whose only dot
// is its first character has none.
bool has_json_extension(const fs::path& path) {
    return path.has_extension() && path.extension() == ".json";
}

// Each entry of a directory in listing order; a directory that cannot be
// listed gives none, an entry reported with an error is skipped.
template <class Visit>
void each_entry(const fs::path& dir, Visit visit) {
    std::error_code error;
    fs::directory_iterator it(dir, error);
    if (error) return;
    // An error while advancing ends the walk, so entries after it are not visited.
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) return;
        visit(it->path());
    }
}

void mark_dead_sessions(const fs::path& state_dir) {
    each_entry(state_dir / "sessions", [](const fs::path& path) {
        if (!has_json_extension(path)) return;
        auto record = read_session_file(path);
        // Records that fail to read or parse are left alone, as are those that already carry an
        // exit code, so a rerun does not rewrite them again.
        if (!record || record->exit_code) return;
        // Matching on both id and start time means a reused process id does not count as the
        // worker still being alive.
        if (procsup::process_identity_alive(procsup::ProcessIdentity{record->worker_pid, record->worker_pid_start}))
            return;
        // The rewrite's result is dropped; after a failed write the file keeps its old content
        // until the next prune.
        record->exit_code = kDeadSessionExitCode;
        record->background = false;
        (void)write_session_file_atomically(path, *record);
    });
}

void delete_orphaned_specs(const fs::path& state_dir) {
    each_entry(state_dir / "specs", [&](const fs::path& path) {
        if (!has_json_extension(path)) return;
        const auto stem_bytes = path.stem().string();
        const std::string stem = is_valid_utf8(stem_bytes) ? stem_bytes : std::string();
        // A spec whose session file exists belongs to that session.
        std::error_code error;
        // Only a session file that can be seen keeps the spec; a status error other than not-found
        // is treated like a missing file.
        const auto session = fs::status(session_file_path(state_dir, stem), error);
        if (!error && session.type() != fs::file_type::not_found) return;
        const auto modified = fs::last_write_time(path, error);
        // A spec whose modification time cannot be read is removed at once, without the age check.
        if (error) {
            fs::remove(path, error);
            return;
        }
        const auto now = fs::file_time_type::clock::now();
        // A time in the future keeps the file. Otherwise only a spec older than the limit goes:
        // with the ten-second limit, a spec written 12 s ago is removed and one written 5 s ago
        // stays.
        if (modified > now) return;
        if (now - modified > kOrphanedSpecAge) fs::remove(path, error);
    });
}

void delete_dead_daemon_record(const fs::path& state_dir) {
    const auto path = state_dir / kDaemonInfoFile;
    auto info = read_daemon_info_file(path);
    // A missing or unreadable record is left in place.
    if (!info) return;
    if (procsup::process_identity_alive(procsup::ProcessIdentity{info->pid, info->pid_start})) return;
    std::error_code error;
    fs::remove(path, error);
}

}  // namespace

void prune_stale_daemon_state(const fs::path& state_dir) {
    mark_dead_sessions(state_dir);
    delete_orphaned_specs(state_dir);
    delete_dead_daemon_record(state_dir);
}

fs::path session_file_path(const fs::path& state_dir, std::string_view id) {
    return state_dir / "sessions" / (std::string(id) + ".json");
}

std::expected<SessionSnapshot, IoError> read_session_file(const fs::path& path) {
    auto text = platform::read_file(path);
    if (!text) return std::unexpected(io_error_from_os(text.error()));
    auto record = read_session_snapshot_json(*text);
    if (!record) return std::unexpected(IoError{IoErrorKind::InvalidData, record.error().text()});
    return std::move(*record);
}

std::expected<void, IoError> write_session_file_atomically(const fs::path& path, const SessionSnapshot& record) {
    if (!path.has_parent_path()) return std::unexpected(IoError{IoErrorKind::Other, "missing parent"});
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error) return std::unexpected(IoError{IoErrorKind::Other, error.message()});
    fs::path temporary = path;
    // "abc.json" becomes "abc.tmp" in the same directory, so the rename stays within one
    // directory.
    temporary.replace_extension("tmp");
    const std::string text = write_json_indented(record.serialize());
    if (auto written = platform::write_file(temporary, text); !written)
        return std::unexpected(io_error_from_os(written.error()));
    if (auto renamed = platform::rename_replacing(temporary, path); !renamed) {
        fs::remove(temporary, error);
        return std::unexpected(io_error_from_os(renamed.error()));
    }
    return {};
}

}  // namespace quor::daemon
