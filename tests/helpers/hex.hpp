#pragma once
// Bytes as two lowercase hex digits each, the way the test programs take
// raw bytes on their command lines and write them to their logs.

#include <cstddef>
#include <string>

namespace quor::testing {

inline std::string to_hex(const std::string& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// A trailing odd digit is dropped.
inline std::string from_hex(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

}  // namespace quor::testing
