/*
 * Starts, keeps or replaces the background daemon that serves a state directory.
 * ensure_daemon_running first reads daemon.json without any lock. If that read cannot settle the
 * matter, the function takes the exclusive daemon.lock and reads the record again.
 * settle_under_lock then uses daemon_version_relation to accept the daemon, refuse it, or stop it
 * through restart_outdated_daemon before spawn_daemon_and_wait. The FileLock value stays in scope
 * in ensure_daemon_running while settle_under_lock runs. Every wait is bounded through
 * ClientContext::within applied to a fixed duration.
 */
#include "daemon/daemon_start.hpp"

#include <system_error>
#include <thread>

#include "base/env.hpp"
#include "daemon/daemon_version.hpp"
#include "daemon/stale_state.hpp"
#include "platform/file_lock.hpp"
#include "platform/process_info.hpp"
#include "procsup/detached_spawner.hpp"
#include "procsup/process_tree.hpp"

namespace quor::daemon {

namespace fs = std::filesystem;

namespace {

// kStopWait bounds each of the two waits in restart_outdated_daemon, and kStopPoll is the polling
// interval inside them.
constexpr std::chrono::milliseconds kStopWait{2000};
constexpr std::chrono::milliseconds kStopPoll{50};
constexpr std::chrono::milliseconds kStartupPoll{25};
// The two values are passed as signal numbers to kill_process_tree_if_same: the first for the
// polite stop, the second only if the process outlives it.
constexpr std::uint8_t kTerminate = 15;
constexpr std::uint8_t kKill = 9;

// create_directories also succeeds when the directory already exists. Any error becomes
// IoErrorKind::Other carrying the OS message.
std::expected<void, IoError> create_state_dir(const fs::path& state_dir) {
    std::error_code error;
    fs::create_directories(state_dir, error);
    if (error) return std::unexpected(IoError{IoErrorKind::Other, error.message()});
    return {};
}

std::expected<platform::FileLock, IoError> take_daemon_lock(const fs::path& state_dir, const ClientContext& context) {
    if (auto created = create_state_dir(state_dir); !created) return std::unexpected(created.error());
    // The wait is whatever time remains until context.within(kDaemonLockBound). If that deadline
    // is already past, the negative remainder is clamped to 0.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(context.within(kDaemonLockBound) - Clock::now());
    auto lock = platform::lock_file_exclusive(state_dir / kDaemonLockFile, std::max(left, std::chrono::milliseconds(0)));
    if (lock) return std::move(*lock);
    // A timeout becomes TimedOut with a fixed message; every other lock failure goes through
    // io_error_from_os.
    if (lock.error().stage == platform::FileLockError::Stage::TimedOut)
        return std::unexpected(IoError{IoErrorKind::TimedOut, "timed out waiting for daemon.lock"});
    return std::unexpected(io_error_from_os(lock.error().os));
}

// Waits until the process is gone or the wait's deadline passes.
void wait_gone(const procsup::ProcessIdentity& identity, const ClientContext& context) {
    // Polls every 50 ms, so it returns within about 50 ms of the process ending. It also returns
    // when the deadline passes with the process still alive, so callers must check again.
    const auto until = context.within(kStopWait);
    while (procsup::process_identity_alive(identity) && Clock::now() < until) std::this_thread::sleep_for(kStopPoll);
}

// Under the lock, with the record read again: done, refuse, or replace and
// start.
std::expected<void, IoError> settle_under_lock(const fs::path& state_dir, const std::optional<DaemonInfo>& live,
                                               bool gate_spawn, const ClientContext& context) {
    // With no live daemon, the spawn gate is checked only when gate_spawn is true. The replacement
    // path in ensure_daemon_running passes false because it has already checked the gate.
    if (!live) {
        if (gate_spawn)
            if (auto allowed = check_daemon_spawn_allowed("spawn"); !allowed) return allowed;
        return spawn_daemon_and_wait(state_dir, context);
    }
    // The record read under the lock may differ from the one read before the lock, since another
    // client may have started a daemon of this version in the meantime. That case returns through
    // Same without spawning.
    switch (daemon_version_relation(*live)) {
        case VersionRelation::Same: return {};
        case VersionRelation::Refuse: return std::unexpected(incompatible_daemon_version_error(*live));
        case VersionRelation::Replace: break;
    }
    if (auto restarted = restart_outdated_daemon(state_dir, *live, context); !restarted) return restarted;
    if (gate_spawn)
        if (auto allowed = check_daemon_spawn_allowed("spawn"); !allowed) return allowed;
    return spawn_daemon_and_wait(state_dir, context);
}

}  // namespace

// Any value other than exactly "1", such as "true" or "01", or an unset variable, is denied.
std::expected<void, IoError> check_daemon_spawn_allowed(std::string_view reason) {
    if (env_raw(kAllowSpawnVar) == std::optional<std::string>("1")) return {};
    return std::unexpected(IoError{IoErrorKind::PermissionDenied,
                                   "daemon " + std::string(reason) +
                                       " is not allowed from this quor mode; only a normal quor launch may set " +
                                       kAllowSpawnVar + "=1"});
}

std::expected<void, IoError> ensure_daemon_running(const fs::path& state_dir, const ClientContext& context) {
    if (auto created = create_state_dir(state_dir); !created) return created;
    // Fast path without the lock: an equal version means the daemon is already serving. A newer or
    // unparseable version is refused without taking the lock. An older record, or one with no
    // version, falls through to the replacement path.
    if (auto live = read_live_daemon_info(state_dir)) {
        if (live->version) {
            switch (compare_versions(*live->version, CLIENT_VERSION)) {
                case VersionOrder::Equal: return {};
                case VersionOrder::Greater:
                case VersionOrder::Unparseable: return std::unexpected(incompatible_daemon_version_error(*live));
                case VersionOrder::Less: break;
            }
        }
        if (auto allowed = check_daemon_spawn_allowed("replacement"); !allowed) return allowed;
        auto lock = take_daemon_lock(state_dir, context);
        if (!lock) return std::unexpected(lock.error());
        // The replacement gate has been passed: no further gate here.
        return settle_under_lock(state_dir, read_live_daemon_info(state_dir), false, context);
    }
    // No live daemon was found. prune_stale_daemon_state runs only after the lock is taken, so
    // only one client at a time clears leftover state.
    auto lock = take_daemon_lock(state_dir, context);
    if (!lock) return std::unexpected(lock.error());
    prune_stale_daemon_state(state_dir);
    return settle_under_lock(state_dir, read_live_daemon_info(state_dir), true, context);
}

std::expected<void, IoError> restart_outdated_daemon(const fs::path& state_dir, const DaemonInfo& info,
                                                     const ClientContext& context) {
    // The gate is checked again here because this function is also public and may be called
    // directly.
    if (auto allowed = check_daemon_spawn_allowed("replacement"); !allowed) return allowed;
    const std::string running = info.version.value_or("<pre-2.0.15>");
    // A missing version passes this guard and is shown as the placeholder in the note. An equal,
    // newer or unparseable version is refused.
    if (info.version && compare_versions(*info.version, CLIENT_VERSION) != VersionOrder::Less)
        return std::unexpected(incompatible_daemon_version_error(info));
    context.note("[quor] restarting daemon: running " + running + " != binary " + std::string(CLIENT_VERSION));
    const procsup::ProcessIdentity identity{info.pid, info.pid_start};
    // Both signals receive the full identity rather than the bare pid. The kill is sent only when
    // the process is still alive after the first wait.
    if (identity.start_time != 0) {
        procsup::kill_process_tree_if_same(identity, kTerminate);
        wait_gone(identity, context);
        if (procsup::process_identity_alive(identity)) {
            procsup::kill_process_tree_if_same(identity, kKill);
            wait_gone(identity, context);
        }
    }
    // Removal errors, such as a file that is already gone, are ignored, and the restart reports
    // success in every case that reaches this point.
    std::error_code ignored;
    fs::remove(state_dir / kDaemonInfoFile, ignored);
    return {};
}

std::expected<void, IoError> spawn_daemon_and_wait(const fs::path& state_dir, const ClientContext& context) {
    // The context's program takes precedence; otherwise the current executable is used, and
    // NotFound is returned when neither is available.
    std::optional<fs::path> program = context.daemon_program;
    if (!program) program = platform::current_executable();
    if (!program)
        return std::unexpected(IoError{IoErrorKind::NotFound, "the path of the current executable is not available"});
    procsup::SpawnCommand command(program->string());
    // The child runs "<program> __daemon --state-dir <dir>". Its environment is inherited except
    // for kOriginatorVar, which is removed.
    command.arg("__daemon").arg("--state-dir").arg(state_dir.string());
    command.env_remove(std::string(procsup::kOriginatorVar));
    auto started = procsup::spawn_daemon_process(std::move(command), procsup::EnvironmentPolicy::Inherit);
    if (!started) {
        const auto& error = started.error();
        // OS failures go through io_error_from_os; a spawn timeout becomes TimedOut; any other
        // kind becomes InvalidInput with the error's display text.
        if (error.kind == platform::SpawnError::Kind::Os) return std::unexpected(io_error_from_os(error.os));
        return std::unexpected(IoError{error.kind == platform::SpawnError::Kind::TimedOut ? IoErrorKind::TimedOut
                                                                                          : IoErrorKind::InvalidInput,
                                       error.display()});
    }
    // The handle is closed at once, because readiness is judged only from the record below, not
    // from the child process.
    procsup::close_handle(*started);

    const auto until = context.within(context.startup_bound);
    const auto self = platform::current_process_id();
    for (;;) {
        // The version must equal CLIENT_VERSION as a string, so a record of "1.2.3+x" keeps this
        // loop polling for a client "1.2.3", even though compare_versions calls the two Equal. The
        // pid test skips a record naming this process.
        if (auto live = read_live_daemon_info(state_dir);
            live && live->pid != self && live->version && *live->version == CLIENT_VERSION)
            return {};
        if (Clock::now() >= until)
            return std::unexpected(IoError{IoErrorKind::TimedOut, "timed out waiting for daemon startup"});
        std::this_thread::sleep_for(kStartupPoll);
    }
}

}  // namespace quor::daemon
