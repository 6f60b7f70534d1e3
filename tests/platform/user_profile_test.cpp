// The user's profile folder: HOME when set and not empty, else the passwd
// entry of the user.

#include "platform/user_profile.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "helpers/fixtures.hpp"

namespace quor::platform {
namespace {

using quor::testing::ScopedEnv;

TEST(UserProfileTest, HomeWhenSetAndNotEmpty) {
    ScopedEnv home("HOME", "/some/where");
    EXPECT_EQ(user_profile_dir(), std::filesystem::path("/some/where"));
}

TEST(UserProfileTest, PasswdEntryWhenHomeIsUnsetOrEmpty) {
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    const std::filesystem::path expected(entry->pw_dir);
    {
        ScopedEnv home("HOME", "");
        EXPECT_EQ(user_profile_dir(), expected);
    }
    {
        ScopedEnv home("HOME", std::nullopt);
        EXPECT_EQ(user_profile_dir(), expected);
    }
}

}  // namespace
}  // namespace quor::platform
