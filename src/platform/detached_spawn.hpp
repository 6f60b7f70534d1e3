#pragma once
// Starting a background process that outlives the program: detached from the
// program's terminal and process group, its standard input on the null
// device, nothing inherited but its three standard streams.
//
// On POSIX the start is a double fork: the program forks a middle process,
// which starts a new session and forks the process that runs the program,
// then exits; the started process is thereby re-parented (to init, or to the
// nearest child subreaper above the program), belongs to a session without a
// terminal and is not its leader, so it can never gain one. It has no job to
// break away from: a process that runs under a supervisor's job (a keeper,
// see child_process.hpp) stays in that job, as on Windows when breakaway is
// refused. On Windows the same start is CreateProcessW with DETACHED_PROCESS,
// CREATE_NEW_PROCESS_GROUP and, when asked for, CREATE_BREAKAWAY_FROM_JOB
// (see windows_spawn_text.hpp for its command line and environment block).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/os_error.hpp"
#include "platform/process_request.hpp"

namespace quor::platform {

// Why a detached start failed. Nothing was started.
struct SpawnError {
    enum class Kind : std::uint8_t {
        Os,            // the operating system's error (an exec failure among them)
        InvalidInput,  // the request cannot be started as given
        TimedOut,      // the start did not report back in time
    };
    Kind kind = Kind::Os;
    OsError os;        // Os
    std::string text;  // InvalidInput and TimedOut

    static SpawnError of_os(OsError error) { return SpawnError{Kind::Os, std::move(error), {}}; }
    static SpawnError invalid_input(std::string message) { return SpawnError{Kind::InvalidInput, {}, std::move(message)}; }
    static SpawnError timed_out(std::string message) { return SpawnError{Kind::TimedOut, {}, std::move(message)}; }

    // The operating system's text ("... (os error N)"), or the message.
    std::string display() const;
};

// A reference to a started process that keeps naming that process after it
// ends, whatever process gets its id later (a pidfd on Linux, a process
// handle on Windows). Closing it does nothing to the process.
class ProcessHandle {
   public:
    ProcessHandle() = default;
    explicit ProcessHandle(std::intptr_t raw) : raw_(raw) {}
    ProcessHandle(ProcessHandle&& other) noexcept : raw_(other.raw_) { other.raw_ = kNone; }
    ProcessHandle& operator=(ProcessHandle&& other) noexcept;
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;
    ~ProcessHandle() { close(); }

    bool is_open() const { return raw_ != kNone; }
    std::intptr_t raw() const { return raw_; }
    // Closes the reference; does nothing when there is none.
    void close();

   private:
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t raw_ = kNone;
};

// Where a detached process's standard output or standard error goes.
struct DetachedOutput {
    // -1: the null device, opened for writing. Otherwise a descriptor of the
    // caller, borrowed for the start (the process gets its own copy).
    int descriptor = -1;

    static DetachedOutput null() { return {}; }
    static DetachedOutput to(int fd) { return DetachedOutput{fd}; }
};

struct DetachedRequest {
    // The program: a path, or a name looked up on the caller's search path
    // (PATH) when it holds no "/". It is also the first word of the command.
    std::string program;
    std::vector<std::string> args;
    // The process's whole environment: these pairs set in order into an
    // empty environment (a later pair replaces the value of an earlier one
    // of the same name); absent: the caller's own.
    std::optional<EnvPairs> env;
    // The process's working directory; absent: the caller's.
    std::optional<std::filesystem::path> cwd;
    DetachedOutput out;
    DetachedOutput err;
    // Windows: leave the caller's job where allowed. POSIX has no such jobs;
    // the flag changes nothing there.
    bool breakaway = true;
};

struct DetachedProcess {
    ProcessHandle handle;  // may be closed at once; see ProcessHandle
    std::uint32_t pid = 0;
};

// Starts the process and returns once it runs the program (its exec
// succeeded) or has failed to. A failed exec or a working directory that
// cannot be entered is an Os error carrying the system's error; in that case
// nothing keeps running. The wait for the report is bounded (30 seconds);
// past it the process is killed and the start fails with TimedOut.
std::expected<DetachedProcess, SpawnError> spawn_detached(const DetachedRequest& request);

// The user's default environment, without any variable of the caller. On
// POSIX it is made like a login's from the user's passwd entry: HOME, LOGNAME,
// USER, SHELL and the default PATH (the superuser's for uid 0).
std::expected<EnvPairs, OsError> default_user_environment();

// The key by which environment variable names are compared on this
// platform: the name itself on POSIX (names are case-sensitive); on Windows
// the name with ASCII letters upper-cased.
std::string environment_name_key(const std::string& name);

}  // namespace quor::platform
