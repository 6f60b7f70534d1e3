#pragma once
// The user's profile folder (on Windows the user-profile known folder).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quor::platform {

// On POSIX: `HOME` when it is set and not empty, else the home folder of the
// user's passwd entry; none when neither gives a folder.
std::optional<std::filesystem::path> user_profile_dir();

// Whether the system has a user database that the shell's "~NAME" reads
// (POSIX: the passwd file; Windows: none this program can read as the
// shell does).
bool has_user_database();

// The home folder of the user named `name` in the user database, as the
// shell's "~NAME" reads it: on POSIX the home field of that user's passwd
// entry; none when no entry names the user or it has no home, or when there
// is no user database.
std::optional<std::string> user_home_by_name(std::string_view name);

}  // namespace quor::platform
