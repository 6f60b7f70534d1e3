// The user's profile folder on Windows: the user-profile known folder.
#include <shlobj.h>

#include "platform/user_profile.hpp"
#include "platform/windows_support.hpp"

namespace quor::platform {

std::optional<std::filesystem::path> user_profile_dir() {
    wchar_t* folder = nullptr;
    // The shell allocates folder; it is freed with CoTaskMemFree on every path, success or
    // failure, before returning.
    const HRESULT result = ::SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &folder);
    std::optional<std::filesystem::path> out;
    // A failed call, a null pointer or an empty path all give none.
    if (SUCCEEDED(result) && folder != nullptr && *folder != L'\0') out = std::filesystem::path(folder);
    ::CoTaskMemFree(folder);
    return out;
}

bool has_user_database() { return false; }

std::optional<std::string> user_home_by_name(std::string_view) { return std::nullopt; }

}  // namespace quor::platform
