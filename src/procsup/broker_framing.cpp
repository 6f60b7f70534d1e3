/*
 * Moves broker frames over a local stream: write_frame encodes a Frame, checks its size against
 * the limit and sends a five-byte header followed by the body. Both read paths share
 * read_frame_with, which reads the marker, the little-endian length and then the body through
 * whatever exact-read callable it is given. The free read_frame pulls bytes straight from the
 * stream. FrameReadBuffer::read_frame serves them from a buffer whose begin_/end_ window persists
 * between calls, so bytes it has already taken are seen only by later reads through the same
 * FrameReadBuffer.
 */
#include "procsup/broker_framing.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace quor::procsup {
namespace {

// These labels end up in Eof errors, which fmt_frame_error renders as, for example, "unexpected
// end of stream while reading the frame body".
constexpr const char* kLabelMarker = "framing byte";
constexpr const char* kLabelLength = "body length header";
constexpr const char* kLabelBody = "frame body";
// How much more of a frame body is made room for at a time.
constexpr std::size_t kBodyChunk = 64 * 1024;

FrameError eof(const char* label) {
    FrameError out;
    out.kind = FrameErrorKind::Eof;
    out.label = label;
    return out;
}

// Formats a byte as "0x" plus two lowercase hex digits, so 0x7f gives "0x7f". The eight-char
// buffer fits "0xff" and its terminator.
std::string hex_byte(std::uint8_t byte) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "0x%02x", static_cast<unsigned>(byte));
    return buffer;
}

// The steps of reading one frame, over either way of reading exact bytes.
template <typename ReadExact>
std::expected<std::string, FrameError> read_frame_with(ReadExact read_exact) {
    char marker = 0;
    // Any failure here, whether Io or Eof labelled "framing byte", is passed up unchanged.
    if (auto done = read_exact(std::span<char>(&marker, 1), kLabelMarker); !done) return std::unexpected(done.error());
    // The cast to uint8_t keeps a signed char from turning 0x80 and above into negative values
    // before the comparison.
    if (static_cast<std::uint8_t>(marker) != kFrameMarker) {
        FrameError error;
        error.kind = FrameErrorKind::BadMarker;
        error.byte = static_cast<std::uint8_t>(marker);
        error.expected = kFrameMarker;
        return std::unexpected(error);
    }
    unsigned char header[4] = {};
    if (auto done = read_exact(std::span<char>(reinterpret_cast<char*>(header), 4), kLabelLength); !done)
        return std::unexpected(done.error());
    // Least significant byte first, so 10 00 00 00 gives 16 and 00 00 00 01 gives 16777216. That
    // equals kMaxFrameBody and passes, because the check below is strictly greater-than.
    const std::uint32_t length = static_cast<std::uint32_t>(header[0]) | static_cast<std::uint32_t>(header[1]) << 8 |
                                 static_cast<std::uint32_t>(header[2]) << 16 |
                                 static_cast<std::uint32_t>(header[3]) << 24;
    // The length is rejected before any body memory is touched.
    if (length > kMaxFrameBody) return std::unexpected(FrameError::too_large(length));
    // The body grows as its bytes arrive: a header alone never has the
    // length it declares allocated.
    std::string body;
    // With length 150000 the body grows to 65536, then 131072, then 150000, and each step reads
    // only the new tail. A length of 0 skips the loop and returns an empty body.
    while (body.size() < length) {
        const std::size_t at = body.size();
        body.resize(at + std::min<std::size_t>(length - at, kBodyChunk));
        if (auto done = read_exact(std::span<char>(body.data() + at, body.size() - at), kLabelBody); !done)
            return std::unexpected(done.error());
    }
    return body;
}

}  // namespace

// Reads only the FrameError fields that belong to the error's kind.
std::string fmt_frame_error(const FrameError& error) {
    switch (error.kind) {
        case FrameErrorKind::BadMarker:
            return "bad frame marker " + hex_byte(error.byte) + " (expected " + hex_byte(error.expected) + ")";
        case FrameErrorKind::TooLarge:
            return "frame too large: " + std::to_string(error.length) + " bytes (limit " + std::to_string(error.limit) + ")";
        case FrameErrorKind::Eof:
            return "unexpected end of stream while reading the " + error.label;
        case FrameErrorKind::Io:
            return "frame I/O failed: " + error.io.display();
        case FrameErrorKind::Decode:
            return "frame decode failed: " + error.decode.display();
        case FrameErrorKind::RequestIdMismatch:
            return "response request_id " + std::to_string(error.received) + " does not match request " +
                   std::to_string(error.sent);
        case FrameErrorKind::ProtocolMismatch:
            return "response payload_protocol " + std::to_string(error.received) + " does not match request protocol " +
                   std::to_string(error.sent);
        case FrameErrorKind::KindNotResponse:
            return "response kind " + std::to_string(error.kind_received) + " is not RESPONSE";
    }
    // Reached only for a kind value outside the enumerators, and then yields an empty string.
    return {};
}

std::expected<void, FrameError> write_frame(platform::LocalStream& stream, const Frame& frame, platform::Deadline deadline) {
    // The size is computed before encoding, so a frame over the limit is never encoded or written.
    const std::size_t length = frame_encoded_len(frame);
    if (length > kMaxFrameBody) return std::unexpected(FrameError::too_large(length));
    const std::string body = frame_to_vec(frame);
    // For a 300-byte body the header is 01 2c 01 00 00.
    const char header[5] = {static_cast<char>(kFrameMarker), static_cast<char>(length & 0xFF),
                            static_cast<char>((length >> 8) & 0xFF), static_cast<char>((length >> 16) & 0xFF),
                            static_cast<char>((length >> 24) & 0xFF)};
    if (auto done = stream.write_all(std::string_view(header, sizeof header), deadline); !done)
        return std::unexpected(FrameError::of_io(done.error()));
    // An empty body means only the five header bytes go out.
    if (!body.empty()) {
        if (auto done = stream.write_all(body, deadline); !done) return std::unexpected(FrameError::of_io(done.error()));
    }
    return {};
}

// Loops read_some until out is full. A zero-byte read means the stream ended, and that is Eof with
// the label even when part of out was already filled.
std::expected<void, FrameError> read_exact_labeled(platform::LocalStream& stream, std::span<char> out, const char* label,
                                                   platform::Deadline deadline) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        auto n = stream.read_some(out.subspan(filled), deadline);
        if (!n) return std::unexpected(FrameError::of_io(n.error()));
        if (*n == 0) return std::unexpected(eof(label));
        filled += *n;
    }
    return {};
}

std::expected<std::string, FrameError> read_frame(platform::LocalStream& stream, platform::Deadline deadline) {
    return read_frame_with(
        [&](std::span<char> out, const char* label) { return read_exact_labeled(stream, out, label, deadline); });
}

// Copies from the buffered window [begin_, end_) and refills it only when it is empty. Bytes left
// over stay in the window for the next call.
std::expected<void, FrameError> FrameReadBuffer::read_exact_labeled_buffered(platform::LocalStream& stream,
                                                                             std::span<char> out, const char* label,
                                                                             platform::Deadline deadline) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        if (begin_ == end_) {
            // A read as large as what is still wanted goes past the buffer.
            const std::size_t wanted = out.size() - filled;
            // For example, a 65536-byte body chunk is read straight into out. If read_some returns
            // less, the smaller remainder may then go through the buffer.
            if (wanted >= kFrameReadBuffer) {
                auto n = stream.read_some(out.subspan(filled), deadline);
                if (!n) return std::unexpected(FrameError::of_io(n.error()));
                if (*n == 0) return std::unexpected(eof(label));
                filled += *n;
                continue;
            }
            // One read may bring in bytes past the current frame. They stay between begin_ and
            // end_ for the following read.
            auto n = stream.read_some(std::span<char>(data_.get(), kFrameReadBuffer), deadline);
            if (!n) return std::unexpected(FrameError::of_io(n.error()));
            if (*n == 0) return std::unexpected(eof(label));
            begin_ = 0;
            end_ = *n;
        }
        // Takes whatever is buffered or still needed, whichever is smaller.
        const std::size_t take = std::min(end_ - begin_, out.size() - filled);
        std::memcpy(out.data() + filled, data_.get() + begin_, take);
        begin_ += take;
        filled += take;
    }
    return {};
}

std::expected<std::string, FrameError> FrameReadBuffer::read_frame(platform::LocalStream& stream,
                                                                   platform::Deadline deadline) {
    return read_frame_with([&](std::span<char> out, const char* label) {
        return read_exact_labeled_buffered(stream, out, label, deadline);
    });
}

}  // namespace quor::procsup
