#pragma once
// The sanitizer settings of the test's own environment (ASAN_*, UBSAN_*,
// LSAN_*), for the programs a test starts with an environment of its own.

#include <map>
#include <string>

#include "platform/environment.hpp"

namespace quor::test {

inline std::map<std::string, std::string> sanitizer_environment() {
    std::map<std::string, std::string> out;
    for (const auto& [name, value] : platform::environment_variables()) {
        if (name.starts_with("ASAN_") || name.starts_with("UBSAN_") || name.starts_with("LSAN_")) out[name] = value;
    }
    return out;
}

}  // namespace quor::test
