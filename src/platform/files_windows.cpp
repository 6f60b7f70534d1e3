// File operations on Windows.
#include <algorithm>

#include "platform/files.hpp"
#include "platform/windows_support.hpp"

namespace quor::platform {

namespace {

// Each open here lets other handles read, write, delete or rename the file at the same time.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

namespace {

// 100-nanosecond ticks between 1601-01-01, where FILETIME counts from, and
// the Unix epoch (in nanoseconds the offset would not fit 64 bits).
constexpr std::int64_t kFiletimeEpochOffsetTicks = 116'444'736'000'000'000LL;

std::expected<FileStamp, OsError> stamp_of(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file, &info)) return std::unexpected(win::last_error());
    // The 64-bit tick count is built from the two 32-bit halves. The offset is subtracted in ticks
    // and the result multiplied by 100 afterwards, so a write time of exactly
    // 116'444'736'000'000'000 ticks gives 0 ns.
    const auto ticks = (static_cast<std::int64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                       static_cast<std::int64_t>(info.ftLastWriteTime.dwLowDateTime);
    return FileStamp{(static_cast<std::uintmax_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
                     (ticks - kFiletimeEpochOffsetTicks) * 100};
}

}  // namespace

std::expected<WatchedRead, OsError> read_file_watched(const std::filesystem::path& path, std::size_t max_bytes) {
    // OPEN_EXISTING makes a missing file fail with the system's not-found error.
    auto opened = win::open_disk_file(path, GENERIC_READ, kShareAll, OPEN_EXISTING);
    if (!opened) return std::unexpected(std::move(opened.error()));
    const win::Handle file = std::move(*opened);
    const auto too_large = [] { return win::error_of(ERROR_FILE_TOO_LARGE); };
    auto stamp = stamp_of(file.get());
    if (!stamp) return std::unexpected(std::move(stamp.error()));
    // The size at open is checked before any read, so an oversized file is refused without being
    // read.
    if (stamp->size > max_bytes) return std::unexpected(too_large());
    WatchedRead out;
    out.opened = *stamp;
    // Reads go through a 16 KiB stack buffer, and content grows by each chunk read.
    char buffer[16384];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) return std::unexpected(win::last_error());
        if (n == 0) break;
        // The check comes before appending, so content never exceeds max_bytes even when the file
        // grows during the read. For example, with max_bytes 20000, a second 16384-byte chunk
        // would make 32768 and fails.
        if (out.content.size() + n > max_bytes) return std::unexpected(too_large());
        out.content.append(buffer, n);
    }
    auto read = stamp_of(file.get());
    if (!read) return std::unexpected(std::move(read.error()));
    out.read = *read;
    return out;
}

std::expected<std::filesystem::path, OsError> final_path(const std::filesystem::path& path) {
    // No access to the content is asked for; a folder opens too.
    win::Handle file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) return std::unexpected(win::last_error());
    // Starts with MAX_PATH characters and grows when the final path is longer.
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetFinalPathNameByHandleW(file.get(), name.data(), static_cast<DWORD>(name.size()),
                                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return std::unexpected(win::last_error());
        // A buffer too small gives the size it needs, the final NUL counted.
        if (n < name.size()) {
            name.resize(n);
            return std::filesystem::path(name);
        }
        name.resize(n);
    }
}

bool is_canonical_working_folder(const std::filesystem::path&) { return false; }

std::expected<bool, OsError> entry_present(const std::filesystem::path& path) {
    // The attributes of a link are its own: the link is not followed.
    if (::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    const DWORD error = ::GetLastError();
    // ERROR_PATH_NOT_FOUND covers a folder missing on the way. Any other failure, such as access
    // denied, is passed on.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;
    return std::unexpected(win::error_of(error));
}

bool is_too_large(const OsError& error) { return error.code == static_cast<int>(ERROR_FILE_TOO_LARGE); }

std::expected<void, OsError> create_directories(const std::filesystem::path& path) {
    // A path counts as a folder only when its attributes can be read and carry the directory bit;
    // a file of that name does not count.
    const auto is_folder = [](const std::filesystem::path& p) {
        const DWORD attributes = ::GetFileAttributesW(p.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    };
    // An empty path and an existing folder both succeed without any call to create.
    if (path.empty() || is_folder(path)) return {};
    if (::CreateDirectoryW(path.c_str(), nullptr)) return {};
    DWORD error = ::GetLastError();
    // Only a missing parent leads to recursion. A root such as "C:\" has no relative path and is
    // its own parent, which stops the descent there.
    if (error == ERROR_PATH_NOT_FOUND && path.has_relative_path() && path.parent_path() != path) {
        // Make the parents, then this folder once more.
        if (auto parents = platform::create_directories(path.parent_path()); !parents) return parents;
        if (::CreateDirectoryW(path.c_str(), nullptr)) return {};
        error = ::GetLastError();
    }
    // A file of that name still fails here with ERROR_ALREADY_EXISTS.
    if (error == ERROR_ALREADY_EXISTS && is_folder(path)) return {};  // made by another process meanwhile
    return std::unexpected(win::error_of(error));
}

bool is_not_found(const OsError& error) {
    return error.code == ERROR_FILE_NOT_FOUND || error.code == ERROR_PATH_NOT_FOUND;
}

std::expected<void, OsError> write_file(const std::filesystem::path& path, std::string_view data) {
    // CREATE_ALWAYS creates the file or truncates an existing one to zero length.
    auto opened = win::open_disk_file(path, GENERIC_WRITE, kShareAll, CREATE_ALWAYS);
    if (!opened) return std::unexpected(std::move(opened.error()));
    win::Handle file = std::move(*opened);
    while (!data.empty()) {
        // WriteFile takes a 32-bit count, so each write is at most 1 GiB; a 3 GiB string needs at
        // least three calls.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1U << 30));
        DWORD n = 0;
        if (!::WriteFile(file.get(), data.data(), chunk, &n, nullptr)) return std::unexpected(win::last_error());
        // Only the bytes reported as written are dropped, so a partial write continues with the
        // rest.
        data.remove_prefix(n);
    }
    // The handle is closed here, rather than by its destructor, so that a failure to close is
    // returned.
    if (!::CloseHandle(file.release())) return std::unexpected(win::last_error());
    return {};
}

std::expected<void, OsError> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    // MOVEFILE_WRITE_THROUGH makes the call return only once the move has been flushed to disk.
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return std::unexpected(win::last_error());
    return {};
}

}  // namespace quor::platform
