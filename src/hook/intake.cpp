#include "hook/intake.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <cstdlib>
#include <variant>

#include "base/channel.hpp"
#include "base/env.hpp"
#include "base/text.hpp"
#include "platform/stdio.hpp"
#include "platform/thread.hpp"

namespace quor::hook {

namespace {

constexpr double kSmallestTimeout = 0.01;
// Longer waits than this are treated as this: a deadline of some centuries
// is as good as none, and the clock arithmetic stays representable.
constexpr double kLongestTimeout = 1.0e9;

struct ChunkData {
    std::unique_ptr<char[]> bytes;
    std::size_t size;
};
struct ChunkEof {};
struct ChunkError {
    std::string text;
};
using StdinChunk = std::variant<ChunkData, ChunkEof, ChunkError>;

// Standard floating-point syntax, exactly as written: optional sign, digits
// with an optional fraction, optional exponent, or inf/infinity/nan in any
// letter case.
std::optional<double> parse_decimal_seconds(const std::string& text) {
    std::string_view s = text;
    if (s.empty()) return std::nullopt;
    bool negative = false;
    std::string_view body = s;
    if (body[0] == '+' || body[0] == '-') {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    const std::string lower = [&] {
        std::string out(body);
        for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        return out;
    }();
    if (lower == "inf" || lower == "infinity") {
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (lower == "nan") return std::numeric_limits<double>::quiet_NaN();

    // digits [. digits] [(e|E) [sign] digits], at least one digit in the mantissa
    std::size_t i = 0, mantissa_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++mantissa_digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++mantissa_digits;
    }
    if (mantissa_digits == 0) return std::nullopt;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exp_digits;
        if (exp_digits == 0) return std::nullopt;
    }
    if (i != body.size()) return std::nullopt;

    double value = 0;
    const auto result = std::from_chars(body.data(), body.data() + body.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
        // Overflow gives infinity, underflow zero, as a float parse would.
        const bool tiny = lower.find("e-") != std::string::npos;
        value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (result.ec != std::errc()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

void stdin_reader_loop(Channel<StdinChunk>::Sender sender) {
    for (;;) {
        auto buffer = std::make_unique_for_overwrite<char[]>(kStdinChunkBytes);
        const auto n = platform::read_stdin(std::span<char>(buffer.get(), kStdinChunkBytes));
        if (!n) {
            sender.send(ChunkError{n.error().display()});
            return;
        }
        if (*n == 0) {
            sender.send(ChunkEof{});
            return;
        }
        if (!sender.send(ChunkData{std::move(buffer), *n})) return;
    }
}

}  // namespace

std::chrono::duration<double> env_seconds(const char* name, double default_seconds) {
    double seconds = default_seconds;
    if (auto text = env_text(name)) {
        if (auto parsed = parse_decimal_seconds(*text)) seconds = *parsed;
    }
    if (std::isnan(seconds) || seconds < kSmallestTimeout) seconds = kSmallestTimeout;
    if (seconds > kLongestTimeout) seconds = kLongestTimeout;
    return std::chrono::duration<double>(seconds);
}

StdinPayload read_stdin_with_timeouts() {
    using Clock = std::chrono::steady_clock;
    const auto idle_timeout = std::chrono::duration_cast<Clock::duration>(
        env_seconds("QUOR_HOOK_STDIN_IDLE_TIMEOUT_SEC", 0.25));
    const auto deadline_length = std::chrono::duration_cast<Clock::duration>(
        env_seconds("QUOR_HOOK_STDIN_DEADLINE_SEC", 2.0));

    auto [sender, receiver] = Channel<StdinChunk>::make();
    if (!platform::spawn_detached_thread(
            [sender = std::make_shared<Channel<StdinChunk>::Sender>(std::move(sender))]() mutable {
                stdin_reader_loop(std::move(*sender));
            })) {
        // Without a reader the run cannot go on; no verdict is printed.
        platform::write_stderr("[quor] cannot start the standard-input reader thread\n");
        std::_Exit(1);
    }

    const auto deadline = Clock::now() + deadline_length;
    std::optional<Clock::time_point> idle_at;
    std::string buffer;
    StdinPayload payload;

    auto timed_out_reason = [&] {
        if (!idle_at) return "deadline";
        return *idle_at <= deadline ? "idle" : "deadline";
    };

    for (;;) {
        const auto now = Clock::now();
        const auto target = idle_at ? std::min(*idle_at, deadline) : deadline;
        if (now >= target) {
            payload.reason = timed_out_reason();
            break;
        }
        std::optional<StdinChunk> chunk;
        const auto status = receiver.recv_until(target, chunk);
        if (status == RecvStatus::Timeout) {
            payload.reason = timed_out_reason();
            break;
        }
        if (status == RecvStatus::Disconnected) break;
        if (auto* data = std::get_if<ChunkData>(&*chunk)) {
            buffer.append(data->bytes.get(), data->size);
            idle_at = Clock::now() + idle_timeout;
            if (buffer.size() > kStdinMaxBytes) {
                payload.reason = "max_bytes";
                break;
            }
        } else if (std::holds_alternative<ChunkEof>(*chunk)) {
            break;
        } else {
            payload.diagnostics.push_back("stdin_read_error mode=threaded error=" +
                                          std::get<ChunkError>(*chunk).text);
            break;
        }
    }

    if (payload.reason) {
        payload.diagnostics.push_back("stdin_read_incomplete mode=threaded reason=" + *payload.reason +
                                      " bytes=" + std::to_string(buffer.size()));
    }

    std::string text = decode_utf8_lossy(buffer);
    static constexpr std::string_view kBom = "\xEF\xBB\xBF";
    std::size_t start = 0;
    while (std::string_view(text).substr(start).starts_with(kBom)) start += kBom.size();
    text.erase(0, start);
    payload.text = std::move(text);
    receiver.close();
    return payload;
}

}  // namespace quor::hook
