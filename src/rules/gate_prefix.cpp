/*
 * Reads the gate's wrapper word from the environment, falling back to a fixed default.
 */
#include "rules/gate_prefix.hpp"

#include "base/env.hpp"
#include "base/text.hpp"

namespace quor::rules {


std::string command_gate_prefix() {
    if (auto value = env_text("QUOR_CMD_GATE_PREFIX")) {
        const auto trimmed = trim_ws(*value);
        // A value that trims to nothing falls through to the default.
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return "qel";
}

}  // namespace quor::rules
