#pragma once
// A TCP connection to a port on the loopback address, with every call bounded
// by a deadline. A call that runs into its deadline fails with the platform's
// timed-out error (classify_os_error gives TimedOut).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "base/os_error.hpp"

namespace quor::platform {

class TcpStream {
   public:
    using Deadline = std::chrono::steady_clock::time_point;

    // Connects to 127.0.0.1:port.
    static std::expected<TcpStream, OsError> connect_loopback(std::uint16_t port, Deadline deadline);

    TcpStream(TcpStream&& other) noexcept;
    TcpStream& operator=(TcpStream&& other) noexcept;
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;
    ~TcpStream();

    std::expected<void, OsError> write_all(std::string_view bytes, Deadline deadline);
    // Reads what has arrived, at most `buffer.size()` bytes; 0 at the end of
    // the stream.
    std::expected<std::size_t, OsError> read_some(std::span<char> buffer, Deadline deadline);
    void close();

   private:
    explicit TcpStream(int descriptor) : descriptor_(descriptor) {}
    int descriptor_ = -1;
};

}  // namespace quor::platform
