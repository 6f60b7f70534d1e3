// The fakes' connections on POSIX: BSD sockets, loopback TCP and Unix-domain
// stream sockets, waited for with poll.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "helpers/fake_io.hpp"

namespace quor::fake_io {

namespace {

int fd_of(Conn c) { return static_cast<int>(c); }

// Waits until the descriptor is ready for `events`; false when `until`
// passed first or the wait failed.
bool wait_for(int fd, short events, Clock::time_point until) {
    // Time left is recomputed on each pass, so a poll cut short by a signal (EINTR) resumes with
    // what remains rather than a fresh wait; duration_cast truncates, so 0.9 ms left counts as 0
    // and ends the wait.
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return false;
        pollfd entry{fd, events, 0};
        // Any returned event counts as ready, POLLHUP and POLLERR included, so the caller's next
        // recv or accept reports the end or error; a timeout (0) loops back to the check above.
        const int ready = ::poll(&entry, 1, static_cast<int>(left));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

// `flags` is added to SOCK_CLOEXEC: endpoint connections pass SOCK_NONBLOCK so their reads and
// writes wait through poll, while TCP connections stay blocking because tcp_read_byte waits
// without bound.
Conn accept_within(int listener, Clock::time_point until, int flags) {
    if (!wait_for(listener, POLLIN, until)) return kNone;
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | flags);
    return fd < 0 ? kNone : fd;
}

// The one local endpoint of the program, shared by endpoint_listen, endpoint_release_busy and
// endpoint_accept; -1 until a listen succeeds.
int endpoint_listener = -1;
int endpoint_filler = -1;

}  // namespace

// With SIGPIPE ignored, a write to a closed peer fails with EPIPE instead of ending the fake.
void start_up() { std::signal(SIGPIPE, SIG_IGN); }

std::uint32_t own_pid() { return static_cast<std::uint32_t>(::getpid()); }

Conn tcp_listen(unsigned& port) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The zeroed address leaves port 0, so bind takes a free port, which getsockname then reads
    // back.
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 16) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("fake: listen");
        return kNone;
    }
    port = ntohs(address.sin_port);
    return listener;
}

Conn tcp_accept(Conn listener, Clock::time_point until) { return accept_within(fd_of(listener), until, 0); }

// recv gives 0 at the end of the stream and -1 on error; both read as false.
bool tcp_read_byte(Conn c, char& out) { return ::recv(fd_of(c), &out, 1, 0) == 1; }

bool tcp_send(Conn c, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL also keeps this call from raising SIGPIPE; a short send loops on with the
        // rest.
        const ssize_t n = ::send(fd_of(c), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void tcp_close(Conn c) { ::close(fd_of(c)); }

bool endpoint_listen(const std::string& dir, const std::string& pipe_text, bool busy, const std::string& as_uid) {
    // With no backslash, rfind gives npos and npos + 1 wraps to 0, so the whole text is used;
    // "\\.\pipe\quor-7" becomes "<dir>/quor-7".
    const std::string path = dir + "/" + pipe_text.substr(pipe_text.rfind('\\') + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zeroed sun_path keeps its last byte as the terminator, which is why the path must be
    // shorter than the field.
    if (fd < 0 || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("fake: bind");
        return false;
    }
    if (!as_uid.empty()) {
        // The peer's credentials are taken when the socket starts listening.
        const auto uid = static_cast<uid_t>(std::stoul(as_uid));
        // The group is set first: once the user id is dropped, the group can no longer be changed.
        if (::setgid(uid) != 0 || ::setuid(uid) != 0) return false;
    }
    // A busy endpoint: the one place in the backlog is taken by a connection
    // of our own.
    if (::listen(fd, busy ? 0 : 16) != 0) return false;
    endpoint_listener = fd;
    if (busy) {
        endpoint_filler = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(endpoint_filler, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
    }
    return true;
}

void endpoint_release_busy() {
    const int taken = ::accept4(endpoint_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (taken >= 0) ::close(taken);
    ::close(endpoint_filler);
    endpoint_filler = -1;
}

// Non-blocking, so recv and send return EAGAIN rather than waiting past `until`.
Conn endpoint_accept(Clock::time_point until) { return accept_within(endpoint_listener, until, SOCK_NONBLOCK); }

std::optional<std::size_t> endpoint_read(Conn c, char* data, std::size_t size, Clock::time_point until) {
    for (;;) {
        if (!wait_for(fd_of(c), POLLIN, until)) return std::nullopt;
        const ssize_t n = ::recv(fd_of(c), data, size, 0);
        if (n >= 0) return static_cast<std::size_t>(n);
        // EAGAIN after a wake-up waits again; any other error is reported as the end of the
        // stream.
        if (errno != EINTR && errno != EAGAIN) return 0;
    }
}

bool endpoint_send(Conn c, std::string_view bytes, Clock::time_point until) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd_of(c), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A full send buffer waits for room until `until`; a zero write or any other error is a
        // failure.
        if (n < 0 && errno == EAGAIN && wait_for(fd_of(c), POLLOUT, until)) continue;
        return false;
    }
    return true;
}

void endpoint_close(Conn c) { ::close(fd_of(c)); }

}  // namespace quor::fake_io
