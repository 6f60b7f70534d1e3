/*
 * Finds the user's home folder from HOME or the passwd database, and any named user's home from
 * the passwd database.
 */
#include <unistd.h>

#include "base/env.hpp"
#include "platform/passwd_posix.hpp"
#include "platform/user_profile.hpp"

namespace quor::platform {

std::optional<std::filesystem::path> user_profile_dir() {
    // An empty HOME counts as unset and falls through to the passwd lookup.
    if (auto home = env_non_empty("HOME")) return std::filesystem::path(*home);
    // The home of the account in the user database.
    const auto entry = passwd_entry(::getuid(), 6);
    if (!entry || !*entry || (*entry)->home.empty()) return std::nullopt;
    return std::filesystem::path((*entry)->home);
}

bool has_user_database() { return true; }

std::optional<std::string> user_home_by_name(std::string_view name) {
    const auto entry = passwd_entry_by_name(name, 6);
    if (!entry || !*entry || (*entry)->home.empty()) return std::nullopt;
    return (*entry)->home;
}

}  // namespace quor::platform
