#pragma once
// What the POSIX files of supervised children share (child_process_posix,
// pipes_posix, job_events_posix): the cancellation of a pipe's reads, the
// program's hold on a job, and the making of pipes.

#include <sys/types.h>

#include <atomic>
#include <expected>
#include <memory>

#include "base/os_error.hpp"
#include "platform/unique_fd_posix.hpp"

namespace quor::platform {

namespace detail {

// An event descriptor; once written to, every read of its pipe fails.
struct CancelState {
    UniqueFd event;
};

// The program's hold on a job: the write end of the keeper's job pipe.
struct JobLink {
    UniqueFd job;
    pid_t keeper = -1;
    std::shared_ptr<std::atomic<bool>> released = std::make_shared<std::atomic<bool>>(false);

    // Marks the job released, closes the pipe (the keeper then ends every
    // process of the job) and reaps the keeper.
    ~JobLink();
};

}  // namespace detail

// Ignores SIGPIPE for the rest of the run (set once): a child that closes
// its input must never end the program.
void ignore_broken_pipes_once();

// A new pipe, both ends close-on-exec.
std::expected<void, OsError> make_pipe(int ends[2]);

// The cancellation state of one pipe's reads.
std::expected<std::shared_ptr<detail::CancelState>, OsError> make_cancel_state();

}  // namespace quor::platform
