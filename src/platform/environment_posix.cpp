/*
 * Reads the process environment from environ into name and value pairs. Each entry is split at its
 * first "=", so a value may itself hold "=".
 */
#include "platform/environment.hpp"

extern char** environ;

namespace quor::platform {

std::vector<std::pair<std::string, std::string>> environment_variables() {
    std::vector<std::pair<std::string, std::string>> out;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const auto eq = text.find('=');
        if (eq == std::string::npos) continue;
        out.emplace_back(text.substr(0, eq), text.substr(eq + 1));
    }
    return out;
}

}  // namespace quor::platform
