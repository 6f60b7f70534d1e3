#include "hook/intake.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <expected>
#include <limits>

#include "base/env.hpp"
#include "base/text.hpp"
#include "platform/memory.hpp"
#include "platform/stdio.hpp"

namespace quor::hook {

namespace {

constexpr double kSmallestTimeout = 0.01;
// Longer waits than this are treated as this: a deadline of some centuries
// is as good as none, and the clock arithmetic stays representable.
constexpr double kLongestTimeout = 1.0e9;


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

    // The reads happen on this thread: the platform's wait stands between
    // them, so no read ever blocks past the wait target and a writer that
    // keeps the pipe open costs at most the idle timeout.
    const auto deadline = Clock::now() + deadline_length;
    std::optional<Clock::time_point> idle_at;
    std::string buffer;
    StdinPayload payload;

    auto timed_out_reason = [&] {
        if (!idle_at) return kStopDeadline;
        return *idle_at <= deadline ? kStopIdle : kStopDeadline;
    };

    for (;;) {
        const auto now = Clock::now();
        const auto target = idle_at ? std::min(*idle_at, deadline) : deadline;
        if (now >= target || !platform::wait_stdin(target)) {
            payload.reason = std::string(timed_out_reason());
            break;
        }
        // Each read goes straight into the buffer's spare room (never
        // zero-filled), at most a chunk of it; a buffer with little room left
        // grows first. A short payload takes one small allocation.
        const std::size_t had = buffer.size();
        const std::size_t spare = buffer.capacity() - had;
        const std::size_t room =
            spare >= kStdinLeastReadBytes ? std::min(spare, kStdinChunkBytes) : kStdinFirstReadBytes;
        std::expected<std::size_t, OsError> n = 0;
        buffer.resize_and_overwrite(had + room, [&](char* data, std::size_t) {
            n = platform::read_stdin(std::span<char>(data + had, room));
            return had + (n ? *n : 0);
        });
        if (!n) {
            payload.diagnostics.push_back("stdin_read_error mode=threaded error=" + n.error().display());
            break;
        }
        if (*n == 0) break;  // end of input
        idle_at = Clock::now() + idle_timeout;
        // A payload this long is judged with lists of hundreds of KiB:
        // from here on such blocks go back to the system when freed (set
        // before this buffer grows to one). An ordinary payload never gets
        // here.
        if (had < kStdinLongBytes && buffer.size() >= kStdinLongBytes) platform::return_large_blocks();
        if (buffer.size() > kStdinMaxBytes) {
            payload.reason = std::string(kStopMaxBytes);
            break;
        }
    }

    if (payload.reason) {
        payload.diagnostics.push_back("stdin_read_incomplete mode=threaded reason=" + *payload.reason +
                                      " bytes=" + std::to_string(buffer.size()));
    }

    payload.text = decode_payload_bytes(buffer);
    return payload;
}

std::string decode_payload_bytes(std::string_view bytes) {
    std::string text = decode_utf8_lossy(bytes);
    static constexpr std::string_view kBom = "\xEF\xBB\xBF";
    std::size_t start = 0;
    while (std::string_view(text).substr(start).starts_with(kBom)) start += kBom.size();
    text.erase(0, start);
    return text;
}

}  // namespace quor::hook
