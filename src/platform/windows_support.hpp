#pragma once
// Helpers shared by the Windows back ends: text conversions for the wide
// system calls, the last error as a value and an owning handle.
//
// Included only by the *_windows.cpp files of this folder.

#include <windows.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "base/os_error.hpp"
#include "base/text.hpp"

namespace quor::platform::win {

// UTF-8 text as a wide string for the system calls.
inline std::wstring wide(std::string_view text) {
    const std::u16string u16 = utf8_to_utf16_lossy(text);
    return std::wstring(u16.begin(), u16.end());
}

// Wide text from the system as UTF-8 (WTF-8 for unpaired surrogates).
inline std::string narrow(std::wstring_view text) {
    return utf16_to_wtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

inline OsError last_error() { return os_error_from_code(static_cast<int>(::GetLastError())); }
inline OsError error_of(DWORD code) { return os_error_from_code(static_cast<int>(code)); }

// Owns one handle; closes it when dropped. Null and INVALID_HANDLE_VALUE both
// count as no handle.
class Handle {
   public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h) {}
    Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            h_ = std::exchange(other.h_, nullptr);
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }

    HANDLE get() const { return h_; }
    bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    HANDLE release() { return std::exchange(h_, nullptr); }
    void reset(HANDLE h = nullptr) {
        if (valid()) ::CloseHandle(h_);
        h_ = h;
    }

   private:
    HANDLE h_ = nullptr;
};

// CreateFileW for a file the hook reads, appends to or locks: the handle is
// kept only when it is a file on disk; a named pipe, a console or another
// device at the path is refused rather than read from or written to.
inline std::expected<Handle, OsError> open_disk_file(const std::filesystem::path& path, DWORD access, DWORD share,
                                                     DWORD disposition) {
    Handle file(::CreateFileW(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return std::unexpected(last_error());
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) return std::unexpected(error_of(ERROR_INVALID_FUNCTION));
    return file;
}

}  // namespace quor::platform::win
