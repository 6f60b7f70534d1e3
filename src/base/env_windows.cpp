// Variables of the process environment on Windows: read from the process's
// own (UTF-16) environment, not the C library's copy, so that changes made
// with SetEnvironmentVariableW are seen and values keep every character. A
// value holding an unpaired surrogate comes back as WTF-8, which is not
// valid UTF-8 text.
#include <windows.h>

#include <vector>

#include "base/env.hpp"
#include "base/text.hpp"

namespace quor {

std::optional<std::string> env_raw(const char* name) {
    std::u16string wide_name = utf8_to_utf16_lossy(name);
    const auto* wname = reinterpret_cast<const wchar_t*>(wide_name.c_str());
    std::vector<wchar_t> buffer(256);
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD n = ::GetEnvironmentVariableW(wname, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (n < buffer.size()) return utf16_to_wtf8(std::u16string_view(reinterpret_cast<const char16_t*>(buffer.data()), n));
        buffer.resize(n);
    }
}

}  // namespace quor
