#pragma once
// The daemon client's errors: a kind, by which callers and tests tell
// failures apart, and the display text the hook log shows.

#include <string>

#include "base/os_error.hpp"

namespace quor::daemon {

enum class IoErrorKind {
    NotFound,
    PermissionDenied,
    ConnectionRefused,
    AlreadyExists,
    InvalidInput,
    InvalidData,
    TimedOut,
    UnexpectedEof,
    Unsupported,
    Other,
};

struct IoError {
    IoErrorKind kind = IoErrorKind::Other;
    std::string text;

    const std::string& display() const { return text; }
    friend bool operator==(const IoError&, const IoError&) = default;
};

// An operating-system error, its kind taken from the error number.
IoError io_error_from_os(const OsError& error);

}  // namespace quor::daemon
