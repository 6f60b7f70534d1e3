// A stand-in for the taskmote broker, or for a backend behind it, that the
// broker client's tests talk to over a real local endpoint: a Unix-domain
// socket on POSIX, a named pipe on Windows (helpers/fake_io.hpp).
//
// It listens on the endpoint of the pipe text N (on POSIX in the folder D),
// writes its ready file, and serves connections
// one after another with the canned answers its options choose. Everything
// it receives and every connection event goes to its log file, one line
// each, so a test can check what the client sent:
//   accept                  a connection was accepted
//   hello <hex>             the body of a greeting frame
//   request <id> <protocol> <hex payload>
//   eof                     the client closed the connection
//   holding the handoff     the greeting is answered; the handoff event
//                           waits for its file
//   lifetime                the lifetime ran out
//
// Its frames are written by its own small encoder, independent of the
// client's. It ends by itself when its lifetime passes (10 minutes unless
// given: the test that started it ends it long before).
//
// With --busy-until F the endpoint is busy (a connection of its own takes
// its only place) until the file F exists; with --hold-handoff-until F the
// handoff event goes out once F exists. A file the test never makes holds
// for the whole lifetime.
//
//   fake_broker --dir D --name N --ready F --log L [--role broker|backend]
//     [--greeting MODE] [--code N] [--reason T] [--retry N]
//     [--backend TEXT] [--handoff MODE] [--hold-handoff-until F]
//     [--reply MODE] [--payload HEX] [--busy-until F] [--as-uid U]
//     [--lifetime-ms N]
// (--as-uid: POSIX only.)

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "helpers/fake_io.hpp"
#include "helpers/hex.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using quor::fake_io::Conn;
using quor::testing::from_hex;
using quor::testing::to_hex;

std::map<std::string, std::string> options;
Clock::time_point end_of_life;
FILE* log_file = nullptr;

std::string option(const std::string& name, const std::string& fallback = "") {
    const auto it = options.find(name);
    return it == options.end() ? fallback : it->second;
}

void log_line(const std::string& line) {
    if (!log_file) return;
    std::fprintf(log_file, "%s\n", line.c_str());
    std::fflush(log_file);
}

// ---- a small protobuf writer and reader -------------------------------------

void varint(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}
void field_varint(std::string& out, int field, std::uint64_t value) {
    if (value == 0) return;
    varint(out, static_cast<std::uint64_t>(field) << 3);
    varint(out, value);
}
void field_bytes(std::string& out, int field, const std::string& value) {
    if (value.empty()) return;
    varint(out, (static_cast<std::uint64_t>(field) << 3) | 2);
    varint(out, value.size());
    out += value;
}

struct FrameOut {
    std::uint64_t envelope = 1, kind = 1, protocol = 0, id = 0, encoding = 0;
    std::string payload;
};

std::string encode(const FrameOut& f) {
    std::string out;
    field_varint(out, 1, f.envelope);
    field_varint(out, 2, f.kind);
    field_varint(out, 3, f.protocol);
    field_bytes(out, 4, f.payload);
    field_varint(out, 5, f.id);
    field_varint(out, 6, f.encoding);
    return out;
}

std::string header(std::uint32_t length, unsigned char marker = 0x01) {
    std::string out(1, static_cast<char>(marker));
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
    return out;
}

std::string framed(const std::string& body) { return header(static_cast<std::uint32_t>(body.size())) + body; }

struct FrameIn {
    std::uint64_t protocol = 0, id = 0;
    std::string payload;
};

bool read_varint(const std::string& in, std::size_t& pos, std::uint64_t& value) {
    value = 0;
    for (int shift = 0; pos < in.size() && shift < 64; shift += 7) {
        const auto byte = static_cast<unsigned char>(in[pos++]);
        value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) return true;
    }
    return false;
}

// Fields 3, 4 and 5 of a request frame; other fields skipped.
std::optional<FrameIn> decode_request(const std::string& in) {
    FrameIn f;
    std::size_t pos = 0;
    while (pos < in.size()) {
        std::uint64_t key = 0, value = 0;
        if (!read_varint(in, pos, key)) return std::nullopt;
        switch (key & 7) {
            case 0:
                if (!read_varint(in, pos, value)) return std::nullopt;
                if ((key >> 3) == 3) f.protocol = value;
                if ((key >> 3) == 5) f.id = value;
                break;
            case 2:
                if (!read_varint(in, pos, value) || value > in.size() - pos) return std::nullopt;
                if ((key >> 3) == 4) f.payload = in.substr(pos, value);
                pos += value;
                break;
            default: return std::nullopt;
        }
    }
    return f;
}

// ---- I/O, bounded by the lifetime ----------------------------------------------

// Waits until the file exists; false when the lifetime ended first.
bool wait_for_file(const std::string& path) {
    for (;;) {
        std::error_code ec;
        if (std::filesystem::exists(path, ec)) return true;
        if (Clock::now() >= end_of_life) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool send_all(Conn fd, const std::string& bytes) { return quor::fake_io::endpoint_send(fd, bytes, end_of_life); }

// Reads exactly `size` bytes; false at end of stream, on error or at the
// end of the lifetime.
bool recv_exact(Conn fd, std::string& out, std::size_t size) {
    out.assign(size, '\0');
    std::size_t done = 0;
    while (done < size) {
        const auto n = quor::fake_io::endpoint_read(fd, out.data() + done, size - done, end_of_life);
        if (!n || *n == 0) return false;
        done += *n;
    }
    return true;
}

std::optional<std::string> read_frame(Conn fd) {
    std::string head;
    if (!recv_exact(fd, head, 5) || head[0] != 0x01) return std::nullopt;
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length |= static_cast<std::uint32_t>(static_cast<unsigned char>(head[1 + i])) << (8 * i);
    std::string body;
    if (length > (1u << 24) || !recv_exact(fd, body, length)) return std::nullopt;
    return body;
}

// Waits until the client closes the connection (or the lifetime ends).
void hold_until_closed(Conn fd) {
    char sink[4096];
    for (;;) {
        const auto n = quor::fake_io::endpoint_read(fd, sink, sizeof sink, end_of_life);
        if (!n) {
            log_line("lifetime");
            return;
        }
        if (*n == 0) {
            log_line("eof");
            return;
        }
    }
}

// ---- answers ---------------------------------------------------------------

const std::string kToken = "tok-123";

std::string negotiated_reply() {
    std::string negotiated;
    field_varint(negotiated, 1, 31820);
    field_bytes(negotiated, 2, "2.8.1");
    field_bytes(negotiated, 3, option("backend"));
    field_bytes(negotiated, 4, "first warning");
    if (option("handoff", "none") != "none") {
        // Capability bits and token, as given (bit 0 and "tok-123" by default).
        const std::uint64_t caps = std::stoull(option("caps", "1"));
        if (caps != 0) field_varint(negotiated, 5, caps);
        const std::string token = option("token", kToken);
        if (!token.empty()) field_bytes(negotiated, 7, token);
    }
    field_varint(negotiated, 8, 99);
    std::string reply;
    field_bytes(reply, 1, negotiated);
    return reply;
}

std::string refused_reply() {
    std::string refused;
    field_bytes(refused, 1, option("reason", "no"));
    field_varint(refused, 2, 1);
    field_varint(refused, 3, 2);
    // The code as the signed 32-bit value protobuf writes (sign-extended).
    field_varint(refused, 4, static_cast<std::uint64_t>(static_cast<std::int64_t>(std::stoll(option("code", "0")))));
    std::string entry;
    field_bytes(entry, 1, "k");
    field_bytes(entry, 2, "v");
    field_bytes(refused, 5, entry);
    field_varint(refused, 6, std::stoull(option("retry", "0")));
    std::string reply;
    field_bytes(reply, 2, refused);
    return reply;
}

// Answers request frames until the client closes the connection.
void serve_requests(Conn fd) {
    const std::string mode = option("reply", "echo");
    for (;;) {
        const auto body = read_frame(fd);
        if (!body) {
            log_line("eof");
            return;
        }
        const auto request = decode_request(*body);
        if (!request) {
            log_line("undecodable " + to_hex(*body));
            return;
        }
        log_line("request " + std::to_string(request->id) + " " + std::to_string(request->protocol) + " " +
                 to_hex(request->payload));
        if (mode == "silent") return hold_until_closed(fd);
        if (mode == "close") return;
        FrameOut f;
        f.kind = 1;
        f.protocol = request->protocol;
        f.id = request->id;
        f.payload = "echo:" + request->payload;
        if (mode == "payload") f.payload = from_hex(option("payload"));
        if (mode == "wrong-id") f.id = 7;
        if (mode == "wrong-protocol") f.protocol = request->protocol + 1;
        if (mode == "wrong-kind") f.kind = 2;
        if (mode == "version2") f.envelope = 2;
        std::string bytes = framed(encode(f));
        if (mode == "truncated") bytes = bytes.substr(0, bytes.size() - 1);
        if (mode == "huge") bytes = header((1u << 24) + 1);
        if (mode == "bad-marker") bytes[0] = 0x00;
        if (mode == "garbage") bytes = framed(std::string("\x0a", 1));
        if (mode == "two-in-one") {
            // The reply to this request and, in the same write, the reply to
            // the next one; the next request then gets nothing more.
            FrameOut next = f;
            next.id = request->id + 1;
            next.payload = "early";
            bytes += framed(encode(next));
            send_all(fd, bytes);
            const auto second = read_frame(fd);
            if (second) {
                if (const auto r = decode_request(*second))
                    log_line("request " + std::to_string(r->id) + " " + std::to_string(r->protocol) + " " + to_hex(r->payload));
            }
            return hold_until_closed(fd);
        }
        send_all(fd, bytes);
        if (mode == "truncated") return;  // closes inside the frame
        if (mode == "huge" || mode == "bad-marker") return hold_until_closed(fd);
    }
}

// Answers a greeting and, where the mode says so, waits for the client to
// close the connection or serves the requests a handoff brings.
void answer_greeting(Conn fd) {
    const std::string mode = option("greeting", "negotiated");
    if (mode == "close") return;
    if (mode == "silent") return hold_until_closed(fd);
    FrameOut f;
    f.kind = 1;
    f.id = 1;
    f.payload = negotiated_reply();
    if (mode == "refused") f.payload = refused_reply();
    if (mode == "version2") f.envelope = 2;
    if (mode == "kind-request") f.kind = 0;
    if (mode == "kind-event") f.kind = 2;
    if (mode == "protocol7") f.protocol = 7;
    if (mode == "compressed") f.encoding = 1;
    if (mode == "reply-id7") f.id = 7;
    if (mode == "no-result") f.payload.clear();
    if (mode == "bad-payload") f.payload = std::string("\x0a\x05\x01", 3);  // a Negotiated that runs past the end
    std::string bytes = framed(encode(f));
    if (mode == "garbage") bytes = framed(std::string("\xff\xff\xff", 3));
    if (mode == "bad-marker") bytes[0] = 0x02;
    if (mode == "huge") bytes = header((1u << 24) + 1);
    if (mode == "short-header") bytes = std::string("\x01\x10\x00", 3);
    if (mode == "truncated") bytes = bytes.substr(0, bytes.size() - 2);
    send_all(fd, bytes);
    if (mode == "short-header" || mode == "truncated") return;

    const std::string handoff = option("handoff", "none");
    if (handoff != "none" && mode == "negotiated") {
        if (handoff == "silent") return hold_until_closed(fd);
        if (const std::string hold = option("hold-handoff-until"); !hold.empty()) {
            log_line("holding the handoff");
            if (!wait_for_file(hold)) {
                log_line("lifetime");
                return;
            }
        }
        std::string ack;
        field_bytes(ack, 1, handoff == "bad-token" ? std::string("tok-999") : kToken);
        field_varint(ack, 2, handoff == "refused" ? 0 : 1);
        field_varint(ack, 4, 5);
        FrameOut event;
        event.kind = handoff == "wrong-kind" ? 1 : 2;
        event.protocol = 53503;
        event.payload = ack;
        send_all(fd, framed(encode(event)));
        // After an accepted handoff the broker's pipe carries the requests.
        if (handoff == "ack") return serve_requests(fd);
    }
    hold_until_closed(fd);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string name = argv[i];
        if (name.rfind("--", 0) == 0) options[name.substr(2)] = argv[i + 1];
    }
    quor::fake_io::start_up();
    end_of_life = Clock::now() + std::chrono::milliseconds(std::stoll(option("lifetime-ms", "600000")));
    log_file = std::fopen(option("log").c_str(), "ab");
    FILE* ready = std::fopen(option("ready").c_str(), "wb");
    if (!log_file || !ready) return 2;

    const std::string busy_until = option("busy-until");
    if (!quor::fake_io::endpoint_listen(option("dir"), option("name"), !busy_until.empty(), option("as-uid"))) return 2;
    std::fputs("ready\n", ready);
    std::fclose(ready);

    // A busy endpoint is released once its file is there.
    if (!busy_until.empty()) {
        if (!wait_for_file(busy_until)) return 0;
        quor::fake_io::endpoint_release_busy();
    }

    const bool broker = option("role", "broker") == "broker";
    for (;;) {
        const Conn fd = quor::fake_io::endpoint_accept(end_of_life);
        if (fd == quor::fake_io::kNone) return 0;
        log_line("accept");
        if (broker) {
            const auto body = read_frame(fd);
            if (!body) {
                log_line("eof");
                quor::fake_io::endpoint_close(fd);
                continue;
            }
            log_line("hello " + to_hex(*body));
            answer_greeting(fd);
        } else {
            serve_requests(fd);
        }
        quor::fake_io::endpoint_close(fd);
    }
}
