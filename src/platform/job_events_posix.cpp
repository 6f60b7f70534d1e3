// The notifications of a job on POSIX.
//
// POSIX has no notification of process creation for an unprivileged program,
// so the port watches the process table: every 10 ms it lists the keeper's
// descendants (the job) and reports the processes that appeared and the ones
// that ended (a zombie counts as ended). A process that starts and ends
// between two looks is not seen.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/child_process.hpp"
#include "platform/child_process_posix.hpp"

namespace quor::platform {

// Shared by next() and close(). keeper is the root whose descendants form the job. released comes
// from the job's link and ends the stream once set, and closed is set by close(). members is the
// set seen at the last scan, and pending is a first-in first-out queue of notes not yet returned.
// had_members and zero_reported make ActiveProcessZero fire once per drop to an empty job, and
// never before a first member: scans {5}, {}, {} give NewProcess 5, ExitProcess 5,
// ActiveProcessZero, then nothing until a member appears again.
struct JobEventPort::State {
    pid_t keeper = -1;
    std::shared_ptr<std::atomic<bool>> released;
    std::atomic<bool> closed{false};
    std::unordered_set<pid_t> members;
    std::vector<JobNotification> pending;
    bool had_members = false;
    bool zero_reported = false;
};

JobEventPort::JobEventPort(const KillOnCloseJob& job) {
    // A job without a link leaves state_ null, so next() returns nothing at once and close() does
    // nothing.
    if (!job.link_) return;
    state_ = std::make_shared<State>();
    state_->keeper = job.link_->keeper;
    state_->released = job.link_->released;
}

void JobEventPort::close() {
    // Only a flag: a next() in its 10 ms sleep sees it on its next turn, and notes already queued
    // are still handed out before it ends the stream.
    if (state_) state_->closed.store(true);
}

namespace {

struct ProcRow {
    pid_t pid;
    pid_t ppid;
    char state;
};

std::vector<ProcRow> read_proc_rows() {
    std::vector<ProcRow> rows;
    DIR* dir = ::opendir("/proc");
    if (!dir) return rows;
    while (struct dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Entries of /proc that are not all digits, such as "self", are skipped, and so is a
        // process that vanished before its stat file could be read.
        if (pid <= 0 || *end != '\0') continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        const UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
        if (!fd.is_open()) continue;
        char buf[1024];
        const ssize_t n = ::read(fd.get(), buf, sizeof buf - 1);
        if (n <= 0) continue;
        buf[n] = '\0';
        // The command name in parentheses may itself hold spaces or ")", so the fields are read
        // after the last ")": the state letter, then the parent pid.
        const char* paren = std::strrchr(buf, ')');
        if (!paren) continue;
        char state = 0;
        long ppid = 0;
        if (std::sscanf(paren + 1, " %c %ld", &state, &ppid) != 2) continue;
        rows.push_back(ProcRow{static_cast<pid_t>(pid), static_cast<pid_t>(ppid), state});
    }
    ::closedir(dir);
    return rows;
}

std::unordered_set<pid_t> live_descendants(pid_t root) {
    const auto rows = read_proc_rows();
    std::unordered_multimap<pid_t, const ProcRow*> by_parent;
    for (const auto& row : rows) by_parent.emplace(row.ppid, &row);
    std::unordered_set<pid_t> found;
    std::vector<pid_t> todo{root};
    while (!todo.empty()) {
        const pid_t parent = todo.back();
        todo.pop_back();
        auto [first, last] = by_parent.equal_range(parent);
        for (auto it = first; it != last; ++it) {
            const ProcRow* row = it->second;
            if (found.contains(row->pid)) continue;
            todo.push_back(row->pid);
            // Zombie and dead rows are still walked through but are not reported, so such a
            // process counts as ended; the root itself is never in the result.
            if (row->state != 'Z' && row->state != 'X') found.insert(row->pid);
        }
    }
    return found;
}

}  // namespace

std::optional<JobNotification> JobEventPort::next() {
    if (!state_) return std::nullopt;
    auto& s = *state_;
    for (;;) {
        if (!s.pending.empty()) {
            const JobNotification note = s.pending.front();
            s.pending.erase(s.pending.begin());
            return note;
        }
        if (s.closed.load() || s.released->load()) return std::nullopt;
        const auto now_members = live_descendants(s.keeper);
        // The scan takes time, so a release during it is seen before any note from that scan is
        // queued.
        if (s.released->load()) return std::nullopt;
        for (const pid_t pid : now_members)
            if (!s.members.contains(pid)) s.pending.push_back({JobMessage::NewProcess, static_cast<std::uint32_t>(pid)});
        for (const pid_t pid : s.members)
            if (!now_members.contains(pid)) s.pending.push_back({JobMessage::ExitProcess, static_cast<std::uint32_t>(pid)});
        s.members = now_members;
        if (!s.members.empty()) {
            s.had_members = true;
            s.zero_reported = false;
        } else if (s.had_members && !s.zero_reported) {
            s.zero_reported = true;
            s.pending.push_back({JobMessage::ActiveProcessZero, 0});
        }
        if (s.pending.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace quor::platform
