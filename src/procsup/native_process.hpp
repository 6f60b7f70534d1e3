#pragma once
// A supervised child process: started in its own kill-on-close job, its
// standard output and standard error optionally captured as lines, its
// standard input fed once, waited for with a time-out and killed on request.
// Every operation may be called from any thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/os_error.hpp"
#include "platform/process_request.hpp"
#include "procsup/capture.hpp"
#include "procsup/process_error.hpp"
#include "procsup/process_events.hpp"

namespace quor::procsup {

enum class StdinMode : std::uint8_t { Inherit = 0, Piped = 1, Null = 2 };

// What to run: a command text through the command interpreter, or a program
// with its arguments (the list must not be empty).
class ProcessCommand {
   public:
    enum class Kind : std::uint8_t { Shell, Argv };

    static ProcessCommand shell(std::string text) { return ProcessCommand(Kind::Shell, {std::move(text)}); }
    static ProcessCommand argv(std::vector<std::string> list) { return ProcessCommand(Kind::Argv, std::move(list)); }

    Kind kind() const { return kind_; }
    // The command text of a Shell command.
    const std::string& text() const { return parts_.front(); }
    // The program and arguments of an Argv command.
    const std::vector<std::string>& list() const { return parts_; }

   private:
    ProcessCommand(Kind kind, std::vector<std::string> parts) : kind_(kind), parts_(std::move(parts)) {}
    Kind kind_;
    std::vector<std::string> parts_;
};

struct ProcessConfig {
    ProcessCommand command = ProcessCommand::argv({});
    std::optional<std::filesystem::path> cwd;
    // When present, the child's whole environment, set in order.
    std::optional<std::vector<std::pair<std::string, std::string>>> env;
    std::optional<std::uint32_t> creation_flags;
    std::optional<std::int32_t> nice;
    bool capture = false;
    bool separate_stderr = false;
    bool new_process_group = false;
    StdinMode stdin_mode = StdinMode::Inherit;
};

// A process-creation request prepared by the caller, taken by `start`
// unchanged in place of one built from the configuration.
using PreparedCommand = platform::ProcessRequest;

struct ReadOutcome {
    enum class Kind : std::uint8_t { Line, Timeout, Eof };
    Kind kind = Kind::Eof;
    std::string line;         // Line: the bytes, without the line end
    std::uint8_t stream = 0;  // Line: 0 standard output, 1 standard error

    static ReadOutcome of_line(std::string bytes, std::uint8_t stream) {
        return ReadOutcome{Kind::Line, std::move(bytes), stream};
    }
    static ReadOutcome timeout() { return ReadOutcome{Kind::Timeout, {}, 0}; }
    static ReadOutcome eof() { return ReadOutcome{Kind::Eof, {}, 0}; }
};

using Timeout = std::optional<std::chrono::nanoseconds>;

namespace detail {
struct ChildSlot;
struct CommandOverride;
struct StdinSlot;
}  // namespace detail

class NativeProcess {
   public:
    explicit NativeProcess(ProcessConfig config);
    NativeProcess(ProcessConfig config, std::optional<ProcessEventSink> sink, std::optional<std::uint64_t> output_limit,
                  std::optional<PreparedCommand> prepared);
    // Never kills the child: closes its standard input and lets go of the
    // shared records. The job ends the child's remaining processes once the
    // child has ended and the last holder has let go, or when the program
    // ends.
    ~NativeProcess();
    NativeProcess(const NativeProcess&) = delete;
    NativeProcess& operator=(const NativeProcess&) = delete;

    // The named forms of the two constructors.
    static NativeProcess new_(ProcessConfig config) { return NativeProcess(std::move(config)); }
    static NativeProcess new_with_options(ProcessConfig config, std::optional<ProcessEventSink> sink,
                                          std::optional<std::uint64_t> output_limit,
                                          std::optional<PreparedCommand> prepared) {
        return NativeProcess(std::move(config), std::move(sink), output_limit, std::move(prepared));
    }

    std::expected<void, ProcessError> start() const;
    bool has_exited() const;
    std::expected<void, ProcessError> kill() const;
    std::expected<std::int32_t, ProcessError> wait(Timeout timeout) const;

    std::expected<void, ProcessError> write_stdin(std::string_view bytes) const;
    // Like `write_stdin`, but gives up with TimedOut once `deadline` passes
    // before every byte is written; the input then stays open until the
    // process is released.
    std::expected<void, ProcessError> write_stdin_until(std::string_view bytes, MonotonicInstant deadline) const;
    ReadOutcome read_stream_line(std::uint8_t stream, Timeout timeout) const;
    ReadOutcome read_combined(Timeout timeout) const;
    void cancel_capture_io() const;
    bool wait_for_capture_completion_with_deadline(MonotonicInstant deadline) const;

    // The child's process id once started.
    std::optional<std::uint32_t> pid() const;
    // The captured state, for inspection.
    const CaptureState& capture_state() const { return *capture_; }

   private:
    ProcessConfig config_;
    std::shared_ptr<detail::ChildSlot> slot_;
    std::shared_ptr<CaptureState> capture_;
    std::shared_ptr<CapturePipeSlots> pipes_;
    std::shared_ptr<detail::CommandOverride> override_;
    std::shared_ptr<detail::StdinSlot> stdin_;
};

// The instant until which capture readers may still finish after the child
// ended: now plus TASKMOTE_KILL_DRAIN_TIMEOUT_MS (trimmed decimal
// milliseconds, 0 allowed), 2,000 ms when it is absent or malformed.
MonotonicInstant kill_drain_deadline();

// Appends the pid and a line feed to TASKMOTE_CHILD_PID_LOG_PATH when that
// variable is set (also when empty); nothing otherwise.
std::expected<void, OsError> log_child_pid(std::uint32_t pid);

// The request `start` builds from a configuration on this platform (before
// flags and standard streams are applied).
platform::ProcessRequest build_process_request(const ProcessConfig& config);

}  // namespace quor::procsup
