#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hook/args.hpp"
#include "hook/intake.hpp"

namespace quor::hook {

// What the tool-call road asks of other programs; the hook's own runs use
// `git`.
struct ToolCallRoadServices {
    // The root of the repository `cwd` belongs to, asked for a command that
    // clones or adds a worktree; none when it cannot be had.
    std::function<std::optional<std::filesystem::path>(const std::filesystem::path& cwd)> repository_root;

    static ToolCallRoadServices real();
};

// The tool-call road once its payload has been read: decode, extract,
// judge and answer. The exit status, 0 or 2.
std::uint32_t run_tool_call(const std::string& event, bool explicit_event, bool gate_on, const StdinPayload& payload,
                            const ToolCallRoadServices& services);

// Reads the event name from the arguments and runs the event; the exit
// status, 0 or 2.
std::uint32_t hook_main(const std::vector<std::string>& args);

std::uint32_t run_hook_event(const HookArgs& args);

// True when --event named the event, else exactly when QUOR_HOOK_DISPATCH is
// not set at all.
bool project_hook_dispatch_enabled(bool explicit_event);

}  // namespace quor::hook
