// Frames on a real Unix-domain socket: the header, the limit, the labels of
// a stream that ends inside a frame, and the client's read buffer.

#include "procsup/broker_framing.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "broker_test_support.hpp"

namespace quor::procsup {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using quor::testing::kPatience;
using quor::testing::protoc_decode;
using quor::testing::TempDir;
using quor::testing::to_hex;

// Builds the five-byte header that precedes each body: the marker byte, then the length as four
// little-endian bytes, so header(5) is 01 05 00 00 00. The marker parameter lets cases send a
// wrong one.
std::string header(std::uint32_t length, char marker = 0x01) {
    std::string out(1, marker);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
    return out;
}

// A client stream and the raw peer socket at its other end.
struct Pair {
    TempDir temp;
    int listener = -1;
    int peer = -1;
    platform::LocalStream stream;

    Pair() {
        const auto path = temp / "s";
        // The listener binds and listens before the connect, so the kernel queues the client's
        // connection in the backlog. The later accept4 on this same thread then finds it waiting,
        // and no second thread is needed.
        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copies at most one byte less than sun_path holds, so the zeroed last byte of the
        // value-initialized address keeps the path terminated.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener, 4), 0);
        auto connected = platform::connect_local_socket(path, Clock::now() + kPatience);
        EXPECT_TRUE(connected.has_value());
        if (connected) stream = std::move(*connected);
        peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    ~Pair() {
        close_peer();
        ::close(listener);
    }
    // Loops because ::send may take fewer bytes than asked. MSG_NOSIGNAL makes a send to a closed
    // client fail with an error instead of raising SIGPIPE. A send larger than the socket buffer
    // blocks until the client reads.
    void send(const std::string& bytes) const {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(peer, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            ASSERT_GT(n, 0);
            done += static_cast<std::size_t>(n);
        }
    }
    void close_peer() {
        if (peer >= 0) ::close(peer);
        peer = -1;
    }
    // Whatever the peer has received so far, without waiting.
    std::string received() const {
        std::string out;
        char buffer[4096];
        for (;;) {
            // MSG_DONTWAIT returns at once: a result of 0 (the client has closed) or -1 (nothing
            // queued) ends the loop with what was read so far.
            const ssize_t n = ::recv(peer, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0) return out;
            out.append(buffer, static_cast<std::size_t>(n));
        }
    }
};

TEST(BrokerFraming, WrittenFramesCarryMarkerLengthAndBody) {
    Pair pair;
    Frame frame;
    frame.envelope_version = 1;
    frame.kind = 1;
    frame.payload_protocol = 31820;
    frame.payload = "abc";
    frame.request_id = 9;
    // The peer's bytes are collected right after write_frame returns, with no wait, so the whole
    // frame must already be queued at the peer.
    ASSERT_TRUE(write_frame(pair.stream, frame, Clock::now() + kPatience).has_value());
    const std::string body = frame_to_vec(frame);
    const std::string got = pair.received();
    // The header length is the encoded body size, not the payload size.
    EXPECT_EQ(to_hex(got), to_hex(header(static_cast<std::uint32_t>(body.size())) + body));
    EXPECT_EQ(protoc_decode("Frame", got.substr(5)),
              "envelope_version: 1\nkind: Response\npayload_protocol: 31820\npayload: \"abc\"\nrequest_id: 9\n");

    // An empty frame is its header alone.
    ASSERT_TRUE(write_frame(pair.stream, Frame{}, Clock::now() + kPatience).has_value());
    // Frame{} has every field at its default, so it encodes to no body bytes and the header
    // carries length 0.
    EXPECT_EQ(to_hex(pair.received()), "0100000000");
}

TEST(BrokerFraming, FrameAboveTheLimitIsNotWritten) {
    Pair pair;
    Frame frame;
    // The payload alone equals the limit, so the field's tag and length prefix push the encoded
    // body past it.
    frame.payload = std::string(kMaxFrameBody, 'p');
    auto written = write_frame(pair.stream, frame, Clock::now() + kPatience);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind, FrameErrorKind::TooLarge);
    EXPECT_EQ(written.error().length, frame_encoded_len(frame));
    EXPECT_EQ(written.error().limit, kMaxFrameBody);
    // Empty means not even the header was sent: the size check comes before any write.
    EXPECT_EQ(pair.received(), "");
}

TEST(BrokerFraming, ReadingWhatThePeerSends) {
    const std::string body = frame_to_vec(Frame{1, 1, 0, "x", 3});
    struct Case {
        const char* name;
        std::string bytes;
        bool close_after;
        FrameErrorKind error;  // Io here means: no error expected
        const char* text;
    };
    // Cases that leave the stream open must be decided from the bytes alone, or the read would
    // wait until kPatience. A too-large length fails from the header without waiting for a body. A
    // length of exactly the limit is accepted and fails only when the stream ends three bytes into
    // the body.
    const std::vector<Case> cases = {
        {"a whole frame", header(static_cast<std::uint32_t>(body.size())) + body, false, FrameErrorKind::Io, nullptr},
        {"an empty body", header(0), false, FrameErrorKind::Io, nullptr},
        {"marker 0x00", header(static_cast<std::uint32_t>(body.size()), 0x00) + body, false, FrameErrorKind::BadMarker,
         "bad frame marker 0x00 (expected 0x01)"},
        {"marker 0x02", header(static_cast<std::uint32_t>(body.size()), 0x02) + body, false, FrameErrorKind::BadMarker,
         "bad frame marker 0x02 (expected 0x01)"},
        {"length above the limit, nothing more sent", header(kMaxFrameBody + 1), false, FrameErrorKind::TooLarge,
         "frame too large: 16777217 bytes (limit 16777216)"},
        {"largest length field", header(0xFFFFFFFF), false, FrameErrorKind::TooLarge,
         "frame too large: 4294967295 bytes (limit 16777216)"},
        {"closed before the frame", "", true, FrameErrorKind::Eof,
         "unexpected end of stream while reading the framing byte"},
        {"closed inside the length", header(5).substr(0, 3), true, FrameErrorKind::Eof,
         "unexpected end of stream while reading the body length header"},
        {"closed inside the body", header(10) + "abc", true, FrameErrorKind::Eof,
         "unexpected end of stream while reading the frame body"},
        {"the limit declared, three bytes sent", header(kMaxFrameBody) + "abc", true, FrameErrorKind::Eof,
         "unexpected end of stream while reading the frame body"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pair pair;
        // Sends on the test thread before reading, since these inputs are small. Closing
        // afterwards lets the client see the sent bytes first, then the end of stream.
        pair.send(c.bytes);
        if (c.close_after) pair.close_peer();
        // Each case is decided by what came: the deadline is far away.
        auto read = read_frame(pair.stream, Clock::now() + kPatience);
        if (c.text == nullptr) {
            ASSERT_TRUE(read.has_value()) << fmt_frame_error(read.error());
            // On success the result is the body alone, the bytes after the five-byte header. For
            // the empty body that is an empty string.
            EXPECT_EQ(*read, c.bytes.substr(5));
        } else {
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error().kind, c.error);
            EXPECT_EQ(fmt_frame_error(read.error()), c.text);
        }
    }
}

TEST(BrokerFraming, BodyOfExactlyTheLimitIsRead) {
    Pair pair;
    // 2 + 1 + 4 + 16,777,209 bytes: version 1 and a payload filling the rest.
    Frame frame;
    frame.envelope_version = 1;
    frame.payload = std::string(kMaxFrameBody - 7, 'z');
    const std::string body = frame_to_vec(frame);
    ASSERT_EQ(body.size(), kMaxFrameBody);
    // Sixteen MiB is far larger than a socket buffer, so send blocks until read_frame drains it.
    // Sending on this thread before reading would deadlock.
    std::thread writer([&] { pair.send(header(kMaxFrameBody) + body); });
    auto read = read_frame(pair.stream, Clock::now() + kPatience);
    writer.join();
    ASSERT_TRUE(read.has_value()) << fmt_frame_error(read.error());
    auto decoded = decode_frame(*read);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->payload.size(), kMaxFrameBody - 7);
}

TEST(BrokerFraming, SilentPeerEndsTheReadAtTheDeadline) {
    Pair pair;
    // Three of ten declared body bytes arrive and the peer stays open, so only the deadline can
    // end the read.
    pair.send(header(10) + "abc");  // part of a body, then nothing
    auto read = read_frame(pair.stream, Clock::now() + 300ms);
    ASSERT_FALSE(read.has_value());
    // A timeout is reported as an Io error with timed_out set, distinct from Eof, which needs the
    // stream to end.
    EXPECT_EQ(read.error().kind, FrameErrorKind::Io);
    EXPECT_TRUE(read.error().io.timed_out());
    EXPECT_EQ(fmt_frame_error(read.error()),
              "frame I/O failed: a read from the local stream did not complete before the deadline");
}

TEST(BrokerFraming, BufferedAndUnbufferedReadsKeepFramesApart) {
    // The third payload spans more than three read buffers, so its frame needs several refills.
    // The last frame has an empty payload but a non-zero request_id, so its body is not empty.
    std::vector<Frame> frames = {Frame{1, 1, 0, "first", 1}, Frame{1, 1, 0, "second", 2},
                                 Frame{1, 1, 0, std::string(3 * kFrameReadBuffer + 17, 'L'), 3}, Frame{1, 1, 0, "", 4}};
    std::string wire;
    for (const auto& f : frames) {
        const std::string body = frame_to_vec(f);
        wire += header(static_cast<std::uint32_t>(body.size())) + body;
    }
    {
        SCOPED_TRACE("through the buffer");
        Pair pair;
        std::thread writer([&] { pair.send(wire); });
        // One buffer serves every frame, so any bytes it reads ahead past one frame must be kept
        // for the next call.
        FrameReadBuffer buffer;
        for (const auto& f : frames) {
            auto body = buffer.read_frame(pair.stream, Clock::now() + kPatience);
            ASSERT_TRUE(body.has_value()) << fmt_frame_error(body.error());
            EXPECT_EQ(decode_frame(*body).value(), f);
        }
        writer.join();
        pair.close_peer();
        auto end = buffer.read_frame(pair.stream, Clock::now() + kPatience);
        ASSERT_FALSE(end.has_value());
        // The end is met at the framing byte, which shows the buffer held no leftover bytes after
        // the last frame.
        EXPECT_EQ(end.error().label, "framing byte");
    }
    {
        SCOPED_TRACE("straight from the stream");
        Pair pair;
        std::thread writer([&] { pair.send(wire); });
        for (const auto& f : frames) {
            // Without a buffer, each read must take exactly one frame's bytes from the stream, or
            // the next frame would be read from its middle.
            auto body = read_frame(pair.stream, Clock::now() + kPatience);
            ASSERT_TRUE(body.has_value()) << fmt_frame_error(body.error());
            EXPECT_EQ(decode_frame(*body).value(), f);
        }
        writer.join();
    }
}

TEST(BrokerFraming, ErrorTexts) {
    // Each kind formats from its own fields: sent and received for the mismatches, kind_received
    // for a wrong kind.
    FrameError mismatch;
    mismatch.kind = FrameErrorKind::RequestIdMismatch;
    mismatch.sent = 1;
    mismatch.received = 7;
    EXPECT_EQ(fmt_frame_error(mismatch), "response request_id 7 does not match request 1");
    FrameError protocol;
    protocol.kind = FrameErrorKind::ProtocolMismatch;
    protocol.sent = 31820;
    protocol.received = 31821;
    EXPECT_EQ(fmt_frame_error(protocol), "response payload_protocol 31821 does not match request protocol 31820");
    FrameError kind;
    kind.kind = FrameErrorKind::KindNotResponse;
    kind.kind_received = 2;
    EXPECT_EQ(fmt_frame_error(kind), "response kind 2 is not RESPONSE");
    EXPECT_EQ(fmt_frame_error(FrameError::of_io(platform::IoError::from_os(EPIPE))),
              "frame I/O failed: Broken pipe (os error 32)");
}

}  // namespace
}  // namespace quor::procsup
