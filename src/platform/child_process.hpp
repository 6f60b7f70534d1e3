#pragma once
// Child processes under supervision: creation with piped standard streams,
// status, termination, and the kill-on-close job every supervised child
// lives in.
//
// The interface follows what both back ends can do. On Windows a child is a
// process handle, its pipes are anonymous pipes and its job is a job object
// with the kill-on-close limit. On POSIX each child is started by a small
// keeper process of its own (see child_process_posix.cpp): the keeper is a
// child subreaper, starts the child in a new process group, reports the
// child's exit, and when the job is released (or the owning program ends in
// any way) kills the child's group and every descendant that was re-parented
// to it, also those that left the group or the session.
//
// Every descriptor the program opens here is close-on-exec; a child gets its
// three standard streams and nothing else.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/os_error.hpp"
#include "platform/process_request.hpp"

namespace quor::platform {

// An open descriptor (POSIX) or handle (Windows) as a number; -1 for none.
using RawHandle = std::intptr_t;
inline constexpr RawHandle kNoHandle = -1;

namespace detail {
struct CancelState;
struct JobLink;
struct ChildState;
}  // namespace detail

// Cancels the reads of one pipe from any thread. Copies share the
// cancellation. A cancelled pipe fails every read that is pending or comes
// later; cancelling after the pipe was closed does nothing.
class PipeReadCanceller {
   public:
    PipeReadCanceller() = default;
    void cancel() const;

   private:
    friend class PipeReader;
    explicit PipeReadCanceller(std::shared_ptr<detail::CancelState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::CancelState> state_;
};

class PipeWriter;
class ChildProcess;

// The read end of a pipe.
class PipeReader {
   public:
    PipeReader() = default;
    PipeReader(PipeReader&& other) noexcept;
    PipeReader& operator=(PipeReader&& other) noexcept;
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;
    ~PipeReader();

    // Blocks until bytes arrive; 0 at end of stream. A cancelled read fails
    // with the platform's "operation cancelled" error.
    std::expected<std::size_t, OsError> read(std::span<char> buffer);
    PipeReadCanceller canceller() const;
    void close();
    bool is_open() const { return fd_ != kNoHandle; }

   private:
    friend std::expected<std::pair<PipeReader, PipeWriter>, OsError> create_pipe();
    friend std::expected<ChildProcess, OsError> spawn_process(const ProcessRequest& request);
    PipeReader(RawHandle fd, std::shared_ptr<detail::CancelState> cancel) : fd_(fd), cancel_(std::move(cancel)) {}
    RawHandle fd_ = kNoHandle;
    std::shared_ptr<detail::CancelState> cancel_;
};

// The write end of a pipe.
class PipeWriter {
   public:
    PipeWriter() = default;
    explicit PipeWriter(RawHandle fd) : fd_(fd) {}
    PipeWriter(PipeWriter&& other) noexcept;
    PipeWriter& operator=(PipeWriter&& other) noexcept;
    PipeWriter(const PipeWriter&) = delete;
    PipeWriter& operator=(const PipeWriter&) = delete;
    ~PipeWriter();

    // Writes every byte. Fails with the system's error (a broken pipe when
    // the reader is gone), or with a time-out when no byte could be written
    // for `stall_limit`.
    std::expected<void, OsError> write_all(std::string_view bytes, std::chrono::milliseconds stall_limit);
    // Writes every byte before `deadline`. Fails with the system's error, or
    // with a time-out when the deadline passes first.
    std::expected<void, OsError> write_all_until(std::string_view bytes, std::chrono::steady_clock::time_point deadline);
    void close();
    bool is_open() const { return fd_ != kNoHandle; }

   private:
    RawHandle fd_ = kNoHandle;
};

// A kill-on-close job. Releasing it (destruction) ends every process still
// in it: the child, if it still runs, and all its remaining descendants.
class KillOnCloseJob {
   public:
    KillOnCloseJob() = default;
    KillOnCloseJob(KillOnCloseJob&&) noexcept = default;
    KillOnCloseJob& operator=(KillOnCloseJob&&) noexcept = default;
    ~KillOnCloseJob() = default;

    bool is_open() const { return link_ != nullptr; }
    void release() { link_.reset(); }

   private:
    friend std::expected<KillOnCloseJob, OsError> place_in_kill_on_close_job(ChildProcess& child);
    friend class JobEventPort;
    std::shared_ptr<detail::JobLink> link_;
};

// Notifications about the processes of a job: a process joined it, a process
// of it ended, no process of it is left. Numbers as Windows reports them.
enum class JobMessage : std::uint32_t { ActiveProcessZero = 4, NewProcess = 6, ExitProcess = 7, AbnormalExitProcess = 8 };

struct JobNotification {
    JobMessage message;
    std::uint32_t pid;
};

// A port that delivers a job's notifications to one reader. `next` blocks
// until a notification comes; none once the port can deliver no more (the
// job was released or the port closed).
class JobEventPort {
   public:
    JobEventPort() = default;
    explicit JobEventPort(const KillOnCloseJob& job);
    // Copies share the port: closing one closes them all.

    std::optional<JobNotification> next();
    void close();
    bool is_open() const { return state_ != nullptr; }

   private:
    struct State;
    std::shared_ptr<State> state_;
};

// A handle that becomes ready when a child has news of its end, to wait on
// without holding the child itself: on POSIX a duplicate of the child's
// status channel, on Windows the process handle. Safe to use from another
// thread than the child's owner.
class ExitWatch {
   public:
    ExitWatch() = default;
    ExitWatch(ExitWatch&&) noexcept;
    ExitWatch& operator=(ExitWatch&&) noexcept;
    ExitWatch(const ExitWatch&) = delete;
    ExitWatch& operator=(const ExitWatch&) = delete;
    ~ExitWatch();

    // Waits up to `bound` for the child's end to be known; true when it may
    // be (the owner's `try_wait` then tells), false when the bound passed.
    // A watch that could not be made waits out its bound.
    bool wait(std::chrono::milliseconds bound) const;

   private:
    friend class ChildProcess;
    explicit ExitWatch(int descriptor) : descriptor_(descriptor) {}
    int descriptor_ = -1;
};

// A started child process. Not safe for concurrent use: callers serialise
// access (the supervisor holds its child lock).
class ChildProcess {
   public:
    ChildProcess(ChildProcess&&) noexcept;
    ChildProcess& operator=(ChildProcess&&) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // A child that was never placed in its job is killed here together with
    // everything it started: it never runs on unsupervised.
    ~ChildProcess();

    std::uint32_t id() const;

    // The caller's ends of the pipes the request asked for (each once).
    std::optional<PipeWriter> take_stdin();
    std::optional<PipeReader> take_stdout();
    std::optional<PipeReader> take_stderr();

    // The exit code once the child has ended, without blocking. A child
    // ended by `terminate` reports the code given there; a child ended by a
    // signal otherwise reports 128 plus the signal number.
    std::expected<std::optional<std::int32_t>, OsError> try_wait();
    // Ends the child alone (not its descendants) with `exit_code`. Succeeds
    // also when the child has already ended.
    std::expected<void, OsError> terminate(std::int32_t exit_code);
    // Waits up to `bound` for the child to end; none when it still runs.
    std::expected<std::optional<std::int32_t>, OsError> wait_for(std::chrono::milliseconds bound);
    // A watch on this child's end for a waiter that does not hold the child.
    ExitWatch exit_watch() const;

   private:
    friend std::expected<ChildProcess, OsError> spawn_process(const ProcessRequest& request);
    friend std::expected<KillOnCloseJob, OsError> place_in_kill_on_close_job(ChildProcess& child);
    explicit ChildProcess(std::unique_ptr<detail::ChildState> state);
    std::unique_ptr<detail::ChildState> state_;
};

// A new pipe, both ends close-on-exec (not inheritable).
std::expected<std::pair<PipeReader, PipeWriter>, OsError> create_pipe();

// Creates the child. The request's program is looked up on the search path
// (the request's own PATH when it replaces the environment) unless it holds
// a path separator. Errors carry the system's error (2 for a program or
// directory that does not exist).
std::expected<ChildProcess, OsError> spawn_process(const ProcessRequest& request);

// Places the child in its own kill-on-close job. From then on the job, not
// the child object, decides when the child's remaining processes end.
std::expected<KillOnCloseJob, OsError> place_in_kill_on_close_job(ChildProcess& child);

// The request that runs a command text through this platform's command
// interpreter (POSIX: /bin/sh -c '<text>'; Windows: cmd /D /S /C "<text>").
ProcessRequest native_shell_request(std::string_view text);

// True when the program has a console (a controlling terminal on POSIX;
// on Windows, GetConsoleCP is not 0).
bool has_console();

// The calling thread's name, when it has one; naming the calling thread.
std::optional<std::string> current_thread_name();
void set_current_thread_name(const std::string& name);

// Opens the file for appending (creating it when missing), writes the bytes
// with one write and closes it.
std::expected<void, OsError> append_with_one_write(const std::filesystem::path& path, std::string_view bytes);

}  // namespace quor::platform
