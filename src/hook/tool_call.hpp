#pragma once
// Taking the one tool call out of a decoded payload.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/tool_call.hpp"

namespace quor::hook {

// None exactly when the payload is not a JSON object.
std::optional<ToolCall> extract_tool_call(const Json& payload, const std::filesystem::path& default_cwd);

// Strings as their text, every other value as its compact JSON text.
std::vector<std::string> json_values_to_strings(const std::vector<Json>& values);

}  // namespace quor::hook
