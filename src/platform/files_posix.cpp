#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/files.hpp"
#include "platform/unique_fd_posix.hpp"

namespace quor::platform {

std::expected<std::string, OsError> read_file(const std::filesystem::path& path) {
    UniqueFd fd;
    do {
        fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    } while (!fd.is_open() && errno == EINTR);
    if (!fd.is_open()) return std::unexpected(os_error_from_code(errno));
    std::string content;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error_from_code(errno));
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

std::expected<void, OsError> write_file(const std::filesystem::path& path, std::string_view data) {
    UniqueFd fd;
    do {
        fd.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    } while (!fd.is_open() && errno == EINTR);
    if (!fd.is_open()) return std::unexpected(os_error_from_code(errno));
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
