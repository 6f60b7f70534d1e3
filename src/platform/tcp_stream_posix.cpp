/*
 * Implements TcpStream on POSIX over a non-blocking socket. Each call first tries the operation
 * directly. Only when the kernel answers EINPROGRESS, EAGAIN or EWOULDBLOCK does it wait in
 * wait_ready, which polls until the socket is ready and fails with ETIMEDOUT once the deadline is
 * reached. The object owns the descriptor: moves hand it over and the destructor closes it.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/tcp_stream.hpp"
#include "platform/unique_fd_posix.hpp"

namespace quor::platform {

namespace {

// Reads errno, so it must run straight after the failing call, before anything else can change
// errno.
OsError last_error() { return os_error_from_code(errno); }

// Waits until the socket is ready for `events` or the deadline passes.
std::expected<void, OsError> wait_ready(int fd, short events, TcpStream::Deadline deadline) {
    for (;;) {
        // duration_cast truncates, so less than 1 ms left counts as 0 and fails with ETIMEDOUT.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::unexpected(os_error_from_code(ETIMEDOUT));
        struct pollfd pfd {
            fd, events, 0
        };
        // The +1 makes up for the truncation: with 4.3 ms left, poll waits 5 ms rather than waking
        // just before the deadline. Each poll is capped at 60 s and the loop then recomputes what
        // is left.
        const int r = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left.count() + 1, 60'000)));
        // Any ready state returns, POLLERR and POLLHUP included; the retried send, recv or the
        // SO_ERROR read then reports the actual error.
        if (r > 0) return {};
        // A poll timeout or EINTR loops round, and the time check above ends the wait with
        // ETIMEDOUT.
        if (r < 0 && errno != EINTR) return std::unexpected(last_error());
    }
}

}  // namespace

std::expected<TcpStream, OsError> TcpStream::connect_loopback(std::uint16_t port, Deadline deadline) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::unexpected(last_error());
    // Wrapped at once, so every early return below closes the socket through the destructor.
    TcpStream stream(fd);
    struct sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A non-blocking connect usually fails with EINPROGRESS. Writability then only means the
    // attempt finished, and SO_ERROR tells whether it succeeded, e.g. ECONNREFUSED when nothing
    // listens on the port.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS) return std::unexpected(last_error());
        if (auto ready = wait_ready(fd, POLLOUT, deadline); !ready) return std::unexpected(ready.error());
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return std::unexpected(last_error());
        if (error != 0) return std::unexpected(os_error_from_code(error));
    }
    return stream;
}

TcpStream::TcpStream(TcpStream&& other) noexcept : descriptor_(take_fd(other.descriptor_)) {}

TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
    move_fd(descriptor_, other.descriptor_);
    return *this;
}

TcpStream::~TcpStream() { close(); }

void TcpStream::close() { close_fd(descriptor_); }

std::expected<void, OsError> TcpStream::write_all(std::string_view bytes, Deadline deadline) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE.
        const ssize_t n = ::send(descriptor_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (auto ready = wait_ready(descriptor_, POLLOUT, deadline); !ready) return ready;
            continue;
        }
        return std::unexpected(last_error());
    }
    return {};
}

std::expected<std::size_t, OsError> TcpStream::read_some(std::span<char> buffer, Deadline deadline) {
    for (;;) {
        const ssize_t n = ::recv(descriptor_, buffer.data(), buffer.size(), 0);
        // recv returns 0 both at the end of the stream and for an empty buffer; either way it is
        // passed on as 0.
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(last_error());
        if (auto ready = wait_ready(descriptor_, POLLIN, deadline); !ready) return std::unexpected(ready.error());
    }
}

}  // namespace quor::platform
