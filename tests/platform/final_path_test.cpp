// The final path of a file: the path by which the system knows it, whatever
// spelling named it (on Windows the extended-length form of
// GetFinalPathNameByHandleW).

#include <gtest/gtest.h>

#include "helpers/fixtures.hpp"
#include "helpers/test_os.hpp"
#include "platform/files.hpp"

namespace quor::platform {
namespace {

namespace fs = std::filesystem;
using quor::testing::TempDir;

TEST(FinalPath, EverySpellingOfAFileOrFolderGivesOnePath) {
    TempDir dir;
    const fs::path file = dir.file(fs::path("a") / "b" / "settings.json", "{}");
    const fs::path folder = dir.path() / "a";
    const struct {
        fs::path spelling;
        fs::path final;
    } rows[] = {
        {file, file},
        {dir.path() / "a" / "." / "b" / ".." / "b" / "settings.json", file},
        {folder, folder},
        {dir.path() / "a" / "b" / "..", folder},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.spelling.string());
        const auto got = final_path(row.spelling);
        ASSERT_TRUE(got) << got.error().display();
        EXPECT_EQ(got->native(), test_os::final_form(row.final).native());
    }
    const auto missing = final_path(dir.path() / "a" / "missing.json");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(is_not_found(missing.error())) << missing.error().display();
}

}  // namespace
}  // namespace quor::platform
