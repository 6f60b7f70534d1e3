/*
 * Sorts a POSIX errno value into the portable failure classes with one switch: ENOTDIR counts as
 * not found and EPERM as permission denied, and any code not listed falls to Other.
 */
#include <cerrno>

#include "platform/os_error_class.hpp"

namespace quor::platform {

OsErrorClass classify_os_error(const OsError& error) {
    switch (error.code) {
        case ENOENT:
        case ENOTDIR: return OsErrorClass::NotFound;
        case EACCES:
        case EPERM: return OsErrorClass::PermissionDenied;
        case ECONNREFUSED: return OsErrorClass::ConnectionRefused;
        case EEXIST: return OsErrorClass::AlreadyExists;
        case EINVAL: return OsErrorClass::InvalidInput;
        case ETIMEDOUT: return OsErrorClass::TimedOut;
        default: return OsErrorClass::Other;
    }
}

}  // namespace quor::platform
