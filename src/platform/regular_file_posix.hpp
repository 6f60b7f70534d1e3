#pragma once
// Opening a file the hook reads, appends to or locks: only a regular file
// is kept. The open never waits (a FIFO without a writer or reader, a
// terminal) and a FIFO, a device or a socket at the path is refused rather
// than read from or written to.

#include <sys/stat.h>
#include <sys/types.h>

#include <expected>
#include <filesystem>

#include "base/os_error.hpp"
#include "platform/unique_fd_posix.hpp"

namespace quor::platform {

// `flags` as for open(2); O_CLOEXEC, O_NONBLOCK and O_NOCTTY are added. A
// folder fails with EISDIR, any other kind of file with "not a regular file".
// The file's status as the open found it goes to `status` when given.
std::expected<UniqueFd, OsError> open_regular_file(const std::filesystem::path& path, int flags, mode_t mode = 0,
                                                   struct stat* status = nullptr);

}  // namespace quor::platform
