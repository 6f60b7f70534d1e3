#include "base/os_error.hpp"

#include <cstring>

namespace quor {

std::string OsError::display() const {
    std::string out = message;
    out.append(" (os error ").append(std::to_string(code)).push_back(')');
    return out;
}

OsError os_error_from_code(int code) {
    char buffer[256] = {0};
    // GNU strerror_r returns the text, which may or may not live in `buffer`.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    return OsError{code, text ? std::string(text) : std::string("Unknown error")};
}

std::string os_error_text(int code) { return os_error_from_code(code).display(); }

}  // namespace quor
