#pragma once

#include <string>
#include <vector>

namespace quor::hook {

struct HookArgs {
    std::string event = "PreToolUse";
    bool explicit_event = false;  // the name came from --event
};

// Scans the program's arguments (after the program name) for --event.
HookArgs parse_hook_args(const std::vector<std::string>& args);

}  // namespace quor::hook
