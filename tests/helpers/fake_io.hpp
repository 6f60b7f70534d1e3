#pragma once
// The connections of the fake daemon and the fake broker, per system
// (fake_io_posix.cpp, fake_io_windows.cpp): loopback TCP for the daemon, and
// for the broker a local endpoint as the client opens it, a Unix-domain
// socket in a folder on POSIX and a named pipe on Windows. Their protocol
// logic (fake_daemon.cpp, fake_broker.cpp) is the same on both.
//
// Every wait ends at a time point the caller gives (a fake's lifetime).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quor::fake_io {

using Clock = std::chrono::steady_clock;

// A socket, descriptor or handle; kNone for none.
using Conn = std::intptr_t;
inline constexpr Conn kNone = -1;

// Set-up for the whole program: a write to a closed peer must not end it
// (SIGPIPE on POSIX); Winsock on Windows.
void start_up();

std::uint32_t own_pid();

// ---- loopback TCP -----------------------------------------------------------

// Listens on 127.0.0.1 on a free port, which it gives; kNone on failure
// (the reason on standard error).
Conn tcp_listen(unsigned& port);
// The next connection, or kNone when none came before `until`.
Conn tcp_accept(Conn listener, Clock::time_point until);
// Reads one byte, waiting without bound; false at the end of the stream.
bool tcp_read_byte(Conn c, char& out);
// Writes every byte; false once the peer is gone.
bool tcp_send(Conn c, std::string_view bytes);
void tcp_close(Conn c);

// ---- the local endpoint -------------------------------------------------------

// Listens on the endpoint of a pipe text as the client opens it: on POSIX
// the socket "<dir>/<last backslash-separated segment>" (as the user
// `as_uid` when given), on Windows the pipe "\\.\pipe\<text>" (`dir` unused).
// With `busy`, a connection of its own takes the endpoint's only place, so
// that clients find it busy until `release_busy`. False on failure (the
// reason on standard error).
bool endpoint_listen(const std::string& dir, const std::string& pipe_text, bool busy, const std::string& as_uid);
void endpoint_release_busy();
// The next client, or kNone when none came before `until`.
Conn endpoint_accept(Clock::time_point until);
// Reads up to `size` bytes: how many came (0 at the end of the stream or on
// an error), or none when `until` passed first.
std::optional<std::size_t> endpoint_read(Conn c, char* data, std::size_t size, Clock::time_point until);
// Writes every byte before `until`; false otherwise.
bool endpoint_send(Conn c, std::string_view bytes, Clock::time_point until);
// Ends the connection once the client has what was written.
void endpoint_close(Conn c);

}  // namespace quor::fake_io
