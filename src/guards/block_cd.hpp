#pragma once
// The `bash.block_cd` setting as the cd policy reads it. The settings
// subsystem parses it from the settings files; it lives here, below the
// settings library, so the policy can take it without depending on it.

#include <cstdint>

namespace quor::guards {

// Auto decides the cd policy from the project's hooks; On always pins the
// session to a registered root; Off never looks at `cd`.
enum class BlockCdSetting : std::uint8_t { Auto = 0, On = 1, Off = 2 };

}  // namespace quor::guards
