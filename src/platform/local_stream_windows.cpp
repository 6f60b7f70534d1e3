// Local stream endpoints on Windows: named pipes, opened at identification
// level with overlapped I/O, the server checked to run as this user.
#include "platform/local_stream.hpp"

#include <algorithm>
#include <thread>
#include <vector>

#include "base/path_text.hpp"
#include "base/text.hpp"
#include "platform/windows_support.hpp"

namespace quor::platform {

namespace {

using Clock = std::chrono::steady_clock;

// How long a busy pipe is waited for before the next try.
constexpr auto kBusyRetry = std::chrono::milliseconds(10);

// Handles are kernel handles, whose values fit 32 bits.
HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd)); }
// The inverse of handle_of: the handle's value is kept in the int fd_ of LocalStream.
int fd_of(HANDLE handle) { return static_cast<int>(reinterpret_cast<std::intptr_t>(handle)); }

IoError timed_out(const char* what) {
    return IoError::of(IoErrorKind::TimedOut, std::string(what) + " did not complete before the deadline");
}

IoError os(DWORD code) { return IoError::from_os(static_cast<int>(code)); }

DWORD wait_ms(Deadline deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    // Rounded up so that a fraction of a millisecond left is not a zero wait. The 60 s cap is
    // split into several waits by the loop in overlapped_io.
    return static_cast<DWORD>(std::min<long long>(std::chrono::ceil<std::chrono::milliseconds>(left).count(), 60'000));
}

// One overlapped read or write, waited for until `deadline`; cancelled (and
// its end waited for) when the deadline passes first.
std::expected<DWORD, IoError> overlapped_io(HANDLE pipe, bool write, void* data, DWORD size, Deadline deadline,
                                            const char* what) {
    // A manual-reset event, unsignalled at first, which the system signals when the overlapped
    // operation ends.
    win::Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event.valid()) return std::unexpected(os(::GetLastError()));
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    const BOOL done = write ? ::WriteFile(pipe, data, size, nullptr, &overlapped)
                            : ::ReadFile(pipe, data, size, nullptr, &overlapped);
    // ERROR_IO_PENDING means the operation has started and will end later; any other failure is
    // returned at once.
    if (!done && ::GetLastError() != ERROR_IO_PENDING) return std::unexpected(os(::GetLastError()));
    bool expired = false;
    for (;;) {
        const DWORD r = ::WaitForSingleObject(event.get(), wait_ms(deadline));
        if (r == WAIT_OBJECT_0) break;
        // A timeout while time is still left comes from the 60 s cap, so wait again. Otherwise the
        // deadline has passed or the wait failed, and the operation is cancelled.
        if (r == WAIT_TIMEOUT && Clock::now() < deadline) continue;
        expired = true;
        ::CancelIoEx(pipe, &overlapped);
        break;
    }
    DWORD count = 0;
    // bWait TRUE blocks until the operation has ended, cancelled or not, so the OVERLAPPED and the
    // event on this stack frame are not used after the function returns. A cancel that lost the
    // race leaves a normal result and count.
    if (!::GetOverlappedResult(pipe, &overlapped, &count, TRUE)) {
        const DWORD error = ::GetLastError();
        // An abort counts as a timeout only when this function cancelled the operation; an abort
        // from elsewhere stays a system error.
        if (error == ERROR_OPERATION_ABORTED && expired) return std::unexpected(timed_out(what));
        if (error == ERROR_MORE_DATA) return count;  // a message longer than the buffer: the rest comes next
        return std::unexpected(os(error));
    }
    return count;
}

// The user SID of a token, as bytes.
std::expected<std::vector<unsigned char>, DWORD> token_user_sid(HANDLE token) {
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0) return std::unexpected(::GetLastError());
    std::vector<unsigned char> buffer(size);
    if (!::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return std::unexpected(::GetLastError());
    const PSID sid = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
    const auto* bytes = static_cast<const unsigned char*>(sid);
    // Only the SID's own bytes are kept, copied out of the buffer that is freed on return, so two
    // SIDs can be compared with ==.
    return std::vector<unsigned char>(bytes, bytes + ::GetLengthSid(sid));
}

std::expected<std::vector<unsigned char>, DWORD> process_user_sid(HANDLE process) {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &raw)) return std::unexpected(::GetLastError());
    win::Handle token(raw);
    return token_user_sid(token.get());
}

// Fails unless the pipe's server process runs as this user.
std::expected<void, IoError> check_server_user(HANDLE pipe, const std::string& name) {
    ULONG server = 0;
    if (!::GetNamedPipeServerProcessId(pipe, &server)) return std::unexpected(os(::GetLastError()));
    win::Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, server));
    if (!process.valid()) return std::unexpected(os(::GetLastError()));
    const auto theirs = process_user_sid(process.get());
    if (!theirs) return std::unexpected(os(theirs.error()));
    const auto ours = process_user_sid(::GetCurrentProcess());
    if (!ours) return std::unexpected(os(ours.error()));
    // The two SIDs are compared byte for byte. Any difference refuses the pipe, and so does a
    // failure to read either token.
    if (*theirs != *ours)
        return std::unexpected(IoError::of(IoErrorKind::PermissionDenied,
                                           "the server of " + quoted_form(name) + " (process " +
                                               std::to_string(server) + ") does not run as this user"));
    return {};
}

}  // namespace

LocalStream::LocalStream(LocalStream&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

LocalStream& LocalStream::operator=(LocalStream&& other) noexcept {
    if (this != &other) {
        // Self-assignment is skipped so the handle is not closed before it is taken from itself.
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

LocalStream::~LocalStream() { close(); }

void LocalStream::close() {
    if (fd_ >= 0) ::CloseHandle(handle_of(std::exchange(fd_, -1)));
}

std::expected<std::size_t, IoError> LocalStream::read_some(std::span<char> buffer, Deadline deadline) {
    if (fd_ < 0) return std::unexpected(os(ERROR_INVALID_HANDLE));
    if (buffer.empty()) return 0;
    // One call moves at most 1 GiB (1U << 30 bytes), which fits a DWORD; a larger buffer is filled
    // only in part.
    const DWORD size = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1U << 30));
    auto n = overlapped_io(handle_of(fd_), false, buffer.data(), size, deadline, "a read from the local stream");
    if (!n) {
        // The server closed its end: the end of the stream.
        if (n.error().os_code() == ERROR_BROKEN_PIPE || n.error().os_code() == ERROR_PIPE_NOT_CONNECTED) return 0;
        return std::unexpected(n.error());
    }
    return *n;
}

std::expected<void, IoError> LocalStream::write_all(std::string_view bytes, Deadline deadline) {
    if (fd_ < 0) return std::unexpected(os(ERROR_INVALID_HANDLE));
    while (!bytes.empty()) {
        // Each round writes at most 1 GiB and drops what was written, so a 3 GiB string takes at
        // least three calls.
        const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 30));
        auto n = overlapped_io(handle_of(fd_), true, const_cast<char*>(bytes.data()), size, deadline,
                               "a write to the local stream");
        if (!n) return std::unexpected(n.error());
        bytes.remove_prefix(*n);
    }
    return {};
}

std::expected<std::filesystem::path, IoError> local_endpoint_path(const std::filesystem::path& runtime_dir,
                                                                  std::string_view pipe_text) {
    auto name = local_endpoint_name(pipe_text);
    if (!name) return std::unexpected(name.error());
    // Here the path is only built, with no length check. On Windows, resolve_local_endpoint gives
    // the pipe file name instead and does not call this.
    return runtime_dir / path_from_bytes(*name);
}

// On Windows the "socket path" is the pipe's file name, "\\.\pipe\<text>".
std::expected<LocalStream, IoError> connect_local_socket(const std::filesystem::path& socket_path, Deadline deadline) {
    const std::wstring& name = socket_path.native();
    const std::string shown = win::narrow(name);
    for (;;) {
        // Share mode 0 and SECURITY_IDENTIFICATION let the server learn who connects but not act
        // as this user. The overlapped flag is what overlapped_io relies on.
        const HANDLE pipe = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                                          nullptr);
        if (pipe != INVALID_HANDLE_VALUE) {
            LocalStream stream(fd_of(pipe));
            // When the server check fails, stream closes the handle on return.
            if (auto checked = check_server_user(pipe, shown); !checked) return std::unexpected(checked.error());
            return stream;
        }
        const DWORD error = ::GetLastError();
        if (error != ERROR_PIPE_BUSY) return std::unexpected(os(error));
        // Every instance is busy: wait for one, a little at a time.
        if (Clock::now() + kBusyRetry >= deadline) {
            std::this_thread::sleep_until(deadline);
            return std::unexpected(timed_out("the wait for a busy pipe"));
        }
        // WaitNamedPipeW returns early once an instance is free. When it fails, as when no
        // instance came within 10 ms or the pipe is gone, a 1 ms pause comes before the next
        // CreateFileW.
        if (!::WaitNamedPipeW(name.c_str(), static_cast<DWORD>(kBusyRetry.count())))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::expected<std::filesystem::path, IoError> resolve_local_endpoint(std::string_view pipe_text) {
    auto file_name = windows_pipe_file_name(pipe_text);
    if (!file_name) return std::unexpected(file_name.error());
    // The Windows pipe file name, widened element by element into a wstring, is the path itself;
    // no runtime folder is involved.
    return std::filesystem::path(std::wstring(file_name->begin(), file_name->end()));
}

std::expected<LocalStream, IoError> open_local_stream(std::string_view pipe_text, Deadline deadline) {
    auto path = resolve_local_endpoint(pipe_text);
    if (!path) return std::unexpected(path.error());
    return connect_local_socket(*path, deadline);
}

}  // namespace quor::platform
