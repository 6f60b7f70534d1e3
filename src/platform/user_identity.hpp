#pragma once
// The identity of the user the program runs as, as a text that is the same
// for every process of that user and differs between users: the broker's
// endpoint name is derived from it.

#include <cstdint>
#include <expected>
#include <string>

namespace quor::platform {

// "unix-uid:<uid>" with the effective user id in decimal on POSIX; on Windows
// "windows-sid:" followed by the token user's security identifier in
// lowercase hexadecimal. A failure is a text naming the failing call.
std::expected<std::string, std::string> current_user_identity();

// The effective user id (POSIX): the owner the runtime folder and every
// endpoint peer must have.
std::uint32_t current_user_id();

}  // namespace quor::platform
