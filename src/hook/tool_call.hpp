#pragma once
// The one tool call a hook run is asked about, and taking it out of a
// decoded payload. The project hook dispatch is handed it whole.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace quor::hook {

struct ToolCall {
    std::string tool_name;                // "?" when the payload names none
    std::string command;                  // empty when the payload holds none
    std::filesystem::path cwd;
    std::optional<std::string> agent_id;  // never empty
    std::optional<Json> tool_input;       // any JSON value, null included
};

// None exactly when the payload is not a JSON object.
std::optional<ToolCall> extract_tool_call(const Json& payload, const std::filesystem::path& default_cwd);

// Strings as their text, every other value as its compact JSON text.
std::vector<std::string> json_values_to_strings(const std::vector<Json>& values);

}  // namespace quor::hook
