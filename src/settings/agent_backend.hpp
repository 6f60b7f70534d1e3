#pragma once
// The agent backends named in settings.

#include <optional>
#include <string_view>

namespace quor::settings {

enum class AgentBackend { Claude, Codex, DeepSeek };

// The backend a name stands for: "claude", "codex", "deepseek" or "zon",
// compared whole and ASCII-case-insensitively, without trimming.
std::optional<AgentBackend> parse_agent_backend(std::string_view name);

// The name settings write for a backend: "claude", "codex" or "zon".
std::string_view agent_backend_canonical_name(AgentBackend backend);

}  // namespace quor::settings
