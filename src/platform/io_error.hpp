#pragma once
// Failures of the platform's stream and endpoint operations: an
// operating-system error as it came, or one of this layer's own failures with
// a kind the caller can test (a bad name, a foreign peer, a passed deadline).

#include <cstdint>
#include <string>
#include <utility>

#include "base/os_error.hpp"

namespace quor::platform {

enum class IoErrorKind : std::uint8_t {
    Os,                // the system's error, in `os`
    InvalidInput,      // a name or path that cannot be opened as given
    PermissionDenied,  // a folder or peer that does not belong to the user
    TimedOut,          // the deadline passed first
};

struct IoError {
    IoErrorKind kind = IoErrorKind::Os;
    OsError os;        // Os
    std::string text;  // every other kind

    static IoError from_os(int code) { return IoError{IoErrorKind::Os, os_error_from_code(code), {}}; }
    static IoError of(IoErrorKind kind, std::string text) { return IoError{kind, {}, std::move(text)}; }

    bool timed_out() const { return kind == IoErrorKind::TimedOut; }
    // The system's error number, 0 for this layer's own failures.
    int os_code() const { return kind == IoErrorKind::Os ? os.code : 0; }

    // "<message> (os error N)" for a system error, else the text.
    std::string display() const { return kind == IoErrorKind::Os ? os.display() : text; }
};

}  // namespace quor::platform
