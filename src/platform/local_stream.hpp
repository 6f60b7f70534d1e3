#pragma once
// The client side of local stream endpoints: the broker's per-user pipe, the
// backend pipes it names and a service's own endpoint.
//
// A pipe is named by a pipe text. On Windows the file opened is "\\.\pipe\"
// followed by the text, and every instance being busy is waited for. On
// POSIX a pipe is a Unix-domain stream socket in the user's runtime folder
// (platform/runtime_dir.hpp): the text's last backslash-separated segment is
// taken as a bare name (no "/", no "..", no NUL, at most 100 bytes) and the
// socket "<runtime folder>/<name>" is connected; a socket whose backlog is
// full counts as busy and is tried again. The peer must run as the user
// (SO_PEERCRED): a socket served by anyone else is refused.
//
// Every operation ends by a deadline; none waits without bound.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "platform/io_error.hpp"
#include "platform/windows_pipe_name.hpp"

namespace quor::platform {

using Deadline = std::chrono::steady_clock::time_point;

// The longest bare endpoint name, in bytes.
inline constexpr std::size_t kMaxEndpointNameBytes = 100;

// A connected local byte stream; closed when dropped.
class LocalStream {
   public:
    LocalStream() = default;
    LocalStream(LocalStream&& other) noexcept;
    LocalStream& operator=(LocalStream&& other) noexcept;
    LocalStream(const LocalStream&) = delete;
    LocalStream& operator=(const LocalStream&) = delete;
    ~LocalStream();

    // Reads what is there, at most `buffer.size()` bytes, waiting for the
    // first byte until `deadline`; 0 at end of stream.
    std::expected<std::size_t, IoError> read_some(std::span<char> buffer, Deadline deadline);
    // Writes every byte before `deadline`.
    std::expected<void, IoError> write_all(std::string_view bytes, Deadline deadline);

    void close();
    bool is_open() const { return fd_ >= 0; }

   private:
    friend std::expected<LocalStream, IoError> connect_local_socket(const std::filesystem::path&, Deadline);
    explicit LocalStream(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// The bare endpoint name of a pipe text: its last backslash-separated
// segment, checked. A NUL anywhere fails with "invalid nul value found at
// position {}" (the position in the UTF-16 form of the Windows pipe file
// name); a segment that is empty, holds "/" or "..", or is longer than 100
// bytes fails with "invalid pipe name {}: {}" (the segment in quoted form,
// the reason). Both are InvalidInput.
std::expected<std::string, IoError> local_endpoint_name(std::string_view pipe_text);

// "<runtime_dir>/<bare name>"; InvalidInput when the name is refused or the
// path does not fit a socket address.
std::expected<std::filesystem::path, IoError> local_endpoint_path(const std::filesystem::path& runtime_dir,
                                                                  std::string_view pipe_text);

// Connects to the Unix-domain socket at `socket_path`, trying again while it
// is busy until `deadline`, and checks that the peer runs as the user.
std::expected<LocalStream, IoError> connect_local_socket(const std::filesystem::path& socket_path, Deadline deadline);

// The socket a pipe text names: the name is checked first, then the runtime
// folder is found (and made) and the path built in it. Touches no socket.
std::expected<std::filesystem::path, IoError> resolve_local_endpoint(std::string_view pipe_text);

// Opens the pipe a pipe text names: `resolve_local_endpoint`, then
// `connect_local_socket`.
std::expected<LocalStream, IoError> open_local_stream(std::string_view pipe_text, Deadline deadline);

}  // namespace quor::platform
