#pragma once
// Reading the event payload from standard input under an idle timeout, an
// overall deadline and a 1 MiB stop.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor::hook {

// The room a read of standard input is given: the spare capacity of the
// buffer, at most a chunk; when less than the least is spare, the buffer
// grows by the first read's room.
inline constexpr std::size_t kStdinFirstReadBytes = 4096;
inline constexpr std::size_t kStdinLeastReadBytes = 512;
inline constexpr std::size_t kStdinChunkBytes = 65536;
inline constexpr std::size_t kStdinMaxBytes = 1048575;  // stop once more than this arrived
inline constexpr std::size_t kStdinLongBytes = 65536;   // a long payload (`platform::return_large_blocks`)

// The stop reasons of a read cut short.
inline constexpr std::string_view kStopIdle = "idle";
inline constexpr std::string_view kStopDeadline = "deadline";
inline constexpr std::string_view kStopMaxBytes = "max_bytes";

struct StdinPayload {
    std::string text;                  // lossily decoded, leading U+FEFF removed
    std::vector<std::string> diagnostics;
    std::optional<std::string> reason;  // "idle", "deadline" or "max_bytes"
};

// The variable read as decimal seconds, or the default; at least 0.01 s.
std::chrono::duration<double> env_seconds(const char* name, double default_seconds);

StdinPayload read_stdin_with_timeouts();

// The payload text of the bytes read: lossily decoded as UTF-8, every
// leading U+FEFF removed.
std::string decode_payload_bytes(std::string_view bytes);

}  // namespace quor::hook
