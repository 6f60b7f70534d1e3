#pragma once
// What kind of failure an operating-system error number stands for, so that
// code above the platform can tell a missing file from a refused connection
// without knowing the platform's numbers.

#include "base/os_error.hpp"

namespace quor::platform {

enum class OsErrorClass {
    NotFound,
    PermissionDenied,
    ConnectionRefused,
    AlreadyExists,
    InvalidInput,
    TimedOut,
    Other,
};

OsErrorClass classify_os_error(const OsError& error);

}  // namespace quor::platform
