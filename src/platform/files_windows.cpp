// File operations on Windows.
#include <algorithm>

#include "platform/files.hpp"
#include "platform/windows_support.hpp"

namespace quor::platform {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

std::expected<std::string, OsError> read_file_at_most(const std::filesystem::path& path, std::size_t max_bytes) {
    win::Handle file(::CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return std::unexpected(win::last_error());
    // A named pipe, a console or a device is no file to read.
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) return std::unexpected(win::error_of(ERROR_INVALID_FUNCTION));
    const auto too_large = [] { return win::error_of(ERROR_FILE_TOO_LARGE); };
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(file.get(), &size) && static_cast<std::uintmax_t>(size.QuadPart) > max_bytes)
        return std::unexpected(too_large());
    std::string content;
    char buffer[16384];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) return std::unexpected(win::last_error());
        if (n == 0) break;
        if (content.size() + n > max_bytes) return std::unexpected(too_large());
        content.append(buffer, n);
    }
    return content;
}

bool is_too_large(const OsError& error) { return error.code == static_cast<int>(ERROR_FILE_TOO_LARGE); }

std::expected<void, OsError> create_directories(const std::filesystem::path& path) {
    const auto is_folder = [](const std::filesystem::path& p) {
        const DWORD attributes = ::GetFileAttributesW(p.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    };
    if (path.empty() || is_folder(path)) return {};
    if (::CreateDirectoryW(path.c_str(), nullptr)) return {};
    DWORD error = ::GetLastError();
    if (error == ERROR_PATH_NOT_FOUND && path.has_relative_path() && path.parent_path() != path) {
        // Make the parents, then this folder once more.
        if (auto parents = platform::create_directories(path.parent_path()); !parents) return parents;
        if (::CreateDirectoryW(path.c_str(), nullptr)) return {};
        error = ::GetLastError();
    }
    if (error == ERROR_ALREADY_EXISTS && is_folder(path)) return {};  // made by another process meanwhile
    return std::unexpected(win::error_of(error));
}

bool is_not_found(const OsError& error) {
    return error.code == ERROR_FILE_NOT_FOUND || error.code == ERROR_PATH_NOT_FOUND;
}

std::expected<void, OsError> write_file(const std::filesystem::path& path, std::string_view data) {
    win::Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                   nullptr));
    if (!file.valid()) return std::unexpected(win::last_error());
    while (!data.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1U << 30));
        DWORD n = 0;
        if (!::WriteFile(file.get(), data.data(), chunk, &n, nullptr)) return std::unexpected(win::last_error());
        data.remove_prefix(n);
    }
    if (!::CloseHandle(file.release())) return std::unexpected(win::last_error());
    return {};
}

std::expected<void, OsError> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return std::unexpected(win::last_error());
    return {};
}

}  // namespace quor::platform
