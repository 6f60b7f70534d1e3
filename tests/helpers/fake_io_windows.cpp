// The fakes' connections on Windows: Winsock for loopback TCP, and one
// instance of a named pipe for the local endpoint, connected to one client
// after another, with overlapped I/O so that every wait ends in time.
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "helpers/fake_io.hpp"
#include "helpers/wide_text_windows.hpp"

namespace quor::fake_io {

namespace {

using quor::testing::wide;

SOCKET socket_of(Conn c) { return static_cast<SOCKET>(c); }
HANDLE handle_of(Conn c) { return reinterpret_cast<HANDLE>(c); }

DWORD ms_until(Clock::time_point until) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    return static_cast<DWORD>(std::clamp<long long>(left, 0, 60'000));
}

// The pipe's one instance, and a client handle of our own while it is
// kept busy.
HANDLE instance = INVALID_HANDLE_VALUE;
HANDLE filler = INVALID_HANDLE_VALUE;
std::wstring pipe_name;

// Waits for an overlapped operation that was started on `handle`; cancels
// it when `until` passes first. The count of bytes moved, or none.
std::optional<DWORD> finish(HANDLE handle, OVERLAPPED& overlapped, BOOL started, Clock::time_point until,
                            bool& expired) {
    expired = false;
    if (!started && ::GetLastError() != ERROR_IO_PENDING) return std::nullopt;
    for (;;) {
        const DWORD waited = ::WaitForSingleObject(overlapped.hEvent, ms_until(until));
        if (waited == WAIT_OBJECT_0) break;
        if (Clock::now() < until) continue;
        expired = true;
        ::CancelIoEx(handle, &overlapped);
        break;
    }
    DWORD count = 0;
    if (!::GetOverlappedResult(handle, &overlapped, &count, TRUE)) return std::nullopt;
    return count;
}

// An OVERLAPPED with an event of its own, closed when dropped.
struct Overlapped {
    OVERLAPPED value{};
    Overlapped() { value.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    ~Overlapped() { ::CloseHandle(value.hEvent); }
};

}  // namespace

void start_up() {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
}

std::uint32_t own_pid() { return ::GetCurrentProcessId(); }

Conn tcp_listen(unsigned& port) {
    const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (listener == INVALID_SOCKET || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 16) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::fprintf(stderr, "fake: listen: error %d\n", ::WSAGetLastError());
        return kNone;
    }
    port = ntohs(address.sin_port);
    return static_cast<Conn>(listener);
}

Conn tcp_accept(Conn listener, Clock::time_point until) {
    WSAPOLLFD entry{socket_of(listener), POLLRDNORM, 0};
    if (::WSAPoll(&entry, 1, static_cast<INT>(ms_until(until))) <= 0) return kNone;
    const SOCKET accepted = ::accept(socket_of(listener), nullptr, nullptr);
    return accepted == INVALID_SOCKET ? kNone : static_cast<Conn>(accepted);
}

bool tcp_read_byte(Conn c, char& out) { return ::recv(socket_of(c), &out, 1, 0) == 1; }

bool tcp_send(Conn c, std::string_view bytes) {
    while (!bytes.empty()) {
        const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20));
        const int n = ::send(socket_of(c), bytes.data(), chunk, 0);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void tcp_close(Conn c) { ::closesocket(socket_of(c)); }

bool endpoint_listen(const std::string&, const std::string& pipe_text, bool busy, const std::string& as_uid) {
    if (!as_uid.empty()) {
        std::fprintf(stderr, "fake: --as-uid is a POSIX option\n");
        return false;
    }
    pipe_name = L"\\\\.\\pipe\\" + wide(pipe_text);
    instance = ::CreateNamedPipeW(pipe_name.c_str(),
                                  PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                  PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                  65536, 65536, 0, nullptr);
    if (instance == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "fake: CreateNamedPipeW: error %lu\n", ::GetLastError());
        return false;
    }
    if (busy) {
        // The one instance is connected to a client of our own.
        filler = ::CreateFileW(pipe_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (filler == INVALID_HANDLE_VALUE) return false;
    }
    return true;
}

void endpoint_release_busy() {
    ::CloseHandle(filler);
    filler = INVALID_HANDLE_VALUE;
    ::DisconnectNamedPipe(instance);
}

Conn endpoint_accept(Clock::time_point until) {
    Overlapped overlapped;
    if (::ConnectNamedPipe(instance, &overlapped.value)) return reinterpret_cast<Conn>(instance);
    const DWORD error = ::GetLastError();
    if (error == ERROR_PIPE_CONNECTED) return reinterpret_cast<Conn>(instance);  // the client came first
    bool expired = false;
    if (!finish(instance, overlapped.value, FALSE, until, expired)) return kNone;
    return reinterpret_cast<Conn>(instance);
}

std::optional<std::size_t> endpoint_read(Conn c, char* data, std::size_t size, Clock::time_point until) {
    Overlapped overlapped;
    const BOOL started = ::ReadFile(handle_of(c), data, static_cast<DWORD>(size), nullptr, &overlapped.value);
    bool expired = false;
    const auto count = finish(handle_of(c), overlapped.value, started, until, expired);
    if (expired) return std::nullopt;
    return count.value_or(0);
}

bool endpoint_send(Conn c, std::string_view bytes, Clock::time_point until) {
    while (!bytes.empty()) {
        Overlapped overlapped;
        const BOOL started = ::WriteFile(handle_of(c), bytes.data(), static_cast<DWORD>(bytes.size()), nullptr,
                                         &overlapped.value);
        bool expired = false;
        const auto count = finish(handle_of(c), overlapped.value, started, until, expired);
        if (!count || *count == 0) return false;
        bytes.remove_prefix(*count);
    }
    return true;
}

void endpoint_close(Conn c) {
    // Disconnecting drops what the client has not read yet: wait until it
    // has (or has gone), then let the instance take the next client.
    ::FlushFileBuffers(handle_of(c));
    ::DisconnectNamedPipe(handle_of(c));
}

}  // namespace quor::fake_io
