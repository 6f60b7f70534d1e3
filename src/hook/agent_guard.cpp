/*
 * Decides whether an agent or workflow tool call is refused: the guard is on only when
 * QUOR_BLOCK_RECURSIVE_AGENTS reads as a true word, and it then refuses only a call that carries
 * an agent id.
 */
#include "hook/agent_guard.hpp"

#include "base/env.hpp"
#include "base/text.hpp"

namespace quor::hook {

bool recursive_agent_guard_enabled() {
    const auto value = env_text("QUOR_BLOCK_RECURSIVE_AGENTS");
    if (!value) return false;
    // Trimmed and lower-cased first, so " Yes " turns the guard on, while "2" or an empty value
    // leaves it off.
    const std::string word = ascii_lowercase(trim_ws(*value));
    return word == "1" || word == "on" || word == "yes" || word == "true";
}

std::optional<std::string> recursive_agent_block_message(std::string_view tool_name,
                                                         const std::optional<std::string>& agent_id, bool enabled) {
    if (!enabled) return std::nullopt;
    const std::string name = ascii_lowercase(tool_name);
    if (name != "agent" && name != "workflow") return std::nullopt;
    // A call without an agent id is the primary session's and passes.
    if (!agent_id) return std::nullopt;
    return "[quor_agent_depth_exceeded] subagent " + *agent_id +
           " may not create another agent. quor allows the primary session to delegate, but not a subagent to "
           "delegate again \xE2\x80\x94 recursive delegation is how one request becomes hundreds. Do this work in "
           "the current agent, or hand it back to the session that started you. Unset "
           "QUOR_BLOCK_RECURSIVE_AGENTS to disable this guard.";
}

}  // namespace quor::hook
