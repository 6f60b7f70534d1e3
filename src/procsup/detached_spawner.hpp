#pragma once
// The detached spawner: starts a background process that outlives this
// program (the product's daemon), with its standard streams on the null
// device and an environment built from a chosen base and the command's
// changes. Nothing waits for the started process; the caller closes the
// returned handle at once with `close_handle`.
//
// The platform does the start (platform/detached_spawn.hpp). On POSIX it is
// a double fork with a new session in place of Windows's DETACHED_PROCESS
// and CREATE_NEW_PROCESS_GROUP; there is no job to break away from, so the
// breakaway request and its retry without breakaway do not arise, and the
// handle is a pidfd.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/detached_spawn.hpp"
#include "platform/process_request.hpp"

namespace quor::procsup {

// Set to "1" for every process the daemon spawn starts.
inline constexpr std::string_view kIsDaemonVar = "TASKMOTE_IS_DAEMON";
// Removed by the daemon client from the environment of a daemon it starts.
inline constexpr std::string_view kOriginatorVar = "TASKMOTE_ORIGINATOR";

// The base environment of a started process.
enum class EnvironmentPolicy : std::uint8_t {
    Auto = 0,         // resolved before the start (the daemon spawn takes UserDefault)
    Inherit = 1,      // the caller's current environment
    UserDefault = 2,  // the user's default environment, none of the caller's variables
    Empty = 3,        // no variables
};

// The text the start fails with when it meets an unresolved Auto policy.
inline constexpr std::string_view kAutoPolicyUnresolved = "Auto environment policy must be resolved before platform spawn";

// The command to start: a program, its arguments, environment changes and a
// working directory.
class SpawnCommand {
   public:
    // One change: a value to set, or none to remove the variable.
    using EnvChange = std::pair<std::string, std::optional<std::string>>;

    explicit SpawnCommand(std::string program) : program_(std::move(program)) {}

    SpawnCommand& arg(std::string value);
    SpawnCommand& args(std::vector<std::string> values);
    // At most one change per name (names compared as the platform compares
    // them); a later change of a name replaces the earlier one.
    SpawnCommand& env(std::string name, std::string value);
    SpawnCommand& env_remove(std::string name);
    SpawnCommand& current_dir(std::filesystem::path dir);

    const std::string& program() const { return program_; }
    const std::vector<std::string>& arguments() const { return args_; }
    const std::optional<std::filesystem::path>& working_dir() const { return cwd_; }
    // The changes in ascending order of their names' keys.
    std::vector<EnvChange> collect_env_changes() const;

   private:
    std::string program_;
    std::vector<std::string> args_;
    std::map<std::string, EnvChange> changes_;  // by platform::environment_name_key
    std::optional<std::filesystem::path> cwd_;
};

// Where standard output or standard error goes: the null device, or a
// descriptor of the caller, of which the process gets its own copy.
using SpawnStdio = platform::DetachedOutput;

using SpawnError = platform::SpawnError;

struct SpawnedProcess {
    platform::ProcessHandle handle;  // owned by the caller; see close_handle
    std::uint32_t pid = 0;
};

// The environment the process starts with: none when it simply inherits the
// caller's (Inherit and no changes); else the base of the policy with the
// changes applied (a removal of an absent name changes nothing; a setting
// replaces the entry, its name as written in the change), in ascending key
// order. Auto fails with InvalidInput and kAutoPolicyUnresolved; a failure
// to read the user's default environment fails with its error.
std::expected<std::optional<platform::EnvPairs>, SpawnError> spawn_environment(const SpawnCommand& command,
                                                                               EnvironmentPolicy policy);

// Starts the command detached with standard input on the null device and
// the given outputs.
std::expected<SpawnedProcess, SpawnError> spawn_with_stdio(const SpawnCommand& command, SpawnStdio out,
                                                           SpawnStdio err, EnvironmentPolicy policy, bool breakaway);

// Starts the product's daemon: sets TASKMOTE_IS_DAEMON to "1" on the command
// (replacing any change of that name), takes Auto as UserDefault, and starts
// it with both outputs on the null device, breakaway requested.
std::expected<SpawnedProcess, SpawnError> spawn_daemon_process(SpawnCommand command, EnvironmentPolicy policy);

// Closes the returned handle (nothing when it is already closed); the
// process keeps running.
void close_handle(SpawnedProcess& process);

}  // namespace quor::procsup
