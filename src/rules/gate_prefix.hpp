#pragma once

#include <string>

namespace quor::rules {

// The command gate's wrapper word: QUOR_CMD_GATE_PREFIX trimmed; "qel" when
// the variable is unset, not valid text or blank. The rules look through it.
std::string command_gate_prefix();

}  // namespace quor::rules
