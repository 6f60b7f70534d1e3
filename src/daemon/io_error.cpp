/*
 * Turns an operating-system error into the daemon client's IoError and keeps its display text.
 */
#include "daemon/io_error.hpp"

#include "platform/os_error_class.hpp"

namespace quor::daemon {

// Six platform classes map to the kinds of the same name, and OsErrorClass::Other stays
// IoErrorKind::Other; this function never produces InvalidData, UnexpectedEof or Unsupported.
IoError io_error_from_os(const OsError& error) {
    IoErrorKind kind = IoErrorKind::Other;
    switch (platform::classify_os_error(error)) {
        case platform::OsErrorClass::NotFound: kind = IoErrorKind::NotFound; break;
        case platform::OsErrorClass::PermissionDenied: kind = IoErrorKind::PermissionDenied; break;
        case platform::OsErrorClass::ConnectionRefused: kind = IoErrorKind::ConnectionRefused; break;
        case platform::OsErrorClass::AlreadyExists: kind = IoErrorKind::AlreadyExists; break;
        case platform::OsErrorClass::InvalidInput: kind = IoErrorKind::InvalidInput; break;
        case platform::OsErrorClass::TimedOut: kind = IoErrorKind::TimedOut; break;
        case platform::OsErrorClass::Other: break;
    }
    return IoError{kind, error.display()};
}

}  // namespace quor::daemon
