#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/files.hpp"
#include "platform/regular_file_posix.hpp"
#include "platform/unique_fd_posix.hpp"

namespace quor::platform {

namespace {

FileStamp stamp_of(const struct stat& st) {
    const auto ns = [](const struct timespec& t) {
        return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + static_cast<std::int64_t>(t.tv_nsec);
    };
    return FileStamp{static_cast<std::uintmax_t>(st.st_size), ns(st.st_mtim)};
}

}  // namespace

std::expected<UniqueFd, OsError> open_regular_file(const std::filesystem::path& path, int flags, mode_t mode,
                                                   struct stat* status) {
    UniqueFd fd;
    // Without O_NONBLOCK, opening a FIFO waits for the other end.
    do {
        fd.reset(::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode));
    } while (!fd.is_open() && errno == EINTR);
    if (!fd.is_open()) return std::unexpected(os_error_from_code(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error_from_code(errno));
    if (S_ISDIR(st.st_mode)) return std::unexpected(os_error_from_code(EISDIR));
    if (!S_ISREG(st.st_mode)) return std::unexpected(OsError{EINVAL, "not a regular file"});
    if (status) *status = st;
    return fd;
}

std::expected<WatchedRead, OsError> read_file_watched(const std::filesystem::path& path, std::size_t max_bytes) {
    struct stat st {};
    auto opened = open_regular_file(path, O_RDONLY, 0, &st);
    if (!opened) return std::unexpected(std::move(opened.error()));
    const UniqueFd fd = std::move(*opened);
    const auto too_large = [&] {
        return OsError{EFBIG, "longer than " + std::to_string(max_bytes) + " bytes"};
    };
    if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return std::unexpected(too_large());
    WatchedRead out;
    out.opened = stamp_of(st);
    // Read straight into the content, first with room for the size the file
    // had and one byte more to see its end: no buffer on the stack, no zero
    // fill, and one allocation for a file that keeps its size.
    const std::size_t expected = static_cast<std::size_t>(st.st_size) + 1;
    for (;;) {
        const std::size_t had = out.content.size();
        const std::size_t spare = out.content.capacity() - had;
        const std::size_t room =
            had < expected ? std::max(spare, expected - had) : std::max<std::size_t>(spare, 4096);
        ssize_t n = 0;
        int error = 0;
        out.content.resize_and_overwrite(had + room, [&](char* data, std::size_t) {
            n = ::read(fd.get(), data + had, room);
            if (n < 0) error = errno;
            return had + static_cast<std::size_t>(n > 0 ? n : 0);
        });
        if (n < 0) {
            if (error == EINTR) continue;
            return std::unexpected(os_error_from_code(error));
        }
        if (n == 0) break;
        // A file that grows while it is read is held to the bound too.
        if (out.content.size() > max_bytes) return std::unexpected(too_large());
    }
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error_from_code(errno));
    out.read = stamp_of(st);
    return out;
}

std::expected<std::filesystem::path, OsError> final_path(const std::filesystem::path& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return std::unexpected(os_error_from_code(errno));
    std::filesystem::path out(resolved);
    std::free(resolved);
    return out;
}

bool is_canonical_working_folder(const std::filesystem::path& path) {
    // Room for the path and its terminator only: a longer working folder
    // fails with ERANGE, and it is not this path either.
    const std::string& text = path.native();
    std::string buffer(text.size() + 1, '\0');
    const char* here = ::getcwd(buffer.data(), buffer.size());
    return here != nullptr && here[0] == '/' && text == here;
}

std::expected<bool, OsError> entry_present(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return true;
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return std::unexpected(os_error_from_code(errno));
}

bool is_too_large(const OsError& error) { return error.code == EFBIG; }

std::expected<void, OsError> create_directories(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return std::unexpected(os_error_from_code(ec.value()));
    return {};
}

bool is_not_found(const OsError& error) { return error.code == ENOENT; }

std::expected<void, OsError> write_file(const std::filesystem::path& path, std::string_view data) {
    auto opened = open_regular_file(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (!opened) return std::unexpected(std::move(opened.error()));
    UniqueFd fd = std::move(*opened);
    while (!data.empty()) {
        const ssize_t n = ::write(fd.get(), data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error_from_code(errno));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    // Some file systems report a failed write only when the file is closed.
    if (::close(fd.release()) != 0 && errno != EINTR) return std::unexpected(os_error_from_code(errno));
    return {};
}

std::expected<void, OsError> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(os_error_from_code(errno));
    return {};
}

}  // namespace quor::platform
