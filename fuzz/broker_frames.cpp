// What the broker client reads from the broker's pipe. The input is the
// byte stream the broker sends, on a real Unix-domain socket that ends after
// it: frames are read from it one after the other, by the greeting's
// unbuffered reader and by a client's buffered one, which read the same
// frames and stop with the same error. Each body is decoded as a `Frame`,
// its payload as a `HelloReply` and a `HandoffAck`, and checked as the
// handoff-ready event. The input is also decoded as a body itself.
// A decoded Frame, encoded again, has the length worked out beforehand and
// decodes to the same Frame.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "procsup/broker_client.hpp"
#include "procsup/broker_framing.hpp"
#include "procsup/broker_wire.hpp"

namespace {

using namespace quor::procsup;
using quor::fuzz::require;
using Clock = std::chrono::steady_clock;

// A listening socket in the scratch folder, for the whole run.
struct Listener {
    std::filesystem::path path;
    int fd = -1;

    Listener() : path(quor::fuzz::scratch_home() / "broker") {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0)
            std::abort();
    }
};

// A client stream whose peer has sent `bytes` and closed.
quor::platform::LocalStream stream_of(const Listener& listener, std::string_view bytes) {
    auto stream = quor::platform::connect_local_socket(listener.path, Clock::now() + std::chrono::seconds(5));
    if (!stream) std::abort();
    const int peer = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) std::abort();
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(peer, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) std::abort();
        sent += static_cast<std::size_t>(n);
    }
    ::close(peer);
    return std::move(*stream);
}

// The bodies read one after the other, then the error that ended the reading.
struct Reading {
    std::vector<std::string> bodies;
    std::string end;
};

template <class ReadFrame>
Reading read_all(ReadFrame read_frame) {
    Reading out;
    for (;;) {
        auto body = read_frame();
        if (!body) {
            out.end = fmt_frame_error(body.error());
            return out;
        }
        out.bodies.push_back(std::move(*body));
    }
}

void look_at_payload(std::string_view payload) {
    if (auto reply = decode_hello_reply(payload)) {
        if (const auto* refused = std::get_if<Refused>(&reply->result))
            (void)fmt_broker_error_code(broker_error_code_from_wire(refused->code));
    } else {
        (void)reply.error().display();
    }
    if (auto ack = decode_handoff_ack(payload)) (void)check_handoff_ready(std::string(), ack->token);
    else (void)ack.error().display();
}

void look_at_body(const std::string& body) {
    auto frame = decode_frame(body);
    (void)check_handoff_ready(body, "");
    if (!frame) {
        (void)frame.error().display();
        return;
    }
    const std::string encoded = frame_to_vec(*frame);
    require(encoded.size() == frame_encoded_len(*frame), "a Frame's encoded length is worked out beforehand");
    auto again = decode_frame(encoded);
    require(again && *again == *frame, "a decoded Frame encoded again decodes the same");
    look_at_payload(frame->payload);
    if (auto ack = decode_handoff_ack(frame->payload)) (void)check_handoff_ready(body, ack->token);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Listener listener;
    const std::string_view bytes = quor::fuzz::as_text(data, size);
    const auto deadline = Clock::now() + std::chrono::seconds(5);

    auto plain = stream_of(listener, bytes);
    const Reading unbuffered = read_all([&] { return read_frame(plain, deadline); });
    auto client = stream_of(listener, bytes);
    FrameReadBuffer buffer;
    const Reading buffered = read_all([&] { return buffer.read_frame(client, deadline); });
    require(buffered.bodies == unbuffered.bodies && buffered.end == unbuffered.end,
            "the buffered reader reads the frames the unbuffered one reads");

    for (const auto& body : unbuffered.bodies) look_at_body(body);
    look_at_body(std::string(bytes));
    look_at_payload(bytes);
    return 0;
}
