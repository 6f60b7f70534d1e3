#pragma once
// The user database as the passwd file holds it, read directly rather than
// through getpwuid_r: the hook is linked statically, and glibc's
// name-service lookups would load shared libraries at run time.

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/os_error.hpp"

namespace quor::platform {

struct PasswdEntry {
    std::string name;
    std::string home;
    std::string shell;  // empty when the line has no seventh field
};

// The first line for `uid` ("name:password:uid:gid:gecos:home:shell") that
// has at least `min_fields` fields; none when no line matches; the error
// when the file cannot be read.
std::expected<std::optional<PasswdEntry>, OsError> passwd_entry(uid_t uid, std::size_t min_fields);

// The first line whose name field is `name`, with at least `min_fields`
// fields; none when no line matches; the error when the file cannot be read.
std::expected<std::optional<PasswdEntry>, OsError> passwd_entry_by_name(std::string_view name, std::size_t min_fields);

}  // namespace quor::platform
