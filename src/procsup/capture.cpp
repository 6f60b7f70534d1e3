/*
 * Collects a child's piped output. A reader thread per pipe reads chunks, charges their bytes to
 * the optional output limit, cuts them into lines and queues each line with an arrival number
 * shared by both streams. All queue state sits in CaptureState under queue_mutex, and each change
 * that can end a wait is announced on `changed`. A reader whose pipe ends clears its cancel slot,
 * closes the pipe and sets its closed flag, which wait_capture_threads_until waits for.
 */
#include "procsup/capture.hpp"

#include <algorithm>
#include <memory>

#include "procsup/debug_frames.hpp"

namespace quor::procsup {

namespace {

constexpr std::size_t kReadBufferSize = 65536;

}  // namespace

// Example with carry "ab" and chunk "c\r\nd\n\nx": the lines are "abc" and "d", the empty line
// between the two LFs is dropped, and carry becomes "x".
std::vector<std::string> split_output_lines(std::string& carry, std::string_view chunk) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t n = chunk.find('\n'); n != std::string_view::npos; n = chunk.find('\n', start)) {
        std::size_t end = n;
        // start < n keeps the look-back inside this chunk, so a CR left at the end of carry by the
        // previous chunk stays in the line.
        if (start < n && chunk[n - 1] == '\r') end = n - 1;
        carry.append(chunk.substr(start, end - start));
        if (!carry.empty()) {
            lines.push_back(std::move(carry));
            carry.clear();
        }
        start = n + 1;
    }
    carry.append(chunk.substr(start));
    return lines;
}

bool append_capture_bytes(CaptureState& state, std::uint8_t stream, std::string_view bytes) {
    if (bytes.empty()) return true;
    auto lock = lock_or_die(state.queue_mutex, "queue mutex poisoned");
    std::size_t keep = bytes.size();
    if (state.output_limit) {
        const std::uint64_t limit = *state.output_limit;
        const std::uint64_t room = state.raw_total >= limit ? 0 : limit - state.raw_total;
        // Example: limit 10, raw_total 8 and a 5-byte chunk give room 2, so two bytes are kept,
        // raw_total becomes 10 and the call returns false; each later chunk keeps 0 bytes.
        keep = static_cast<std::size_t>(std::min<std::uint64_t>(room, bytes.size()));
        (stream != 0 ? state.raw_stderr : state.raw_stdout).append(bytes.substr(0, keep));
    }
    state.raw_total += keep;
    if (keep < bytes.size()) {
        state.limit_exceeded.store(true);
        return false;
    }
    return true;
}

void push_captured_lines(CaptureState& state, std::uint8_t stream, std::vector<std::string> lines) {
    if (lines.empty() || state.limit_exceeded.load()) return;
    {
        auto lock = lock_or_die(state.queue_mutex, "queue mutex poisoned");
        // Checked again under the lock, because append_capture_bytes sets the flag while holding
        // this mutex, so no line is queued after the cut is recorded.
        if (state.limit_exceeded.load()) return;
        auto& queue = stream == 0 ? state.stdout_lines : state.stderr_lines;
        // The shared counter gives each line of both streams a distinct, increasing number, which
        // read_combined uses to restore arrival order.
        for (auto& line : lines) queue.emplace_back(state.next_line_number++, std::move(line));
    }
    state.changed.notify_all();
}

bool wait_capture_threads_until(CaptureState& state, MonotonicInstant deadline) {
    auto lock = lock_or_die(state.queue_mutex, "queue mutex poisoned");
    for (;;) {
        if (state.stdout_closed && state.stderr_closed) return true;
        if (std::chrono::steady_clock::now() >= deadline ||
            (state.changed.wait_until(lock, deadline) == std::cv_status::timeout &&
             !(state.stdout_closed && state.stderr_closed))) {
            state.stdout_closed = true;
            state.stderr_closed = true;
            lock.unlock();
            state.changed.notify_all();
            return false;
        }
    }
}

void cancel_pipe_io(CapturePipeSlots& pipes) {
    auto lock = lock_or_die(pipes.mutex, "capture pipe handles mutex poisoned");
    for (auto& slot : pipes.slots)
        if (slot) slot->cancel();
}

void clear_capture_pipe_slot(CapturePipeSlots& pipes, std::size_t index) {
    auto lock = lock_or_die(pipes.mutex, "capture pipe handles mutex poisoned");
    pipes.slots[index].reset();
}

void capture_reader_thread(const std::function<void()>& finish, platform::PipeReader pipe,
                           const std::shared_ptr<CaptureState>& state, std::uint8_t stream, std::size_t pipe_index) {
    auto buffer = std::make_unique<char[]>(kReadBufferSize);
    std::string carry;
    for (;;) {
        auto got = pipe.read(std::span<char>(buffer.get(), kReadBufferSize));
        if (!got || *got == 0) break;  // end of stream, a failure or a cancellation
        const std::string_view chunk(buffer.get(), *got);
        if (append_capture_bytes(*state, stream, chunk)) {
            push_captured_lines(*state, stream, split_output_lines(carry, chunk));
        } else {
            // After a cut the loop keeps reading to the pipe's end while keeping no bytes, and the
            // partial line is dropped.
            carry.clear();
        }
    }
    if (!carry.empty() && !state->limit_exceeded.load()) {
        std::vector<std::string> last;
        last.push_back(std::move(carry));
        push_captured_lines(*state, stream, std::move(last));
    }
    // The slot is emptied before the pipe is closed, so cancel_pipe_io cannot use this pipe's
    // canceller after the close.
    finish();
    pipe.close();
    {
        // The closed flag follows the pipe index, not the stream: with merged streams both pipes
        // queue on stream 0, but each sets its own flag.
        auto lock = lock_or_die(state->queue_mutex, "queue mutex poisoned");
        (pipe_index == 0 ? state->stdout_closed : state->stderr_closed) = true;
    }
    state->changed.notify_all();
}

}  // namespace quor::procsup
