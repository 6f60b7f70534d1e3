/*
 * Builds the POSIX user identity text from the effective user id, for example "unix-uid:1000".
 */
#include "platform/user_identity.hpp"

#include <unistd.h>

namespace quor::platform {

std::uint32_t current_user_id() { return static_cast<std::uint32_t>(::geteuid()); }

std::expected<std::string, std::string> current_user_identity() {
    return "unix-uid:" + std::to_string(current_user_id());
}

}  // namespace quor::platform
