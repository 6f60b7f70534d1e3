#pragma once
// Base64 of frame payloads: the standard alphabet with "=" padding. The
// writer always pads; the reader takes only canonical text (padding exactly
// as the writer puts it, zero unused bits in the last symbol, no other
// characters, blanks and line ends included).

#include <expected>
#include <string>
#include <string_view>

namespace quor::daemon {

std::string base64_encode(std::string_view bytes);

// The bytes, or "invalid byte B at offset N", "invalid last symbol B at
// offset N", "invalid input length", "invalid padding" (B the byte's value).
std::expected<std::string, std::string> base64_decode(std::string_view text);

}  // namespace quor::daemon
