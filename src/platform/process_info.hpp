#pragma once
// Facts about the running process.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace quor::platform {

std::uint32_t current_process_id();

// The path of the running program, when it can be determined.
std::optional<std::filesystem::path> current_executable();

}  // namespace quor::platform
