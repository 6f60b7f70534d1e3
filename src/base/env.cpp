/*
 * Derives two filtered views from env_raw: env_text drops values that are not valid UTF-8,
 * env_non_empty drops empty ones; unset stays nullopt.
 */
#include "base/env.hpp"

#include "base/text.hpp"

namespace quor {

bool env_is_set(const char* name) { return env_raw(name).has_value(); }

std::optional<std::string> env_text(const char* name) {
    auto value = env_raw(name);
    if (value && !is_valid_utf8(*value)) return std::nullopt;
    return value;
}

std::optional<std::string> env_non_empty(const char* name) {
    auto value = env_raw(name);
    if (value && value->empty()) return std::nullopt;
    return value;
}

}  // namespace quor
