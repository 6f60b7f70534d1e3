// Pipes on POSIX: the program's ends of a child's standard streams and the
// pipes of create_pipe. A read waits on the pipe and on an event descriptor
// at once, so that another thread can cancel it.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <mutex>

#include "platform/child_process.hpp"
#include "platform/child_process_posix.hpp"

namespace quor::platform {

namespace {

using Clock = std::chrono::steady_clock;

OsError last_error() { return os_error_from_code(errno); }

}  // namespace

// Ignores SIGPIPE for the whole process, once. A write to a pipe whose reader is gone then fails
// with EPIPE instead of ending the process, and both write paths call this before writing.
void ignore_broken_pipes_once() {
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

std::expected<void, OsError> make_pipe(int ends[2]) {
    // O_CLOEXEC is set when the pipe is created, so neither end is inherited by a program that
    // another thread starts with exec meanwhile.
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(last_error());
    return {};
}

std::expected<std::shared_ptr<detail::CancelState>, OsError> make_cancel_state() {
    auto state = std::make_shared<detail::CancelState>();
    // The event is a non-blocking counter that cancel adds to. Nothing in this file reads it back,
    // so once a state is cancelled, every later read through it fails.
    state->event.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!state->event.is_open()) return std::unexpected(last_error());
    return state;
}

void PipeReadCanceller::cancel() const {
    // A reader made without a cancel state has nothing to signal, so cancel does nothing for it.
    if (!state_) return;
    const std::uint64_t one = 1;
    // An eventfd write must be exactly eight bytes. Its result is ignored.
    [[maybe_unused]] const ssize_t n = ::write(state_->event.get(), &one, sizeof one);
}

PipeReader::PipeReader(PipeReader&& other) noexcept : fd_(take_fd(other.fd_)), cancel_(std::move(other.cancel_)) {}

PipeReader& PipeReader::operator=(PipeReader&& other) noexcept {
    if (this != &other) {
        move_fd(fd_, other.fd_);
        cancel_ = std::move(other.cancel_);
    }
    return *this;
}

PipeReader::~PipeReader() { close(); }

void PipeReader::close() { close_fd(fd_); }

PipeReadCanceller PipeReader::canceller() const { return PipeReadCanceller(cancel_); }

std::expected<std::size_t, OsError> PipeReader::read(std::span<char> buffer) {
    if (fd_ < 0) return std::unexpected(os_error_from_code(EBADF));
    for (;;) {
        // Waits on the pipe and the cancel event together, with no timeout. Without a cancel state
        // the second entry is -1, which poll skips.
        struct pollfd fds[2] = {{fd_, POLLIN, 0}, {cancel_ ? cancel_->event.get() : -1, POLLIN, 0}};
        const int r = ::poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        // Cancellation wins over ready data: when both are ready, the read fails with ECANCELED.
        if (fds[1].revents) return std::unexpected(os_error_from_code(ECANCELED));
        if (fds[0].revents == 0) continue;
        // A closed write end also wakes poll, and read then returns 0, which reaches the caller as
        // end of data.
        const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        // EAGAIN means the readiness did not hold, so the reader waits again.
        if (errno == EINTR || errno == EAGAIN) continue;
        return std::unexpected(last_error());
    }
}

PipeWriter::PipeWriter(PipeWriter&& other) noexcept : fd_(take_fd(other.fd_)) {}

PipeWriter& PipeWriter::operator=(PipeWriter&& other) noexcept {
    move_fd(fd_, other.fd_);
    return *this;
}

PipeWriter::~PipeWriter() { close(); }

void PipeWriter::close() { close_fd(fd_); }

// The stall limit bounds time without progress, not the whole write. Each partial write restarts
// the deadline, so a slow reader that keeps taking bytes never causes a timeout.
std::expected<void, OsError> PipeWriter::write_all(std::string_view bytes, std::chrono::milliseconds stall_limit) {
    if (fd_ < 0) return std::unexpected(os_error_from_code(EBADF));
    ignore_broken_pipes_once();
    auto stall_deadline = Clock::now() + stall_limit;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            stall_deadline = Clock::now() + stall_limit;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes, or EAGAIN, means the non-blocking pipe is full and the writer waits.
        // Any other error, EPIPE among them, ends the write.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(last_error());
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(stall_deadline - Clock::now());
        if (left.count() <= 0) return std::unexpected(os_error_from_code(ETIMEDOUT));
        struct pollfd pfd{fd_, POLLOUT, 0};
        // The extra millisecond makes up for the truncation of duration_cast: with 2.4 ms left the
        // wait is 3 ms, not 2. The wait is capped at INT_MAX, the largest value poll takes.
        const int r = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left.count() + 1, INT_MAX)));
        // A poll that times out or is interrupted just loops, so the next write is tried and the
        // deadline checked again.
        if (r < 0 && errno != EINTR) return std::unexpected(last_error());
    }
    return {};
}

// Unlike write_all, this deadline is fixed for the whole write, however many bytes get through.
std::expected<void, OsError> PipeWriter::write_all_until(std::string_view bytes, Clock::time_point deadline) {
    if (fd_ < 0) return std::unexpected(os_error_from_code(EBADF));
    ignore_broken_pipes_once();
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(last_error());
        // ceil rounds the time left up: with 0.3 ms left the wait is 1 ms rather than an immediate
        // timeout.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::unexpected(os_error_from_code(ETIMEDOUT));
        struct pollfd pfd{fd_, POLLOUT, 0};
        const int r = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
        if (r < 0 && errno != EINTR) return std::unexpected(last_error());
    }
    return {};
}

std::expected<std::pair<PipeReader, PipeWriter>, OsError> create_pipe() {
    int ends[2];
    if (auto made = make_pipe(ends); !made) return std::unexpected(made.error());
    // From here on the wrappers own the ends, so a failure below closes both.
    UniqueFd read_end(ends[0]), write_end(ends[1]);
    auto cancel = make_cancel_state();
    if (!cancel) return std::unexpected(cancel.error());
    ::fcntl(write_end.get(), F_SETFL, ::fcntl(write_end.get(), F_GETFL) | O_NONBLOCK);
    return std::pair<PipeReader, PipeWriter>(PipeReader(read_end.release(), std::move(*cancel)),
                                             PipeWriter(write_end.release()));
}

}  // namespace quor::platform
