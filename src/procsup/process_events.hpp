#pragma once
// The kill-on-close job every supervised child lives in, and the events a
// supervised process can report about its child and the job's other
// processes.

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "base/channel.hpp"
#include "base/os_error.hpp"
#include "platform/child_process.hpp"

namespace quor::procsup {

enum class ProcessEventKind : std::uint8_t { Started, Exited, DescendantStarted, DescendantExited };

inline constexpr std::uint8_t kChildEvents = 0;       // the child's own start and exit
inline constexpr std::uint8_t kDescendantEvents = 3;  // the job's other processes

struct ProcessEvent {
    ProcessEventKind event = ProcessEventKind::Started;
    std::int32_t exit_code = 0;            // Exited only
    unsigned __int128 timestamp_ms = 0;    // wall clock, milliseconds since 1970
    std::uint32_t pid = 0;
    std::uint8_t kind = kChildEvents;      // 0 for the child's events, 3 for descendants
};

using ProcessEventSender = Channel<ProcessEvent>::Sender;

struct ProcessEventSink {
    ProcessEventSender sender;
    std::vector<std::uint8_t> kinds;

    bool subscribes(std::uint8_t kind) const;
};

// The child's job. Releasing it ends every process still in it; the event
// port, when there is one, is closed after the job.
class KillOnCloseJob {
   public:
    KillOnCloseJob() = default;
    KillOnCloseJob(KillOnCloseJob&&) noexcept = default;
    KillOnCloseJob& operator=(KillOnCloseJob&&) noexcept = default;
    ~KillOnCloseJob();

    platform::KillOnCloseJob job;
    std::optional<platform::JobEventPort> completion_port;
};

// Places the child in a new kill-on-close job. With a sender, the job also
// gets an event port and a pump thread ("tm-job-iocp-pump") that reports the
// job's other processes.
std::expected<KillOnCloseJob, OsError> assign_child_to_windows_kill_on_close_job(
    platform::ChildProcess& child, std::optional<ProcessEventSender> sender, std::uint32_t child_pid);

// Sends Started (when the sink subscribes kind 0).
void report_process_started(const ProcessEventSink& sink, std::uint32_t pid);
// Sends Exited with the code (when the sink subscribes kind 0).
void report_process_exit(const ProcessEventSink& sink, std::uint32_t pid, std::int32_t exit_code);

// The pump: turns the port's notifications into descendant events until the
// job has no process left or the port closes.
void job_pump_thread(platform::JobEventPort port, ProcessEventSender sender, std::uint32_t child_pid);
void job_iocp_pump(platform::JobEventPort& port, ProcessEventSender& sender, std::uint32_t child_pid);

// Wall-clock milliseconds since 1970 (0 before then).
unsigned __int128 event_timestamp_ms();

}  // namespace quor::procsup
