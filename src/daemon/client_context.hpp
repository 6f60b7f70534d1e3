#pragma once
// What one registration carries through the daemon client: its overall
// deadline, where notes go, and (for tests) the program started as daemon
// and the bounds of its waits.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>

#include "base/line_sink.hpp"

namespace quor::daemon {

using Clock = std::chrono::steady_clock;

// The longest one registration may take, every wait inside it included.
inline constexpr std::chrono::milliseconds kRegistrationBound{15'000};
// The longest wait for the reply line.
inline constexpr std::chrono::milliseconds kReplyBound{5000};
// The longest wait for a started daemon to write its record.
inline constexpr std::chrono::milliseconds kStartupBound{5'000};

struct ClientContext {
    Clock::time_point deadline = Clock::now() + kRegistrationBound;
    // Lines for standard error ("[quor] restarting daemon: …", broker notes);
    // standard error itself when empty.
    LineSink notes;
    // The program started as the daemon; this program when none.
    std::optional<std::filesystem::path> daemon_program;
    // The waits for the reply line and for a started daemon's record, each
    // also within the deadline.
    std::chrono::milliseconds reply_bound = kReplyBound;
    std::chrono::milliseconds startup_bound = kStartupBound;

    // The earlier of now + `bound` and the registration's deadline.
    Clock::time_point within(std::chrono::milliseconds bound) const {
        return std::min(Clock::now() + bound, deadline);
    }
    void note(std::string_view line) const;
};

}  // namespace quor::daemon
