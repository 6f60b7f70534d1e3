#include "hook/gate.hpp"

#include "base/env.hpp"
#include "base/text.hpp"
#include "hook/hook_log.hpp"
#include "hook/verdicts.hpp"
#include "platform/stdio.hpp"

namespace quor::hook {

bool is_shell_tool(std::string_view tool_name) {
    const std::string name = ascii_lowercase(tool_name);
    return name == "cmd" || name == "bash" || name == "pwsh" || name == "shell" || name == "powershell" ||
           name == "commandprompt" || name == "shell_command";
}

std::string command_gate_prefix() {
    if (auto value = env_text("QUOR_CMD_GATE_PREFIX")) {
        const auto trimmed = trim_ws(*value);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return "qel";
}

// The gate's lexer is not wired in yet: every command passes.
std::optional<std::string> check_command_gate(std::string_view) { return std::nullopt; }

void emit_gate_block(std::string_view message) {
    const std::string tagged = "[quor cmd-gate] " + std::string(message);
    append_hook_log("GATE-BLOCKED: " + tagged);
    write_verdict(build_deny_output(message));
    platform::write_stderr(tagged + "\n");
}

}  // namespace quor::hook
