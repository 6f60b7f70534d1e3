#pragma once
// Making sure a daemon of this client's version serves the state directory:
// accept it, refuse to touch a newer one, replace an older one, or start
// one, the last two only where QUOR_ALLOW_DAEMON_SPAWN allows it and under
// the cross-process lock daemon.lock.

#include <chrono>
#include <expected>
#include <filesystem>
#include <string_view>

#include "daemon/client_context.hpp"
#include "daemon/daemon_info.hpp"
#include "daemon/io_error.hpp"

namespace quor::daemon {

inline constexpr const char* kAllowSpawnVar = "QUOR_ALLOW_DAEMON_SPAWN";
inline constexpr std::string_view kDaemonLockFile = "daemon.lock";
// The longest wait for daemon.lock.
inline constexpr std::chrono::milliseconds kDaemonLockBound{10'000};

// Success when QUOR_ALLOW_DAEMON_SPAWN is exactly "1"; else PermissionDenied
// "daemon <reason> is not allowed from this quor mode; only a normal quor
// launch may set QUOR_ALLOW_DAEMON_SPAWN=1".
std::expected<void, IoError> check_daemon_spawn_allowed(std::string_view reason);

std::expected<void, IoError> ensure_daemon_running(const std::filesystem::path& state_dir, const ClientContext& context);

// Stops the daemon of `info` (terminate, then kill, 2 seconds each) and
// deletes daemon.json. A record without a start time is not signalled: its
// process cannot be told from another that took the same id.
std::expected<void, IoError> restart_outdated_daemon(const std::filesystem::path& state_dir, const DaemonInfo& info,
                                                     const ClientContext& context);

// Starts the daemon and waits up to the context's startup bound for a live
// record of CLIENT_VERSION written by another process than this one.
std::expected<void, IoError> spawn_daemon_and_wait(const std::filesystem::path& state_dir,
                                                   const ClientContext& context);

}  // namespace quor::daemon
