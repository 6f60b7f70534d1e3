#include "settings/settled_read.hpp"

#include <chrono>
#include <thread>
#include <utility>

#include "platform/files.hpp"

namespace quor::settings {

namespace {

// Five reads, with waits of 5, 10, 20 and 40 ms between them.
constexpr int kReads = 5;
constexpr std::chrono::milliseconds kFirstWait{5};
// A writer can be held up between truncating the file and writing it for
// as long as the machine is busy: a file that is empty or broken and was
// changed less than this long ago cannot be told from one that is being
// rewritten.
constexpr std::chrono::nanoseconds kRecent = std::chrono::seconds(1);

bool changed_recently(const platform::FileStamp& stamp) {
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // A stamp ahead of the clock counts as recent too.
    return now - stamp.changed_ns < kRecent.count();
}

}  // namespace

std::expected<SettledRead, OsError> read_settled_file(const std::filesystem::path& path,
                                                      const std::function<bool(std::string_view)>& usable) {
    auto wait = kFirstWait;
    for (int attempt = 0;; ++attempt) {
        auto read = platform::read_file_watched(path);
        if (!read) return std::unexpected(std::move(read.error()));
        const bool steady = read->opened == read->read;
        if (steady && (!changed_recently(read->read) || usable(read->content)))
            return SettledRead{std::move(read->content), false};
        if (attempt + 1 == kReads) {
            const bool last_usable = usable(read->content);
            return SettledRead{std::move(read->content), !last_usable};
        }
        std::this_thread::sleep_for(wait);
        wait *= 2;
    }
}

}  // namespace quor::settings
