#pragma once
// The `bash.block_cd` setting. The settings subsystem parses it from the
// settings files and the cd policy (guards) reads it; it lives here, below
// both, as the configured rule records do (rule_records.hpp).

#include <cstdint>

namespace quor::rules {

// Auto decides the cd policy from the project's hooks; On always pins the
// session to a registered root; Off never looks at `cd`.
enum class BlockCdSetting : std::uint8_t { Auto = 0, On = 1, Off = 2 };

}  // namespace quor::rules
