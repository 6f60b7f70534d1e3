/*
 * Gives the process id from the Win32 call, and the program's path from GetModuleFileNameW,
 * growing the buffer while the name may be cut off.
 */
#include "platform/process_info.hpp"

#include <vector>

#include "platform/windows_support.hpp"

namespace quor::platform {

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::GetCurrentProcessId()); }

std::optional<std::filesystem::path> current_executable() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::nullopt;
        // A result that fills the whole buffer means the name may be truncated, so the buffer
        // doubles: 260, 520, 1040 and so on up to 33280. If even 33280 is filled, none is
        // returned.
        if (n < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), n));
        if (buffer.size() >= 32768) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace quor::platform
