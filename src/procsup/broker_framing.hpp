#pragma once
// Frames on a broker or backend pipe: the marker byte 0x01, the body length
// as four bytes least significant first, and the body, one encoded `Frame`.
// A body above 16 MiB is never written and never read: its length alone is
// the error.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "platform/io_error.hpp"
#include "platform/local_stream.hpp"
#include "procsup/broker_wire.hpp"

namespace quor::procsup {

// The read buffer of a client, in bytes.
inline constexpr std::size_t kFrameReadBuffer = 8192;

enum class FrameErrorKind : std::uint8_t {
    BadMarker,          // the first byte of a frame is not 0x01
    TooLarge,           // a frame to write or a length read is above the limit
    Eof,                // the stream ended inside a frame
    Io,                 // a read or write failed otherwise
    Decode,             // the reply body is not a Frame
    RequestIdMismatch,  // the reply answers another request
    ProtocolMismatch,   // the reply carries another payload protocol
    KindNotResponse,    // the reply is not a Response
};

struct FrameError {
    FrameErrorKind kind = FrameErrorKind::Io;
    std::uint8_t byte = 0;      // BadMarker: the byte read
    std::uint8_t expected = 0;  // BadMarker: 0x01
    std::uint64_t length = 0;   // TooLarge
    std::uint64_t limit = 0;    // TooLarge
    std::string label;          // Eof: "framing byte", "body length header" or "frame body"
    platform::IoError io;       // Io
    DecodeError decode;         // Decode
    std::uint64_t sent = 0;     // RequestIdMismatch, ProtocolMismatch
    std::uint64_t received = 0; // RequestIdMismatch, ProtocolMismatch
    std::int32_t kind_received = 0;  // KindNotResponse

    static FrameError of_io(platform::IoError error) {
        FrameError out;
        out.kind = FrameErrorKind::Io;
        out.io = std::move(error);
        return out;
    }
    static FrameError too_large(std::uint64_t length) {
        FrameError out;
        out.kind = FrameErrorKind::TooLarge;
        out.length = length;
        out.limit = kMaxFrameBody;
        return out;
    }
};

std::string fmt_frame_error(const FrameError& error);

// Encodes `frame` and writes the five header bytes, then the body when it is
// not empty; a body above the limit is TooLarge and nothing is written.
std::expected<void, FrameError> write_frame(platform::LocalStream& stream, const Frame& frame, platform::Deadline deadline);

// Reads exactly `out.size()` bytes from the stream itself; the end of the
// stream before that is Eof with `label`.
std::expected<void, FrameError> read_exact_labeled(platform::LocalStream& stream, std::span<char> out, const char* label,
                                                   platform::Deadline deadline);

// Reads one frame's body straight from the stream, without buffering: no
// byte past the frame is taken.
std::expected<std::string, FrameError> read_frame(platform::LocalStream& stream, platform::Deadline deadline);

// A client's read buffer: frames are read through it, so bytes that arrive
// with one reply and belong to the next are kept for it.
class FrameReadBuffer {
   public:
    FrameReadBuffer() : data_(std::make_unique<char[]>(kFrameReadBuffer)) {}

    // As `read_exact_labeled`, through the buffer.
    std::expected<void, FrameError> read_exact_labeled_buffered(platform::LocalStream& stream, std::span<char> out,
                                                                const char* label, platform::Deadline deadline);
    // As `read_frame`, through the buffer.
    std::expected<std::string, FrameError> read_frame(platform::LocalStream& stream, platform::Deadline deadline);

   private:
    std::unique_ptr<char[]> data_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

}  // namespace quor::procsup
