#pragma once
// Output capture of a supervised child: the shared capture record, the
// reader threads that cut the child's pipes into lines, and the waits and
// cancellations built on them.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/child_process.hpp"
#include "procsup/process_events.hpp"

namespace quor::procsup {

using MonotonicInstant = std::chrono::steady_clock::time_point;

inline constexpr std::int64_t kExitCodeUnknown = std::numeric_limits<std::int64_t>::min();

// Shared by a supervised process, its capture readers and its waiter.
struct CaptureState {
    CaptureState(bool capture, std::optional<std::uint64_t> limit, std::optional<ProcessEventSink> sink)
        : output_limit(limit), event_sink(std::move(sink)), stdout_closed(!capture), stderr_closed(!capture) {}

    const std::optional<std::uint64_t> output_limit;
    const std::optional<ProcessEventSink> event_sink;

    // Guarded by `queue_mutex`; every change that can end a wait is announced
    // on `changed`.
    std::mutex queue_mutex;
    std::condition_variable changed;
    // The queued lines of stream 0 and stream 1, each with its arrival
    // number. The combined view is the merge of the two by arrival number, so
    // each line is stored once and leaves both views when it is taken through
    // either: a caller that reads only one view does not make the other grow.
    std::deque<std::pair<std::uint64_t, std::string>> stdout_lines;
    std::deque<std::pair<std::uint64_t, std::string>> stderr_lines;
    std::uint64_t next_line_number = 0;
    // Every kept byte per stream. Kept only under an output limit: nothing
    // else reads them, and without a limit a flooding child would make them
    // grow without bound.
    std::string raw_stdout;
    std::string raw_stderr;
    std::uint64_t raw_total = 0;
    bool stdout_closed;
    bool stderr_closed;

    // The child's exit code, or kExitCodeUnknown. Written under the child
    // lock, read without a lock.
    std::atomic<std::int64_t> exit_code{kExitCodeUnknown};
    std::atomic<bool> limit_exceeded{false};
    std::atomic<bool> exit_reported{false};
};

// The read ends of the capture pipes while their readers run: slot 0 standard
// output, slot 1 standard error. The slots hold what is needed to cancel the
// pending reads.
struct CapturePipeSlots {
    std::mutex mutex;
    std::optional<platform::PipeReadCanceller> slots[2];
};

// Splits a chunk into finished lines: LF ends a line, a CR directly before
// its LF in the same chunk is dropped, empty lines are dropped, the bytes
// after the last LF stay in `carry`.
std::vector<std::string> split_output_lines(std::string& carry, std::string_view chunk);

// Keeps the chunk's bytes in the raw buffer of `stream` as far as the output
// limit allows; true when all were kept. Sets `limit_exceeded` when bytes
// were cut.
bool append_capture_bytes(CaptureState& state, std::uint8_t stream, std::string_view bytes);

// Queues lines of `stream` (unless the limit was exceeded) and wakes waiters.
void push_captured_lines(CaptureState& state, std::uint8_t stream, std::vector<std::string> lines);

// Waits until both streams are closed (true) or the deadline passes (false);
// at the deadline both closed flags are set so that readers of the queues see
// the end once the queued lines are taken.
bool wait_capture_threads_until(CaptureState& state, MonotonicInstant deadline);

// Cancels the pending reads of the pipes still in the slots.
void cancel_pipe_io(CapturePipeSlots& pipes);

// Empties one slot.
void clear_capture_pipe_slot(CapturePipeSlots& pipes, std::size_t index);

// The body of a reader thread: reads the pipe to its end, queues its lines,
// then empties its slot (`finish`), closes the pipe and sets its closed flag.
// `pipe_index` 0 is standard output, 1 standard error; `stream` is the stream
// number its lines get.
void capture_reader_thread(const std::function<void()>& finish, platform::PipeReader pipe,
                           const std::shared_ptr<CaptureState>& state, std::uint8_t stream, std::size_t pipe_index);

}  // namespace quor::procsup
