#pragma once
// The sanitizer settings of the test's own environment (ASAN_*, UBSAN_*,
// LSAN_*), for the programs a test starts with an environment of its own.

#include <unistd.h>

#include <map>
#include <string>

namespace quor::test {

inline std::map<std::string, std::string> sanitizer_environment() {
    std::map<std::string, std::string> out;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq == std::string::npos) continue;
        const std::string name = entry.substr(0, eq);
        if (name.starts_with("ASAN_") || name.starts_with("UBSAN_") || name.starts_with("LSAN_"))
            out[name] = entry.substr(eq + 1);
    }
    return out;
}

}  // namespace quor::test
