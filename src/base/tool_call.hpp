#pragma once
// The one tool call a hook run is asked about. Built by the hook runtime,
// handed whole to the project-hook dispatch.

#include <filesystem>
#include <optional>
#include <string>

#include "base/json.hpp"

namespace quor {

struct ToolCall {
    std::string tool_name;                // "?" when the payload names none
    std::string command;                  // empty when the payload holds none
    std::filesystem::path cwd;
    std::optional<std::string> agent_id;  // never empty
    std::optional<Json> tool_input;       // any JSON value, null included
};

}  // namespace quor
