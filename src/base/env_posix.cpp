// Variables of the process environment on POSIX: the bytes as they are.
#include <cstdlib>

#include "base/env.hpp"

namespace quor {

std::optional<std::string> env_raw(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace quor
