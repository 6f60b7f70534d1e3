/*
 * Formats an error's message with its number appended, e.g. code 2 ends in "(os error 2)", and
 * formats bare numbers the same way.
 */
#include "base/os_error.hpp"

namespace quor {

std::string OsError::display() const {
    std::string out = message;
    out.append(" (os error ").append(std::to_string(code)).push_back(')');
    return out;
}

std::string os_error_text(int code) { return os_error_from_code(code).display(); }

}  // namespace quor
