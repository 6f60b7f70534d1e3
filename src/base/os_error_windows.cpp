// The system's error texts on Windows: GetLastError numbers and the
// system's message table.
#include <windows.h>

#include "base/os_error.hpp"
#include "base/text.hpp"

namespace quor {

OsError os_error_from_code(int code) {
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (length == 0 || text == nullptr) return OsError{code, "Unknown error " + std::to_string(code)};
    std::u16string wide(reinterpret_cast<const char16_t*>(text), length);
    ::LocalFree(text);
    // The table's texts end in a line break.
    while (!wide.empty() && (wide.back() == u'\r' || wide.back() == u'\n' || wide.back() == u' ')) wide.pop_back();
    return OsError{code, utf16_to_wtf8(wide)};
}

}  // namespace quor
