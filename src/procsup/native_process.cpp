/*
 * Runs one supervised child process. start builds the platform request from a prepared command or
 * from the config, spawns the child, logs its pid and places it in a kill-on-close job. It then
 * starts a detached reader thread per captured pipe and a detached waiter thread, and stores the
 * child in the shared slot. The waiter and kill both record the exit code in the shared
 * CaptureState, which reports the exit event at most once. wait, the line readers and the capture
 * drain all block on that record's condition, and the shared pieces keep the detached threads'
 * state alive after the object is gone.
 */
#include "procsup/native_process.hpp"

#include <mutex>
#include <system_error>
#include <thread>

#include "base/path_text.hpp"
#include "base/env.hpp"
#include "base/text.hpp"
#include "platform/child_process.hpp"
#include "procsup/creation_flags.hpp"
#include "procsup/debug_frames.hpp"

namespace quor::procsup {

namespace {

using Clock = std::chrono::steady_clock;

// The name must be a string literal, joined to the namespace prefix at compile time; the frame is
// popped when the enclosing scope ends.
#define QUOR_FRAME(name) DebugFrameScope debug_frame_scope_("quor::procsup::" name, __FILE__, __LINE__)

// The default time the capture readers get to finish after the child has ended;
// TASKMOTE_KILL_DRAIN_TIMEOUT_MS overrides it.
constexpr std::chrono::milliseconds kDefaultDrain{2000};
// `kill` waits this long for the terminated child to end; ending takes
// milliseconds, the bound only keeps a stuck system from hanging the caller.
constexpr std::chrono::milliseconds kKillWaitBound{30'000};
// `write_stdin` gives up when the child has taken no byte for this long (a
// child that neither reads its input nor ends).
constexpr std::chrono::milliseconds kStdinStallLimit{60'000};
constexpr std::chrono::milliseconds kWaiterPoll{10};
// wait wakes at least this often to recheck the exit code, even when no notification arrives.
constexpr std::chrono::milliseconds kWaitSlice{50};

// Lets kill report a bounded wait that ran out as an I/O error carrying the timed-out code.
OsError timed_out_error() {
    const int code = static_cast<int>(std::errc::timed_out);
    return OsError{code, std::make_error_code(std::errc::timed_out).message()};
}

}  // namespace

namespace detail {

struct ChildRecord {
    ChildRecord(KillOnCloseJob j, platform::ChildProcess c, std::uint32_t p)
        : job(std::move(j)), child(std::move(c)), pid(p) {}
    // Released in reverse order: the child's handles first, then the job,
    // which ends every process still in it.
    KillOnCloseJob job;
    platform::ChildProcess child;
    std::uint32_t pid;
};

// Shared by the process object and its waiter thread; an empty record means start has not
// succeeded.
struct ChildSlot {
    std::mutex mutex;
    std::optional<ChildRecord> record;
};

struct CommandOverride {
    std::mutex mutex;
    std::optional<PreparedCommand> command;
};

// The write end of the child's input; it is empty when input is not piped or has already been
// written.
struct StdinSlot {
    std::mutex mutex;
    std::optional<platform::PipeWriter> writer;
};

}  // namespace detail

// Example: " +1500 " trims to "+1500", the plus is dropped and the drain is 1500 ms; an empty
// value, "1.5", "-3" or a number that overflows 64 bits keeps the 2000 ms default.
MonotonicInstant kill_drain_deadline() {
    std::chrono::milliseconds drain = kDefaultDrain;
    if (auto value = env_text("TASKMOTE_KILL_DRAIN_TIMEOUT_MS")) {
        std::string_view text = trim_ws(*value);
        if (!text.empty() && text.front() == '+') text.remove_prefix(1);
        bool valid = !text.empty();
        std::uint64_t ms = 0;
        for (const char c : text) {
            if (c < '0' || c > '9') {
                valid = false;
                break;
            }
            const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
            // Rejects the value when ms * 10 + digit would exceed UINT64_MAX, before the product
            // is computed.
            if (ms > (UINT64_MAX - digit) / 10) {
                valid = false;
                break;
            }
            ms = ms * 10 + digit;
        }
        if (valid) {
            // Far beyond any real drain; keeps the instant representable.
            constexpr std::uint64_t kCap = 100ULL * 365 * 24 * 3600 * 1000;
            drain = std::chrono::milliseconds(static_cast<std::int64_t>(std::min(ms, kCap)));
        }
    }
    return Clock::now() + drain;
}

std::expected<void, OsError> log_child_pid(std::uint32_t pid) {
    auto path = env_raw("TASKMOTE_CHILD_PID_LOG_PATH");
    // Without the variable nothing is written and the result is success.
    if (!path) return {};
    return platform::append_with_one_write(path_from_bytes(*path), std::to_string(pid) + "\n");
}

platform::ProcessRequest build_process_request(const ProcessConfig& config) {
    platform::ProcessRequest request;
    // A shell command becomes the platform's native shell request. A list gives its first element
    // as the program and the rest as arguments, and an empty list leaves the request's default
    // program.
    if (config.command.kind() == ProcessCommand::Kind::Shell) {
        request = platform::native_shell_request(config.command.text());
    } else {
        const auto& list = config.command.list();
        if (!list.empty()) {
            request.program = list.front();
            for (std::size_t i = 1; i < list.size(); ++i) request.args.push_back(platform::CommandArg{list[i]});
        }
    }
    request.cwd = config.cwd;
    if (config.env) request.env = *config.env;
    return request;
}

namespace {

void record_exit(CaptureState& capture, std::uint32_t pid, std::int32_t code) {
    // The code is stored before the wake, so a woken waiter sees it.
    capture.exit_code.store(code);
    bool expected = false;
    // The compare-exchange lets only the first caller, the waiter thread or kill, report the exit
    // event.
    if (capture.event_sink && capture.exit_reported.compare_exchange_strong(expected, true))
        report_process_exit(*capture.event_sink, pid, code);
    capture.changed.notify_all();
}

// Waits on the child's end without holding the child, checking its status
// at least every 10 ms; once it has ended, records its code and lets the
// capture readers finish until the drain deadline.
void child_waiter_thread(std::shared_ptr<CaptureState> capture, std::shared_ptr<detail::ChildSlot> slot,
                         bool capture_on, std::shared_ptr<CapturePipeSlots> pipes) {
    // The watch is taken on the first pass, under the child lock, because it comes from the stored
    // child.
    platform::ExitWatch watch;
    bool first = true;
    bool news = false;
    for (;;) {
        if (capture->exit_code.load() != kExitCodeUnknown) return;
        {
            auto lock = lock_or_die(slot->mutex, "child mutex poisoned");
            if (!slot->record) return;
            if (first) {
                watch = slot->record->child.exit_watch();
                first = false;
            }
            auto status = slot->record->child.try_wait();
            if (!status) return;
            if (*status) {
                // Rechecked under the child lock, which kill also holds while it records.
                if (capture->exit_code.load() == kExitCodeUnknown) record_exit(*capture, slot->record->pid, **status);
                // The child lock is released before the drain wait, so pid and kill are not held
                // up by it.
                lock.unlock();
                // Readers still running at the drain deadline get their pending reads cancelled.
                if (capture_on && !wait_capture_threads_until(*capture, kill_drain_deadline())) cancel_pipe_io(*pipes);
                return;
            }
        }
        // News that was not the end (a record of another kind, or a channel
        // that stays ready) falls back to the plain 10 ms check.
        if (news) std::this_thread::sleep_for(kWaiterPoll);
        // After news the next pass checks the status at once; only if the child has not ended does
        // it sleep 10 ms before watching again.
        news = watch.wait(kWaiterPoll);
    }
}

}  // namespace

NativeProcess::NativeProcess(ProcessConfig config) : NativeProcess(std::move(config), std::nullopt, std::nullopt, std::nullopt) {}

// Each piece the detached threads use is held by shared_ptr, so the threads keep it alive after
// this object is destroyed.
NativeProcess::NativeProcess(ProcessConfig config, std::optional<ProcessEventSink> sink,
                             std::optional<std::uint64_t> output_limit, std::optional<PreparedCommand> prepared)
    : config_(std::move(config)),
      slot_(std::make_shared<detail::ChildSlot>()),
      capture_(std::make_shared<CaptureState>(config_.capture, output_limit, std::move(sink))),
      pipes_(std::make_shared<CapturePipeSlots>()),
      override_(std::make_shared<detail::CommandOverride>()),
      stdin_(std::make_shared<detail::StdinSlot>()) {
    override_->command = std::move(prepared);
}

// Dropping the writer gives the child the end of its input; the threads keep the other shared
// pieces.
NativeProcess::~NativeProcess() {
    auto lock = lock_or_die(stdin_->mutex, "stdin mutex poisoned");
    stdin_->writer.reset();
}

std::expected<void, ProcessError> NativeProcess::start() const {
    QUOR_FRAME("NativeProcess::start");
    // The child lock is held until the record is stored, so concurrent calls of start, pid and
    // kill wait for this one to finish.
    auto lock = lock_or_die(slot_->mutex, "child mutex poisoned");
    // The record stays after the child exits, so a second start fails even then.
    if (slot_->record) return std::unexpected(ProcessError::of(ProcessErrorKind::AlreadyStarted));

    std::optional<PreparedCommand> prepared;
    {
        auto override_lock = lock_or_die(override_->mutex, "command override mutex poisoned");
        prepared = std::move(override_->command);
        // The prepared command is consumed here: if the start fails later, a retry builds its
        // request from the config.
        override_->command.reset();
    }
    platform::ProcessRequest request = prepared ? std::move(*prepared) : build_process_request(config_);

    const std::uint32_t flags = compute_creation_flags(config_.creation_flags, config_.nice, platform::has_console(),
                                                       config_.new_process_group);
    if (flags != 0) request.creation_flags = flags;
    switch (config_.stdin_mode) {
        case StdinMode::Inherit:
            request.stdin_mode = platform::StdioMode::Inherit;
            break;
        case StdinMode::Piped:
            request.stdin_mode = platform::StdioMode::Pipe;
            break;
        case StdinMode::Null:
            request.stdin_mode = platform::StdioMode::Null;
            break;
    }
    request.stdout_mode = config_.capture ? platform::StdioMode::Pipe : platform::StdioMode::Inherit;
    request.stderr_mode = request.stdout_mode;

    auto child = platform::spawn_process(request);
    if (!child) return std::unexpected(ProcessError::spawn(child.error()));
    const std::uint32_t pid = child->id();

    // A child that cannot be logged or placed in its job is not left running:
    // dropping the unplaced child ends it with everything it started.
    if (auto logged = log_child_pid(pid); !logged) return std::unexpected(ProcessError::spawn(logged.error()));

    // The job gets a sender only when the sink subscribes to descendant events.
    std::optional<ProcessEventSender> job_sender;
    if (capture_->event_sink) {
        report_process_started(*capture_->event_sink, pid);
        if (capture_->event_sink->subscribes(kDescendantEvents)) job_sender.emplace(capture_->event_sink->sender);
    }
    auto job = assign_child_to_windows_kill_on_close_job(*child, std::move(job_sender), pid);
    if (!job) return std::unexpected(ProcessError::spawn(job.error()));

    if (config_.capture) {
        std::optional<platform::PipeReader> readers[2] = {child->take_stdout(), child->take_stderr()};
        {
            // The cancellers go into the slots before any reader runs, so a reader that ends at
            // once clears a filled slot and no stale canceller is stored after it.
            auto pipes_lock = lock_or_die(pipes_->mutex, "capture pipe handles mutex poisoned");
            for (int i = 0; i < 2; ++i)
                if (readers[i]) pipes_->slots[i] = readers[i]->canceller();
        }
        for (std::size_t i = 0; i < 2; ++i) {
            if (!readers[i]) continue;
            // Without separate_stderr both pipes queue on stream 0; the pipe index i still picks
            // the closed flag each reader sets.
            const std::uint8_t stream = (i == 1 && config_.separate_stderr) ? 1 : 0;
            auto finish = [pipes = pipes_, i] { clear_capture_pipe_slot(*pipes, i); };
            // The thread takes ownership of its reader and shares the CaptureState.
            spawn_detached([finish, reader = std::move(*readers[i]), capture = capture_, stream, i]() mutable {
                capture_reader_thread(finish, std::move(reader), capture, stream, i);
            });
        }
    }

    if (auto writer = child->take_stdin()) {
        auto stdin_lock = lock_or_die(stdin_->mutex, "stdin mutex poisoned");
        stdin_->writer = std::move(writer);
    }

    // Stored last: any earlier failure returns with the slot still empty, and the local child and
    // job are dropped.
    slot_->record.emplace(std::move(*job), std::move(*child), pid);
    lock.unlock();

    spawn_detached([capture = capture_, slot = slot_, capture_on = config_.capture, pipes = pipes_] {
        child_waiter_thread(capture, slot, capture_on, pipes);
    });
    return {};
}

// Reads the atomic code without a lock; it is true once the waiter or kill has recorded the code.
bool NativeProcess::has_exited() const { return capture_->exit_code.load() != kExitCodeUnknown; }

std::optional<std::uint32_t> NativeProcess::pid() const {
    auto lock = lock_or_die(slot_->mutex, "child mutex poisoned");
    if (!slot_->record) return std::nullopt;
    return slot_->record->pid;
}

std::expected<void, ProcessError> NativeProcess::kill() const {
    QUOR_FRAME("NativeProcess::kill");
    {
        auto lock = lock_or_die(slot_->mutex, "child mutex poisoned");
        if (!slot_->record) return std::unexpected(ProcessError::of(ProcessErrorKind::NotRunning));
        auto& record = *slot_->record;
        // The child is ended with code 1 and then waited for up to kKillWaitBound, all under the
        // child lock, so the waiter cannot record at the same time.
        if (auto ended = record.child.terminate(1); !ended) return std::unexpected(ProcessError::io(ended.error()));
        auto code = record.child.wait_for(kKillWaitBound);
        if (!code) return std::unexpected(ProcessError::io(code.error()));
        if (!*code) return std::unexpected(ProcessError::io(timed_out_error()));
        if (capture_->exit_code.load() == kExitCodeUnknown) {
            record_exit(*capture_, record.pid, **code);
        } else {
            capture_->changed.notify_all();
        }
    }
    // Pending capture reads are cancelled at once. The wait that follows gives the readers until
    // the drain deadline to mark their streams closed, and its result is ignored.
    cancel_capture_io();
    (void)wait_for_capture_completion_with_deadline(kill_drain_deadline());
    return {};
}

std::expected<std::int32_t, ProcessError> NativeProcess::wait(Timeout timeout) const {
    QUOR_FRAME("NativeProcess::wait");
    bool started;
    {
        auto lock = lock_or_die(slot_->mutex, "child mutex poisoned");
        started = slot_->record.has_value();
    }
    // Lets the readers finish until the drain deadline and cancels the pending reads of those that
    // do not.
    auto drain = [this] {
        if (!wait_for_capture_completion_with_deadline(kill_drain_deadline())) cancel_capture_io();
    };
    std::int64_t code = capture_->exit_code.load();
    // Without a stored child, a recorded code is still returned; otherwise the call fails with
    // NotRunning.
    if (!started) {
        if (code != kExitCodeUnknown) return static_cast<std::int32_t>(code);
        return std::unexpected(ProcessError::of(ProcessErrorKind::NotRunning));
    }
    if (code != kExitCodeUnknown) {
        drain();
        return static_cast<std::int32_t>(code);
    }
    const auto begin = Clock::now();
    // The loop sleeps on `changed` in slices of at most 50 ms. Example: a 120 ms timeout waits 50,
    // 50 and 20 ms before returning TimedOut, and a timed-out wait does not drain.
    auto lock = lock_or_die(capture_->queue_mutex, "queue mutex poisoned");
    for (;;) {
        code = capture_->exit_code.load();
        if (code != kExitCodeUnknown) {
            lock.unlock();
            drain();
            return static_cast<std::int32_t>(code);
        }
        // With no timeout, only the child's exit ends the wait.
        if (!timeout) {
            capture_->changed.wait_for(lock, kWaitSlice);
            continue;
        }
        const auto elapsed = Clock::now() - begin;
        if (elapsed >= *timeout) return std::unexpected(ProcessError::of(ProcessErrorKind::TimedOut));
        const auto remaining = *timeout - elapsed;
        capture_->changed.wait_for(lock, std::min<Clock::duration>(remaining, kWaitSlice));
    }
}

// The child lock is taken only to check that start succeeded; the write itself runs under the
// stdin lock.
std::expected<void, ProcessError> NativeProcess::write_stdin(std::string_view bytes) const {
    {
        auto lock = lock_or_die(slot_->mutex, "child mutex poisoned");
        if (!slot_->record) return std::unexpected(ProcessError::of(ProcessErrorKind::NotRunning));
    }
    auto lock = lock_or_die(stdin_->mutex, "stdin mutex poisoned");
    if (!stdin_->writer) return std::unexpected(ProcessError::of(ProcessErrorKind::StdinUnavailable));
    // On failure the writer is kept; on success it is dropped, so a second call fails with
    // StdinUnavailable.
    if (auto written = stdin_->writer->write_all(bytes, kStdinStallLimit); !written)
        return std::unexpected(ProcessError::io(written.error()));
    stdin_->writer.reset();  // the child sees the end of its input
    return {};
}

std::expected<void, ProcessError> NativeProcess::write_stdin_until(std::string_view bytes,
                                                                   MonotonicInstant deadline) const {
    {
        auto lock = lock_or_die(slot_->mutex, "child mutex poisoned");
        if (!slot_->record) return std::unexpected(ProcessError::of(ProcessErrorKind::NotRunning));
    }
    auto lock = lock_or_die(stdin_->mutex, "stdin mutex poisoned");
    if (!stdin_->writer) return std::unexpected(ProcessError::of(ProcessErrorKind::StdinUnavailable));
    if (auto written = stdin_->writer->write_all_until(bytes, deadline); !written) {
        // A failure at or after the deadline is reported as TimedOut, whatever error the write
        // gave, while an earlier failure keeps its I/O error.
        if (Clock::now() >= deadline) return std::unexpected(ProcessError::of(ProcessErrorKind::TimedOut));
        return std::unexpected(ProcessError::io(written.error()));
    }
    stdin_->writer.reset();  // the child sees the end of its input
    return {};
}

namespace {

// Waits on the capture record's condition until woken or the deadline;
// false when the deadline has passed.
bool wait_for_change(CaptureState& capture, std::unique_lock<std::mutex>& lock,
                     const std::optional<Clock::time_point>& deadline) {
    if (!deadline) {
        capture.changed.wait(lock);
        return true;
    }
    if (Clock::now() >= *deadline) return false;
    return capture.changed.wait_until(lock, *deadline) != std::cv_status::timeout;
}

std::optional<Clock::time_point> deadline_of(const Timeout& timeout) {
    if (!timeout) return std::nullopt;
    // The deadline is fixed once per call, so the loop's repeated waits do not extend it.
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(*timeout);
}

}  // namespace

ReadOutcome NativeProcess::read_stream_line(std::uint8_t stream, Timeout timeout) const {
    const auto deadline = deadline_of(timeout);
    auto lock = lock_or_die(capture_->queue_mutex, "queue mutex poisoned");
    for (;;) {
        // Any stream number other than 1 reads stream 0.
        if (stream == 1) {
            // Without separate_stderr the standard error lines sit in the stream 0 queue, so
            // stream 1 ends at once.
            if (!config_.separate_stderr) return ReadOutcome::eof();
            if (!capture_->stderr_lines.empty()) {
                auto line = std::move(capture_->stderr_lines.front().second);
                capture_->stderr_lines.pop_front();
                return ReadOutcome::of_line(std::move(line), 1);
            }
            if (capture_->stderr_closed) return ReadOutcome::eof();
        } else {
            if (!capture_->stdout_lines.empty()) {
                auto line = std::move(capture_->stdout_lines.front().second);
                capture_->stdout_lines.pop_front();
                return ReadOutcome::of_line(std::move(line), 0);
            }
            // With merged streams, stream 0 ends only when both pipes have closed, because both
            // feed its queue.
            if (config_.separate_stderr ? capture_->stdout_closed
                                        : (capture_->stdout_closed && capture_->stderr_closed))
                return ReadOutcome::eof();
        }
        if (!wait_for_change(*capture_, lock, deadline)) return ReadOutcome::timeout();
    }
}

ReadOutcome NativeProcess::read_combined(Timeout timeout) const {
    QUOR_FRAME("NativeProcess::read_combined");
    const auto deadline = deadline_of(timeout);
    auto lock = lock_or_die(capture_->queue_mutex, "queue mutex poisoned");
    for (;;) {
        auto& out = capture_->stdout_lines;
        auto& err = capture_->stderr_lines;
        if (!out.empty() || !err.empty()) {
            // Example: a stdout front numbered 4 and a stderr front numbered 3 take the stderr
            // line first; the numbers are distinct, so there is no tie.
            const bool take_out = err.empty() || (!out.empty() && out.front().first < err.front().first);
            auto& queue = take_out ? out : err;
            auto line = std::move(queue.front().second);
            queue.pop_front();
            return ReadOutcome::of_line(std::move(line), take_out ? 0 : 1);
        }
        // Both flags are also set when a drain wait passes its deadline, so the end is seen once
        // the queues are empty.
        if (capture_->stdout_closed && capture_->stderr_closed) return ReadOutcome::eof();
        if (!wait_for_change(*capture_, lock, deadline)) return ReadOutcome::timeout();
    }
}

void NativeProcess::cancel_capture_io() const {
    QUOR_FRAME("NativeProcess::cancel_capture_io");
    cancel_pipe_io(*pipes_);
}

bool NativeProcess::wait_for_capture_completion_with_deadline(MonotonicInstant deadline) const {
    QUOR_FRAME("NativeProcess::wait_for_capture_completion_with_deadline");
    if (!config_.capture) return true;
    return wait_capture_threads_until(*capture_, deadline);
}

}  // namespace quor::procsup
