// Reading a whole file with its stamps, under a bound on its length.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "helpers/fixtures.hpp"
#include "platform/files.hpp"

namespace quor::platform {
namespace {

namespace fs = std::filesystem;
using quor::testing::TempDir;

// Bytes of every value, so that a NUL or a byte past 0x7f read wrong shows.
std::string bytes_of_length(std::size_t length) {
    std::string text(length, '\0');
    for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>((i * 131 + 7) % 256);
    return text;
}

TEST(WatchedRead, EveryByteOfAFileComesBackWithTheStampsOfAnUnchangedFile) {
    TempDir dir;
    // Around the sizes where a read's room runs out: a page, a chunk.
    for (const std::size_t length : std::initializer_list<std::size_t>{0, 1, 4095, 4096, 4097, 65536, 70001}) {
        SCOPED_TRACE(length);
        const std::string content = bytes_of_length(length);
        const fs::path file = dir.file("f" + std::to_string(length), content);
        const auto read = read_file_watched(file, kMaxFileBytes);
        ASSERT_TRUE(read) << read.error().display();
        EXPECT_EQ(read->content, content);
        EXPECT_EQ(read->opened.size, length);
        EXPECT_EQ(read->opened, read->read);
    }
}

TEST(WatchedRead, AFileIsReadUpToItsBoundAndFailsPastIt) {
    TempDir dir;
    const struct {
        std::size_t length;
        std::size_t bound;
        bool read;
    } rows[] = {
        {0, 0, true}, {1, 0, false}, {10, 10, true}, {11, 10, false}, {5000, 5000, true}, {5001, 5000, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.length) + " bytes, bound " + std::to_string(row.bound));
        const fs::path file = dir.file("f", bytes_of_length(row.length));
        const auto read = read_file_watched(file, row.bound);
        ASSERT_EQ(read.has_value(), row.read);
        if (read) {
            EXPECT_EQ(read->content.size(), row.length);
        } else {
            EXPECT_TRUE(is_too_large(read.error())) << read.error().display();
        }
    }
}

}  // namespace
}  // namespace quor::platform
