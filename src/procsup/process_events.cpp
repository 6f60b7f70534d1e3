/*
 * Sends the child's start and exit events to a sink that subscribes them, and places the child in
 * a kill-on-close job. When a sender is given, the job's event port is drained on a detached
 * thread that reports the job's other processes as descendant events. Every event carries a
 * wall-clock millisecond stamp, and a send whose receiver is gone is dropped. The pump stops when
 * the job reports no active process or the port yields nothing, then closes its sender.
 */
#include "procsup/process_events.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "procsup/debug_frames.hpp"

namespace quor::procsup {

bool ProcessEventSink::subscribes(std::uint8_t kind) const {
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

KillOnCloseJob::~KillOnCloseJob() {
    // The job is released first, ending every process still in it, and only then is the port
    // closed.
    job.release();
    if (completion_port) completion_port->close();
}

unsigned __int128 event_timestamp_ms() {
    using namespace std::chrono;
    const auto since = system_clock::now().time_since_epoch();
    if (since.count() < 0) return 0;
    const auto secs = duration_cast<seconds>(since);
    // The whole seconds and the leftover milliseconds are split and rejoined in 128 bits, so the
    // product cannot overflow; 1.234 s gives 1 * 1000 + 234 = 1234.
    const auto millis = duration_cast<milliseconds>(since - secs);
    return static_cast<unsigned __int128>(secs.count()) * 1000u + static_cast<unsigned __int128>(millis.count());
}

namespace {

void send_event(ProcessEventSender& sender, ProcessEventKind event, std::uint32_t pid, std::int32_t code,
                std::uint8_t kind) {
    // A receiver that is gone drops the event; nothing else happens.
    (void)sender.send(ProcessEvent{event, code, event_timestamp_ms(), pid, kind});
}

}  // namespace

void report_process_started(const ProcessEventSink& sink, std::uint32_t pid) {
    if (!sink.subscribes(kChildEvents)) return;
    // A copy is taken because send_event needs a non-const sender while the sink is const.
    auto sender = sink.sender;
    send_event(sender, ProcessEventKind::Started, pid, 0, kChildEvents);
}

void report_process_exit(const ProcessEventSink& sink, std::uint32_t pid, std::int32_t exit_code) {
    if (!sink.subscribes(kChildEvents)) return;
    auto sender = sink.sender;
    send_event(sender, ProcessEventKind::Exited, pid, exit_code, kChildEvents);
}

void job_iocp_pump(platform::JobEventPort& port, ProcessEventSender& sender, std::uint32_t child_pid) {
    for (;;) {
        const auto note = port.next();
        if (!note) break;
        switch (note->message) {
            case platform::JobMessage::NewProcess:
                // The child's own start is skipped here; report_process_started covers it.
                if (note->pid != child_pid)
                    send_event(sender, ProcessEventKind::DescendantStarted, note->pid, 0, kDescendantEvents);
                break;
            case platform::JobMessage::ExitProcess:
            case platform::JobMessage::AbnormalExitProcess:
                if (note->pid != child_pid)
                    send_event(sender, ProcessEventKind::DescendantExited, note->pid, 0, kDescendantEvents);
                break;
            // With no process left in the job the pump returns, and job_pump_thread then closes
            // its sender.
            case platform::JobMessage::ActiveProcessZero:
                return;
        }
    }
}

void job_pump_thread(platform::JobEventPort port, ProcessEventSender sender, std::uint32_t child_pid) {
    job_iocp_pump(port, sender, child_pid);
    sender.close();
}

std::expected<KillOnCloseJob, OsError> assign_child_to_windows_kill_on_close_job(
    platform::ChildProcess& child, std::optional<ProcessEventSender> sender, std::uint32_t child_pid) {
    DebugFrameScope frame("quor::procsup::assign_child_to_windows_kill_on_close_job", __FILE__, __LINE__);
    auto placed = platform::place_in_kill_on_close_job(child);
    if (!placed) return std::unexpected(placed.error());
    KillOnCloseJob result;
    result.job = std::move(*placed);
    if (sender) {
        // The lambda captures the port by value and the port is also kept in the result, so the
        // pump and the job's destructor each hold it.
        platform::JobEventPort port(result.job);
        try {
            std::thread([port, pump_sender = std::move(*sender), child_pid]() mutable {
                platform::set_current_thread_name("tm-job-iocp-pump");
                job_pump_thread(std::move(port), std::move(pump_sender), child_pid);
            }).detach();
        } catch (const std::system_error& e) {
            // When the thread cannot start, the port is closed and completion_port stays unset, so
            // only the job remains to release.
            port.close();
            // Releasing `result` ends the child with its job.
            return std::unexpected(OsError{e.code().value(), std::string("spawn IOCP pump thread: ") + e.what()});
        }
        result.completion_port = std::move(port);
    }
    return result;
}

}  // namespace quor::procsup
