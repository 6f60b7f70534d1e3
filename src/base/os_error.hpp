#pragma once
// Operating-system errors as values: the error number and its display text,
// "<message> (os error N)".

#include <string>

namespace quor {

struct OsError {
    int code = 0;
    std::string message;  // the system's message text, without the number

    std::string display() const;
};

// The error for an error number (errno on POSIX).
OsError os_error_from_code(int code);

// The display text for an error number.
std::string os_error_text(int code);

}  // namespace quor
