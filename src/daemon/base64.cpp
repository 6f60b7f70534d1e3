/*
 * Converts between raw bytes and padded standard Base64 text. Encoding packs each three bytes into
 * a 24-bit value and writes four 6-bit symbols, then pads a short tail. Decoding first checks the
 * whole text against the canonical form: the alphabet, the place and count of the padding, and
 * zero unused bits. Only after that does it rebuild bytes through a bit buffer, so a failed decode
 * gives no partial output. The decode table is built at compile time from the same alphabet the
 * encoder uses.
 */
#include "daemon/base64.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace quor::daemon {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Reverse lookup from byte to symbol value, with -1 for every byte outside the alphabet, '='
// included. It is built at compile time from kAlphabet, so the two tables always agree.
constexpr std::array<std::int8_t, 256> kValues = [] {
    std::array<std::int8_t, 256> values{};
    values.fill(-1);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i)
        values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return values;
}();

std::string byte_error(std::string_view what, char c, std::size_t offset) {
    return std::string(what) + " " + std::to_string(static_cast<unsigned char>(c)) + " at offset " +
           std::to_string(offset);
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    // Four symbols for each started group of three bytes: 4 bytes give (4+2)/3*4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16) |
                                (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8) |
                                static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One byte left over fills 8 of 12 bits and gets two symbols plus "==". Two bytes fill 16 of
    // 18 bits and get three symbols plus one "=".
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const std::uint32_t v = (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16) |
                                (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::expected<std::string, std::string> base64_decode(std::string_view text) {
    // The symbols end at the first "="; only "=" may follow it.
    const std::size_t data_length = std::min(text.find('='), text.size());
    for (std::size_t i = 0; i < data_length; ++i)
        if (kValues[static_cast<unsigned char>(text[i])] < 0) return std::unexpected(byte_error("invalid byte", text[i], i));
    for (std::size_t i = data_length; i < text.size(); ++i) {
        if (text[i] == '=') continue;
        // A symbol after padding: the padding is misplaced. Anything else is
        // a stray byte of its own.
        if (kValues[static_cast<unsigned char>(text[i])] >= 0)
            return std::unexpected(byte_error("invalid byte", text[data_length], data_length));
        return std::unexpected(byte_error("invalid byte", text[i], i));
    }

    const std::size_t padding = text.size() - data_length;
    // Each symbol holds 6 bits. A tail of 2 symbols is 12 bits (1 byte), and 3 symbols are 18 bits
    // (2 bytes). A single symbol is 6 bits, too few for any byte.
    const std::size_t tail = data_length % 4;
    if (tail == 1) return std::unexpected(std::string("invalid input length"));
    const std::size_t expected_padding = tail == 0 ? 0 : 4 - tail;
    if (padding != expected_padding) return std::unexpected(std::string("invalid padding"));

    // The bits of the last symbol that carry no byte must be zero.
    if (tail != 0) {
        const std::size_t last = data_length - 1;
        const auto value = static_cast<std::uint8_t>(kValues[static_cast<unsigned char>(text[last])]);
        // With a tail of 2, the low 4 bits of the last symbol lie beyond the byte; with a tail of
        // 3, its low 2 bits do.
        const std::uint8_t unused = tail == 2 ? 0x0F : 0x03;
        if ((value & unused) != 0) return std::unexpected(byte_error("invalid last symbol", text[last], last));
    }

    std::string out;
    out.reserve(data_length / 4 * 3 + 2);
    std::uint32_t buffer = 0;
    int bits = 0;
    // Each symbol pushes 6 bits into the buffer; once 8 or more are held, the top 8 of them leave
    // as one byte. High bits shifted past 32 are lost, and only the masked low byte is ever read.
    for (std::size_t i = 0; i < data_length; ++i) {
        buffer = (buffer << 6) | static_cast<std::uint32_t>(kValues[static_cast<unsigned char>(text[i])]);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return out;
}

}  // namespace quor::daemon
