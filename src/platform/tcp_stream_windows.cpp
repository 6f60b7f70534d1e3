// Loopback TCP through Winsock: a non-blocking socket, each wait bounded by
// select with the time left until the deadline.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <mutex>

#include "platform/tcp_stream.hpp"
#include "platform/windows_support.hpp"

namespace quor::platform {

namespace {

// Winsock keeps its failure code in WSAGetLastError, not in errno, so this must run right after
// the failing call.
OsError last_error() { return os_error_from_code(::WSAGetLastError()); }

// Winsock is started once for the life of the program.
std::expected<void, OsError> start_winsock() {
    // call_once runs WSAStartup a single time even when first connects race. A failure code stays
    // in `started` and is returned to every later caller without a retry.
    static std::once_flag once;
    static int started = -1;
    std::call_once(once, [] {
        WSADATA data{};
        started = ::WSAStartup(MAKEWORD(2, 2), &data);
    });
    if (started != 0) return std::unexpected(os_error_from_code(started));
    return {};
}

// Socket handles are kernel handles, whose values fit 32 bits.
SOCKET socket_of(int descriptor) { return static_cast<SOCKET>(static_cast<std::intptr_t>(descriptor)); }

// Waits until the socket is writable (`for_write`) or readable, or the
// deadline passes. A failed connection shows in the exception set.
std::expected<void, OsError> wait_ready(SOCKET s, bool for_write, TcpStream::Deadline deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        // Less than 1 µs left counts as timed out.
        if (left.count() <= 0) return std::unexpected(os_error_from_code(WSAETIMEDOUT));
        const auto bounded = std::min<long long>(left.count(), 60'000'000LL);
        // Splits the capped microseconds into seconds and microseconds, e.g. 2,500,000 µs gives
        // {2, 500000}. A deadline beyond 60 s takes several rounds of the loop.
        timeval timeout{static_cast<long>(bounded / 1'000'000), static_cast<long>(bounded % 1'000'000)};
        fd_set ready;
        fd_set failed;
        FD_ZERO(&ready);
        FD_ZERO(&failed);
        FD_SET(s, &ready);
        FD_SET(s, &failed);
        // Winsock ignores select's first argument. The socket goes in the write set for connect
        // and send and in the read set for recv. The exception set catches a failed non-blocking
        // connect, which Winsock reports there rather than as writable.
        const int r = ::select(0, for_write ? nullptr : &ready, for_write ? &ready : nullptr, &failed, &timeout);
        if (r == SOCKET_ERROR) return std::unexpected(last_error());
        // A return of 0 is only this round's timeout; the loop recomputes what is left and ends
        // with WSAETIMEDOUT.
        if (r > 0) return {};
    }
}

}  // namespace

std::expected<TcpStream, OsError> TcpStream::connect_loopback(std::uint16_t port, Deadline deadline) {
    if (auto started = start_winsock(); !started) return std::unexpected(started.error());
    // WSA_FLAG_NO_HANDLE_INHERIT keeps child processes from inheriting the socket.
    const SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return std::unexpected(last_error());
    // Wrapped before any further step, so an early return below closes the socket through the
    // destructor.
    TcpStream stream(static_cast<int>(static_cast<std::intptr_t>(s)));
    u_long non_blocking = 1;
    // Non-blocking mode makes connect, send and recv return WSAEWOULDBLOCK instead of blocking, so
    // every wait goes through wait_ready under the deadline.
    if (::ioctlsocket(s, FIONBIO, &non_blocking) != 0) return std::unexpected(last_error());
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // A non-blocking connect in progress reports WSAEWOULDBLOCK here, not EINPROGRESS as on
        // POSIX.
        if (::WSAGetLastError() != WSAEWOULDBLOCK) return std::unexpected(last_error());
        if (auto ready = wait_ready(s, true, deadline); !ready) return std::unexpected(ready.error());
        int error = 0;
        int length = sizeof error;
        // After a wait that ended through the exception set, SO_ERROR holds the failure, e.g.
        // WSAECONNREFUSED.
        if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
            return std::unexpected(last_error());
        if (error != 0) return std::unexpected(os_error_from_code(error));
    }
    return stream;
}

// The moved-from stream is left at -1, so its destructor closes nothing.
TcpStream::TcpStream(TcpStream&& other) noexcept : descriptor_(other.descriptor_) { other.descriptor_ = -1; }

TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
    // Without this guard a self-move would close the socket this object still holds.
    if (this != &other) {
        close();
        descriptor_ = other.descriptor_;
        other.descriptor_ = -1;
    }
    return *this;
}

TcpStream::~TcpStream() { close(); }

void TcpStream::close() {
    // -1 marks no socket, so a second close or the destructor after close() does nothing.
    if (descriptor_ != -1) ::closesocket(socket_of(descriptor_));
    descriptor_ = -1;
}

std::expected<void, OsError> TcpStream::write_all(std::string_view bytes, Deadline deadline) {
    const SOCKET s = socket_of(descriptor_);
    while (!bytes.empty()) {
        // send takes an int length, so each call sends at most 1 MiB; a 3 MiB write takes at least
        // three calls.
        const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20));
        const int n = ::send(s, bytes.data(), chunk, 0);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK) {
            if (auto ready = wait_ready(s, true, deadline); !ready) return ready;
            continue;
        }
        return std::unexpected(last_error());
    }
    return {};
}

std::expected<std::size_t, OsError> TcpStream::read_some(std::span<char> buffer, Deadline deadline) {
    const SOCKET s = socket_of(descriptor_);
    for (;;) {
        // The same 1 MiB cap fits recv's int length. A 0 result, from a closed peer or an empty
        // buffer, is returned as is.
        const int n = ::recv(s, buffer.data(), static_cast<int>(std::min<std::size_t>(buffer.size(), 1 << 20)), 0);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (::WSAGetLastError() != WSAEWOULDBLOCK) return std::unexpected(last_error());
        if (auto ready = wait_ready(s, false, deadline); !ready) return std::unexpected(ready.error());
    }
}

}  // namespace quor::platform
