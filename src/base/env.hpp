#pragma once
// Reading the process environment. Three views of one variable: set at all,
// set and valid UTF-8 text, set and not empty.

#include <optional>
#include <string>

namespace quor {

// True when the variable is set, whatever its value (also empty).
bool env_is_set(const char* name);

// The raw bytes of the variable, when it is set.
std::optional<std::string> env_raw(const char* name);

// The value when it is set and is valid UTF-8 text.
std::optional<std::string> env_text(const char* name);

// The raw value when it is set and not empty.
std::optional<std::string> env_non_empty(const char* name);

}  // namespace quor
