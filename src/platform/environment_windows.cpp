// The whole environment on Windows: the process's UTF-16 block, as UTF-8.
#include "platform/environment.hpp"
#include "platform/windows_support.hpp"

namespace quor::platform {

std::vector<std::pair<std::string, std::string>> environment_variables() {
    std::vector<std::pair<std::string, std::string>> out;
    wchar_t* block = ::GetEnvironmentStringsW();
    if (block == nullptr) return out;
    for (const wchar_t* entry = block; *entry != L'\0';) {
        const std::wstring_view text(entry);
        entry += text.size() + 1;
        // A leading "=" belongs to the name (the per-drive "=C:" entries).
        const auto eq = text.find(L'=', 1);
        if (eq == std::wstring_view::npos) continue;
        out.emplace_back(win::narrow(text.substr(0, eq)), win::narrow(text.substr(eq + 1)));
    }
    ::FreeEnvironmentStringsW(block);
    return out;
}

}  // namespace quor::platform
