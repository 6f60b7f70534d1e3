// File operations on Windows.
#include "platform/files.hpp"
#include "platform/windows_support.hpp"

namespace quor::platform {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

bool append_to_private_file(const std::filesystem::path& path, std::string_view data) {
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the
    // end of the file, also when other processes append at the same time.
    win::Handle file(::CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, kShareAll, nullptr, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return false;
    while (!data.empty()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
        if (!::WriteFile(file.get(), data.data(), chunk, &written, nullptr) || written == 0) break;
        data.remove_prefix(written);
    }
    return true;
}

std::expected<std::string, OsError> read_file(const std::filesystem::path& path) {
    win::Handle file(::CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return std::unexpected(win::last_error());
    std::string content;
    char buffer[16384];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) return std::unexpected(win::last_error());
        if (n == 0) break;
        content.append(buffer, n);
    }
    return content;
}

bool is_not_found(const OsError& error) {
    return error.code == ERROR_FILE_NOT_FOUND || error.code == ERROR_PATH_NOT_FOUND;
}

}  // namespace quor::platform
