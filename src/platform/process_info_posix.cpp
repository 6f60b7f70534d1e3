/*
 * Gives the process id from getpid, and the program's path by reading the /proc/self/exe link. Any
 * error reading that link gives none.
 */
#include <unistd.h>

#include <system_error>

#include "platform/process_info.hpp"

namespace quor::platform {

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

std::optional<std::filesystem::path> current_executable() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return path;
}

}  // namespace quor::platform
