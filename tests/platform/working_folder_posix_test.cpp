// Whether a path is the working folder as the system spells it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/files.hpp"

namespace quor::platform {
namespace {

namespace fs = std::filesystem;

// Only an exact string match with the current path counts. A trailing slash, a /. ending, a
// subfolder, a prefix one character short, another string of the same length, an overlong path and
// the empty string all fail.
TEST(CanonicalWorkingFolder, OnlyTheWorkingFolderItselfIs) {
    const std::string here = fs::current_path().native();
    ASSERT_FALSE(here.empty());
    const struct {
        std::string path;
        bool canonical;
    } rows[] = {
        {here, true},
        {here + "/", false},
        {here + "/.", false},
        {here + "/sub", false},
        {here.substr(0, here.size() - 1), false},
        {std::string(here.size(), 'x'), false},
        {here + std::string(5000, 'x'), false},
        {"", false},
    };
    for (const auto& row : rows) {
        // The 5000-character case is cut to 200 characters so the trace stays readable.
        SCOPED_TRACE(row.path.size() > 200 ? row.path.substr(0, 200) + "..." : row.path);
        EXPECT_EQ(is_canonical_working_folder(row.path), row.canonical);
    }
}

}  // namespace
}  // namespace quor::platform
