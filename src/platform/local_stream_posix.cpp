/*
 * Implements the POSIX side of local streams: a pipe text becomes a bare name, then a path in the
 * user's runtime folder, then a connected Unix-domain socket. Sockets are opened non-blocking, so
 * each read, write and connect tries the call first and, on EAGAIN or EINPROGRESS, waits with poll
 * through wait_ready until the deadline. A connect refused with EAGAIN is retried on a fresh
 * socket every 10 ms. A connected socket is handed back only after its peer's uid matches the
 * current user.
 */
#include "platform/local_stream.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "base/text.hpp"
#include "platform/runtime_dir.hpp"
#include "platform/unique_fd_posix.hpp"
#include "platform/user_identity.hpp"

namespace quor::platform {
namespace {

using Clock = std::chrono::steady_clock;

// How long a busy socket is left alone before the next try.
constexpr auto kBusyRetry = std::chrono::milliseconds(10);


IoError timed_out(const char* what) {
    return IoError::of(IoErrorKind::TimedOut, std::string(what) + " did not complete before the deadline");
}

// Milliseconds left until `deadline` for poll, rounded up; 0 when passed.
int poll_timeout(Deadline deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    // Rounding up keeps 0.3 ms left from becoming a zero-timeout busy poll. The 60 s cap only
    // splits a long wait into several polls, since wait_ready recomputes the timeout each turn.
    return static_cast<int>(std::min<long long>(ms, 60'000));
}

// Waits until `fd` is ready for `events` or `deadline` passes.
std::expected<void, IoError> wait_ready(int fd, short events, Deadline deadline, const char* what) {
    for (;;) {
        const int timeout = poll_timeout(deadline);
        // A timeout of 0 arises only once the deadline has passed; a poll that returns 0 before
        // then, or fails with EINTR, loops and recomputes the time left.
        if (timeout == 0 && Clock::now() >= deadline) return std::unexpected(timed_out(what));
        struct pollfd entry = {fd, events, 0};
        const int ready = ::poll(&entry, 1, timeout);
        if (ready > 0) return {};
        if (ready < 0 && errno != EINTR) return std::unexpected(IoError::from_os(errno));
    }
}

IoError invalid_name(std::string_view name, const char* reason) {
    return IoError::of(IoErrorKind::InvalidInput, "invalid pipe name " + quoted_form(name) + ": " + reason);
}

}  // namespace

LocalStream::LocalStream(LocalStream&& other) noexcept : fd_(take_fd(other.fd_)) {}

LocalStream& LocalStream::operator=(LocalStream&& other) noexcept {
    move_fd(fd_, other.fd_);
    return *this;
}

LocalStream::~LocalStream() { close(); }

void LocalStream::close() { close_fd(fd_); }

std::expected<std::size_t, IoError> LocalStream::read_some(std::span<char> buffer, Deadline deadline) {
    if (fd_ < 0) return std::unexpected(IoError::from_os(EBADF));
    // An empty buffer yields 0 without touching the socket, the same value as end of stream.
    if (buffer.empty()) return 0;
    for (;;) {
        const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        // EAGAIN means no data yet on the non-blocking socket, so wait for readability, then call
        // recv again.
        if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(IoError::from_os(errno));
        if (auto ready = wait_ready(fd_, POLLIN, deadline, "a read from the local stream"); !ready)
            return std::unexpected(ready.error());
    }
}

std::expected<void, IoError> LocalStream::write_all(std::string_view bytes, Deadline deadline) {
    if (fd_ < 0) return std::unexpected(IoError::from_os(EBADF));
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
        // that could end the process.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A short send just trims the bytes already sent. EAGAIN, or a send of 0 bytes, waits for
        // room until the deadline.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(IoError::from_os(errno));
        if (auto ready = wait_ready(fd_, POLLOUT, deadline, "a write to the local stream"); !ready)
            return std::unexpected(ready.error());
    }
    return {};
}

std::expected<std::string, IoError> local_endpoint_name(std::string_view pipe_text) {
    // The NUL check of the Windows file name comes first, with its position.
    if (auto file_name = windows_pipe_file_name(pipe_text); !file_name) return std::unexpected(file_name.error());
    const auto slash = pipe_text.rfind('\\');
    // The segment after the last backslash, or the whole text when there is none: "a\b\svc" gives
    // "svc", and "a\" gives an empty name that is refused.
    const std::string_view name = slash == std::string_view::npos ? pipe_text : pipe_text.substr(slash + 1);
    if (name.empty()) return std::unexpected(invalid_name(name, "the name is empty"));
    if (name.find('/') != std::string_view::npos) return std::unexpected(invalid_name(name, "a bare name holds no \"/\""));
    // Any "..", not only a whole segment, is refused: "a..b" fails here.
    if (name.find("..") != std::string_view::npos)
        return std::unexpected(invalid_name(name, "a bare name holds no \"..\""));
    if (name == ".") return std::unexpected(invalid_name(name, "a bare name is not \".\""));
    if (name.size() > kMaxEndpointNameBytes)
        return std::unexpected(invalid_name(name, "a bare name is at most 100 bytes long"));
    return std::string(name);
}

std::expected<std::filesystem::path, IoError> local_endpoint_path(const std::filesystem::path& runtime_dir,
                                                                  std::string_view pipe_text) {
    auto name = local_endpoint_name(pipe_text);
    if (!name) return std::unexpected(name.error());
    std::filesystem::path path = runtime_dir / *name;
    // One byte of sun_path is kept for the terminating NUL; with the 108-byte sun_path of Linux, a
    // path may be at most 107 bytes.
    constexpr std::size_t limit = sizeof(sockaddr_un::sun_path) - 1;
    if (path.native().size() > limit)
        return std::unexpected(IoError::of(IoErrorKind::InvalidInput,
                                           "socket path " + quoted_form(path.native()) + " is too long (" +
                                               std::to_string(path.native().size()) + " bytes, at most " +
                                               std::to_string(limit) + ")"));
    return path;
}

std::expected<LocalStream, IoError> connect_local_socket(const std::filesystem::path& socket_path, Deadline deadline) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& native = socket_path.native();
    // The zeroed address supplies the terminator. An embedded NUL would cut the path short, so it
    // is refused.
    if (native.empty() || native.size() >= sizeof address.sun_path || native.find('\0') != std::string::npos)
        return std::unexpected(
            IoError::of(IoErrorKind::InvalidInput, "socket path " + quoted_form(native) + " does not fit a socket address"));
    std::copy(native.begin(), native.end(), address.sun_path);

    for (;;) {
        // A fresh socket for each try. The stream closes it on every return and continue, so a
        // refused or failed attempt leaves no descriptor behind.
        LocalStream stream(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!stream.is_open()) return std::unexpected(IoError::from_os(errno));
        int rc;
        do {
            rc = ::connect(stream.fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        } while (rc != 0 && errno == EINTR);
        // A non-blocking connect still in progress ends when the socket turns writable, and
        // SO_ERROR then holds its result.
        if (rc != 0 && errno == EINPROGRESS) {
            if (auto ready = wait_ready(stream.fd_, POLLOUT, deadline, "the connection to the local socket"); !ready)
                return std::unexpected(ready.error());
            int error = 0;
            socklen_t size = sizeof error;
            if (::getsockopt(stream.fd_, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
            if (error != 0) return std::unexpected(IoError::from_os(error));
            rc = 0;
        }
        if (rc != 0) {
            // Every place in the listener's backlog is taken: the pipe is busy.
            if (errno != EAGAIN) return std::unexpected(IoError::from_os(errno));
            // No sleep runs past the deadline. With 25 ms left, tries come at about 0, 10 and 20
            // ms; at 20 ms the next try would fall at 30, which is at least 25, so the call sleeps
            // to 25 ms and times out.
            if (Clock::now() + kBusyRetry >= deadline) {
                std::this_thread::sleep_until(deadline);
                return std::unexpected(timed_out("the wait for a busy local socket"));
            }
            std::this_thread::sleep_for(kBusyRetry);
            continue;
        }

        ucred peer{};
        socklen_t size = sizeof peer;
        // SO_PEERCRED gives the uid of the process on the other end. Any uid but the caller's
        // fails with PermissionDenied, and the socket is closed on return.
        if (::getsockopt(stream.fd_, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
            return std::unexpected(IoError::from_os(errno));
        const std::uint32_t self = current_user_id();
        if (peer.uid != self)
            return std::unexpected(IoError::of(IoErrorKind::PermissionDenied,
                                               "the peer of " + quoted_form(native) + " runs as uid " +
                                                   std::to_string(peer.uid) + ", not as this user (uid " +
                                                   std::to_string(self) + ")"));
        return stream;
    }
}

std::expected<std::filesystem::path, IoError> resolve_local_endpoint(std::string_view pipe_text) {
    // The name is checked before anything touches the disk.
    if (auto name = local_endpoint_name(pipe_text); !name) return std::unexpected(name.error());
    // Finding the runtime folder may create it, which is why the name check above runs first.
    // local_endpoint_path checks the name again when it builds the path.
    auto folder = taskmote_runtime_dir();
    if (!folder) return std::unexpected(folder.error());
    return local_endpoint_path(*folder, pipe_text);
}

std::expected<LocalStream, IoError> open_local_stream(std::string_view pipe_text, Deadline deadline) {
    auto path = resolve_local_endpoint(pipe_text);
    if (!path) return std::unexpected(path.error());
    return connect_local_socket(*path, deadline);
}

}  // namespace quor::platform
