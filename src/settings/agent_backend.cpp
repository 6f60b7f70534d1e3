/*
 * Maps backend names from settings to the enum and back; two names parse to the third backend, and
 * writing that backend gives `zon`, so `deepseek` does not survive a round trip.
 */
#include "settings/agent_backend.hpp"

#include "base/text.hpp"

namespace quor::settings {

std::optional<AgentBackend> parse_agent_backend(std::string_view name) {
    if (ascii_iequals(name, "claude")) return AgentBackend::Claude;
    if (ascii_iequals(name, "codex")) return AgentBackend::Codex;
    if (ascii_iequals(name, "deepseek") || ascii_iequals(name, "zon")) return AgentBackend::DeepSeek;
    return std::nullopt;
}

std::string_view agent_backend_canonical_name(AgentBackend backend) {
    switch (backend) {
        case AgentBackend::Claude: return "claude";
        case AgentBackend::Codex: return "codex";
        case AgentBackend::DeepSeek: return "zon";
    }
    // Reached only by a value outside the three enumerators.
    return "claude";
}

}  // namespace quor::settings
