// The classes of Win32 error codes (GetLastError and Winsock's own).
#include <winsock2.h>

#include "platform/os_error_class.hpp"
#include "platform/windows_support.hpp"

namespace quor::platform {

OsErrorClass classify_os_error(const OsError& error) {
    // GetLastError codes and Winsock WSA codes are matched in the same switch, so a code from
    // either source lands in its class.
    switch (error.code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        // A missing drive, network path or share is classed as not found, like a missing file.
        case ERROR_BAD_NET_NAME: return OsErrorClass::NotFound;
        case ERROR_ACCESS_DENIED:
        // Sharing and lock violations, where another handle holds the file, count as permission
        // denied.
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_PRIVILEGE_NOT_HELD:
        case WSAEACCES: return OsErrorClass::PermissionDenied;
        case WSAECONNREFUSED:
        case ERROR_CONNECTION_REFUSED: return OsErrorClass::ConnectionRefused;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return OsErrorClass::AlreadyExists;
        case ERROR_INVALID_PARAMETER:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_DIRECTORY:
        case WSAEINVAL: return OsErrorClass::InvalidInput;
        // WAIT_TIMEOUT is a wait function's result rather than an error code, and it is classed as
        // a timeout too.
        case WAIT_TIMEOUT:
        case ERROR_TIMEOUT:
        case ERROR_SEM_TIMEOUT:
        case WSAETIMEDOUT: return OsErrorClass::TimedOut;
        default: return OsErrorClass::Other;
    }
}

}  // namespace quor::platform
