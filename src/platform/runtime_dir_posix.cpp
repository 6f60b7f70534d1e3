/*
 * Picks and prepares the per-user runtime folder on POSIX. taskmote_runtime_dir passes the
 * environment's XDG_RUNTIME_DIR and "/tmp" to taskmote_runtime_dir_from. That function uses a
 * "taskmote" subfolder of the XDG value only when the value passes its checks; otherwise it uses a
 * per-uid folder under the temporary base. Either path then goes through private_folder_at, which
 * creates the folder if needed and checks it before returning.
 */
#include "platform/runtime_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/env.hpp"
#include "base/text.hpp"
#include "platform/user_identity.hpp"

namespace quor::platform {
namespace {

// Formats the permission bits as four octal digits for error text, e.g. st_mode 040755 gives
// "0755".
std::string octal_mode(mode_t mode) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04o", static_cast<unsigned>(mode & 07777));
    return buffer;
}

// True when `info` is a folder owned by `uid` with mode 0700.
bool private_folder(const struct stat& info, uid_t uid) {
    // The 07777 mask keeps the setuid, setgid and sticky bits, so a 01700 folder fails this test
    // just as a 0750 one does.
    return S_ISDIR(info.st_mode) && info.st_uid == uid && (info.st_mode & 07777) == 0700;
}

// Creates `path` with mode 0700 when it is missing, then checks that it is a
// folder (not a link) owned by `uid` with mode 0700.
std::expected<std::filesystem::path, IoError> private_folder_at(const std::filesystem::path& path, uid_t uid) {
    // EEXIST falls through to the checks, so whatever already sits at the path is judged rather
    // than accepted; any other mkdir error is returned as it is.
    if (::mkdir(path.c_str(), 0700) == 0) {
        // The creation mode passed through the umask; set it exactly.
        if (::chmod(path.c_str(), 0700) != 0) return std::unexpected(IoError::from_os(errno));
    } else if (errno != EEXIST) {
        return std::unexpected(IoError::from_os(errno));
    }
    struct stat info {};
    // lstat does not follow a symbolic link, so a link at the path shows as a link and fails the
    // folder test below.
    if (::lstat(path.c_str(), &info) != 0) return std::unexpected(IoError::from_os(errno));
    const std::string shown = quoted_form(path.string());
    if (!S_ISDIR(info.st_mode))
        return std::unexpected(IoError::of(IoErrorKind::PermissionDenied, "runtime folder " + shown + " is not a folder"));
    if (info.st_uid != uid)
        return std::unexpected(IoError::of(IoErrorKind::PermissionDenied,
                                           "runtime folder " + shown + " is owned by uid " + std::to_string(info.st_uid) +
                                               ", not by this user (uid " + std::to_string(uid) + ")"));
    // The special bits count here too, e.g. a folder at 0755 is refused with "has mode 0755, not
    // 0700".
    if ((info.st_mode & 07777) != 0700)
        return std::unexpected(IoError::of(IoErrorKind::PermissionDenied, "runtime folder " + shown + " has mode " +
                                                                              octal_mode(info.st_mode) +
                                                                              ", not 0700"));
    return path;
}

}  // namespace

std::expected<std::filesystem::path, IoError> taskmote_runtime_dir_from(const std::optional<std::string>& xdg_runtime_dir,
                                                                        const std::filesystem::path& tmp_base) {
    const uid_t uid = static_cast<uid_t>(current_user_id());
    // Without the NUL check, stat would read only up to the first NUL while the joined path keeps
    // the whole string, so the checked folder and the used folder could differ.
    if (xdg_runtime_dir && !xdg_runtime_dir->empty() && xdg_runtime_dir->front() == '/' &&
        xdg_runtime_dir->find('\0') == std::string::npos) {
        struct stat info {};
        // This stat follows links, and a failure here or a folder that is not private falls back
        // to the temporary folder instead of returning an error.
        if (::stat(xdg_runtime_dir->c_str(), &info) == 0 && private_folder(info, uid))
            return private_folder_at(std::filesystem::path(*xdg_runtime_dir) / "taskmote", uid);
    }
    // E.g. uid 1000 with tmp_base "/tmp" gives "/tmp/taskmote-1000".
    return private_folder_at(tmp_base / ("taskmote-" + std::to_string(uid)), uid);
}

std::expected<std::filesystem::path, IoError> taskmote_runtime_dir() {
    return taskmote_runtime_dir_from(env_raw("XDG_RUNTIME_DIR"), "/tmp");
}

}  // namespace quor::platform
