#include <unistd.h>

#include <charconv>
#include <string_view>

#include "base/env.hpp"
#include "platform/files.hpp"
#include "platform/user_profile.hpp"

namespace quor::platform {

namespace {

// The home folder of `uid` in the passwd file ("name:password:uid:gid:
// gecos:home:shell" lines). The file is read directly rather than through
// getpwuid_r: the hook is linked statically, and glibc's name-service
// lookups would load shared libraries at run time.
std::optional<std::filesystem::path> passwd_home(uid_t uid) {
    const auto text = read_file("/etc/passwd");
    if (!text) return std::nullopt;
    std::string_view rest(*text);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);

        std::string_view fields[7];
        std::size_t count = 0;
        while (count < 7) {
            const auto colon = line.find(':');
            fields[count++] = line.substr(0, colon);
            if (colon == std::string_view::npos) break;
            line.remove_prefix(colon + 1);
        }
        if (count < 6) continue;
        unsigned long long value = 0;
        const auto uid_text = fields[2];
        const auto [ptr, ec] = std::from_chars(uid_text.data(), uid_text.data() + uid_text.size(), value);
        if (ec != std::errc() || ptr != uid_text.data() + uid_text.size() || uid_text.empty()) continue;
        if (value != uid) continue;
        if (fields[5].empty()) return std::nullopt;
        return std::filesystem::path(std::string(fields[5]));
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> user_profile_dir() {
    if (auto home = env_non_empty("HOME")) return std::filesystem::path(*home);
    return passwd_home(::getuid());
}

}  // namespace quor::platform
