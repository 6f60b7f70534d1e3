#pragma once
// The user's profile folder (on Windows the user-profile known folder).

#include <filesystem>
#include <optional>

namespace quor::platform {

// On POSIX: `HOME` when it is set and not empty, else the home folder of the
// user's passwd entry; none when neither gives a folder.
std::optional<std::filesystem::path> user_profile_dir();

}  // namespace quor::platform
