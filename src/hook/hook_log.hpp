#pragma once
// The hook log in the user's home, and the home directory itself.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace quor::hook {

inline constexpr std::uintmax_t kHookLogRotateBytes = 10 * 1024 * 1024;

// USERPROFILE when set and not empty, else HOME when set and not empty.
std::optional<std::filesystem::path> home_dir();

// <home>/.quor/tools/hooks/block-bad-cmd.log
std::filesystem::path hook_log_path(const std::filesystem::path& home);

// Appends "[<unix seconds>] pid=<pid> <message>\n" to the hook log, rotating
// it first when it has reached 10 MiB. Never fails towards the caller.
// While a batch is open the line is held back, and the batch's lines go to
// the log together, in one write.
void append_hook_log(std::string_view message);

// Holds the lines of a run back from the time it is made until it ends (or
// until flush_hook_log), so that a run writes its lines in one append: the
// lines of overlapping runs do not interleave, and the file is written once.
// Batches nest; the outermost one writes.
class HookLogBatch {
public:
    HookLogBatch();
    HookLogBatch(const HookLogBatch&) = delete;
    HookLogBatch& operator=(const HookLogBatch&) = delete;
    ~HookLogBatch();
};

// Writes the lines held back so far (before the run answers on standard
// output: the log is written first).
void flush_hook_log() noexcept;

// Closes the log file the run holds open; the next line opens it again.
// For tests that remove the home: Windows keeps a file that is open, even
// when deleted, in its folder until it is closed.
void close_hook_log();

}  // namespace quor::hook
