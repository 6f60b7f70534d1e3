#pragma once
// The keeper of a supervised child on POSIX (child_keeper_posix.cpp) and the
// records it exchanges with the program over its pipes (the picture of the
// whole arrangement is at the top of child_process_posix.cpp).

#include <cstdint>

namespace quor::platform::keeper {

// Types of the records.
constexpr std::int32_t kStarted = 'S';
constexpr std::int32_t kExited = 'X';
constexpr std::int32_t kTerminate = 'K';

// Keeper to program, on the status pipe.
struct StatusRecord {
    std::int32_t type;
    std::int32_t a;  // Started: child pid, 0 on failure. Exited: exit code.
    std::int32_t b;  // Started: error number on failure.
    std::int32_t c;  // Started: keeper pid.
};
static_assert(sizeof(StatusRecord) == 16);

// Program to keeper, on the command pipe.
struct CommandRecord {
    std::int32_t type;
    std::int32_t code;
};
static_assert(sizeof(CommandRecord) == 8);

// Everything the keeper and the child need, prepared by the program before
// the fork: after it only system calls run.
struct Plan {
    const char* path = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;  // null: the inherited environment
    const char* cwd = nullptr;
    bool set_priority = false;
    int priority = 0;
    int stdio[3] = {-1, -1, -1};  // -1: keep the program's own stream
    int job_fd = -1;              // read end of the job pipe
    int cmd_fd = -1;              // read end of the command pipe
    int status_fd = -1;           // write end of the status pipe
};

// Runs the keeper in the freshly forked process; never returns.
[[noreturn]] void run(const Plan& plan);

// Puts every signal back to its default disposition and empties the signal
// mask, as a freshly executed program expects (ignored signals, SIGPIPE above
// all, would otherwise survive the exec). Async-signal-safe: for forked
// children before exec.
void reset_signal_state();

}  // namespace quor::platform::keeper
