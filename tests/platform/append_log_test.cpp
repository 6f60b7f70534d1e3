// The shared, rotated log: one write per line, one rotation however many
// writers find the file full, and a writer left holding the moved file
// follows the path.

#include "platform/append_log.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "helpers/fixtures.hpp"
#include "helpers/test_os.hpp"
#include "helpers/wine_skip.hpp"

namespace quor::platform {
namespace {

namespace fs = std::filesystem;
using quor::testing::TempDir;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(AppendLogTest, CreatesAPrivateFileAndAppendsWholeLines) {
    TempDir dir;
    const auto path = dir.path() / "a.log";
    AppendLog log(path, dir.path() / "a.log.1", 1 << 20);
    ASSERT_TRUE(log.append("one\n"));
    ASSERT_TRUE(log.append("two\n"));
    // Readable and writable by its owner only, where files have modes.
    if (const auto mode = test_os::file_mode(path)) {
        EXPECT_EQ(*mode & 0777, 0600u);
    }
    EXPECT_EQ(slurp(path), "one\ntwo\n");

    AppendLog nowhere(dir.path() / "missing" / "a.log", dir.path() / "missing" / "a.log.1", 1 << 20);
    EXPECT_FALSE(nowhere.append("lost\n"));
}

// Sixteen writers race on a full file. Exactly one of
// them moves it away: the older generation is the whole prefilled file plus
// lines, and together the two files hold every line once, none torn.
TEST(AppendLogTest, ManyWritersRotateOnceAndLoseNoLine) {
    TempDir dir;
    const auto path = dir.path() / "a.log";
    const auto rotated = dir.path() / "a.log.1";
    constexpr std::uintmax_t kLimit = 256 * 1024;
    const std::string prefill(kLimit, 'o');
    std::ofstream(rotated, std::ios::binary) << "oldest generation\n";
    std::ofstream(path, std::ios::binary) << prefill;

    constexpr int kWriters = 16;
    constexpr int kLines = 200;
    std::atomic<int> ready{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            AppendLog log(path, rotated, kLimit);
            ready.fetch_add(1);
            while (ready.load() < kWriters) std::this_thread::yield();
            for (int i = 0; i < kLines; ++i)
                log.append("writer=" + std::to_string(w) + " line=" + std::to_string(i) + "\n");
        });
    }
    for (auto& t : writers) t.join();

    const std::string older = slurp(rotated);
    ASSERT_TRUE(older.starts_with(prefill)) << "a file other than the full one was rotated";
    // Whole and unlost lines rest on each write landing at the end of file
    // as it is then; wine lacks that.
    QUOR_SKIP_UNDER_WINE(test_os::kWineAppendRace);
    std::istringstream lines(older.substr(prefill.size()) + slurp(path));
    std::map<int, std::vector<int>> seen;
    std::string line;
    while (std::getline(lines, line)) {
        int w = -1, i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "writer=%d line=%d", &w, &i), 2) << "torn line: " << line;
        seen[w].push_back(i);
    }
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(kWriters));
    for (const auto& [w, got] : seen) {
        ASSERT_EQ(got.size(), static_cast<std::size_t>(kLines)) << "writer " << w;
        for (int i = 0; i < kLines; ++i) EXPECT_EQ(got[i], i) << "writer " << w;
    }
}

// Another writer moved the full file away while this one held it open: the
// next line goes to the file now at the path, and the moved file is kept.
TEST(AppendLogTest, AWriterHoldingTheMovedFileFollowsThePath) {
    TempDir dir;
    const auto path = dir.path() / "a.log";
    const auto rotated = dir.path() / "a.log.1";
    AppendLog log(path, rotated, 16);
    ASSERT_TRUE(log.append("0123456789abcdef\n"));  // now full
    fs::rename(path, rotated);
    std::ofstream(path, std::ios::binary) << "newer\n";

    ASSERT_TRUE(log.append("after\n"));
    EXPECT_EQ(slurp(rotated), "0123456789abcdef\n");
    EXPECT_EQ(slurp(path), "newer\nafter\n");
}

}  // namespace
}  // namespace quor::platform
