// The user's profile folder on Windows: the user-profile known folder, which
// no environment variable moves.

#include "platform/user_profile.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "helpers/fixtures.hpp"
#include "helpers/test_os.hpp"

namespace quor::platform {
namespace {

using quor::testing::ScopedEnv;

TEST(UserProfileTest, TheKnownFolderWhateverTheEnvironmentSays) {
    const auto profile = user_profile_dir();
    ASSERT_TRUE(profile.has_value());
    EXPECT_TRUE(profile->is_absolute()) << *profile;
    EXPECT_TRUE(std::filesystem::is_directory(*profile)) << *profile;
    // Run as a wine user of its own (scripts/wine-run.sh), the folder is that
    // user's.
    if (const auto user = test_os::get_env("QUOR_TEST_OWN_PROFILE"); user && !user->empty()) {
        EXPECT_EQ(profile->filename().string(), *user);
    }
    struct Case {
        const char* name;
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {"HOME", "C:\\somewhere"}, {"HOME", ""}, {"HOME", std::nullopt},
        {"USERPROFILE", "C:\\elsewhere"}, {"USERPROFILE", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value.value_or("<unset>"));
        const ScopedEnv env(c.name, c.value);
        EXPECT_EQ(user_profile_dir(), profile);
    }
}

}  // namespace
}  // namespace quor::platform
