#pragma once
// Repositories for the settings tests, made by the machine's real git (on
// Windows the git that the search path finds) through the same runner the
// settings use, so no shell is involved.

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "settings/git_query.hpp"

namespace quor::settings {


// Runs each git command (its arguments) in `dir`, made first; fails the test
// at the first that does not succeed.
inline void git_steps(const std::filesystem::path& dir, std::initializer_list<std::vector<std::string>> steps) {
    std::filesystem::create_directories(dir);
    for (const auto& args : steps) {
        const auto done = run_git(dir, args);
        ASSERT_TRUE(done.has_value()) << "git " << ::testing::PrintToString(args) << ": " << done.error();
    }
}

}  // namespace quor::settings
