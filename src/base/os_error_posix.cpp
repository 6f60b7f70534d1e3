// The system's error texts on POSIX: errno numbers and strerror.
#include <cstring>

#include "base/os_error.hpp"

namespace quor {

OsError os_error_from_code(int code) {
    char buffer[256] = {0};
    // GNU strerror_r returns the text, which may or may not live in `buffer`.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    return OsError{code, text ? std::string(text) : std::string("Unknown error")};
}

}  // namespace quor
