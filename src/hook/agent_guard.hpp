#pragma once
// Refuses agent and workflow tools called by a sub-agent.

#include <optional>
#include <string>
#include <string_view>

namespace quor::hook {

// QUOR_BLOCK_RECURSIVE_AGENTS trimmed and lower-cased is 1, on, yes or true.
bool recursive_agent_guard_enabled();

std::optional<std::string> recursive_agent_block_message(std::string_view tool_name,
                                                         const std::optional<std::string>& agent_id, bool enabled);

}  // namespace quor::hook
