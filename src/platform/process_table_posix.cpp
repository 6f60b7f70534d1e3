// The process table on Linux: /proc, and signals through pidfds.

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/proc_stat.hpp"
#include "platform/process_table.hpp"
#include "platform/unique_fd_posix.hpp"

namespace quor::platform {

namespace {

bool is_process_dir_name(const char* name) {
    if (*name == '\0') return false;
    for (const char* c = name; *c; ++c)
        if (*c < '0' || *c > '9') return false;
    return true;
}

// True while the process holding `record.pid` is the one the record saw.
bool still_same_process(const ProcessRecord& record) {
    const auto stat = procfs::read_stat(record.pid);
    return stat && !procfs::has_ended(*stat) && stat->start_ticks == record.start_mark;
}

int open_pidfd(std::uint32_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0U)); }

int send_through_pidfd(int pidfd, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0U));
}

std::expected<void, OsError> deliver(const ProcessRecord& record, int signal) {
    // Ids 0 and above INT_MAX are never single processes to kill(2).
    if (record.pid == 0 || record.pid > static_cast<std::uint32_t>(INT_MAX))
        return std::unexpected(os_error_from_code(ESRCH));
    // Only through a pidfd: a kill(2) by id after the re-check could hit a
    // process that was given the id in between. Without pidfds (kernels
    // before 5.3) nothing is signalled.
    const UniqueFd pidfd(open_pidfd(record.pid));
    if (!pidfd.is_open()) return std::unexpected(os_error_from_code(errno));
    // The pidfd names the process that held the id when it was opened. If
    // that process now shows the recorded start, it is the recorded process:
    // an id reused in between would show a later start.
    if (!still_same_process(record)) return std::unexpected(os_error_from_code(ESRCH));
    if (send_through_pidfd(pidfd.get(), signal) != 0) return std::unexpected(os_error_from_code(errno));
    return {};
}

}  // namespace

std::expected<ProcessTable, OsError> ProcessTable::snapshot() {
    errno = 0;
    const auto clock = procfs::read_boot_clock();
    if (!clock) return std::unexpected(os_error_from_code(errno != 0 ? errno : EIO));
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) return std::unexpected(os_error_from_code(errno));
    std::vector<ProcessRecord> records;
    while (const struct dirent* entry = ::readdir(dir)) {
        if (!is_process_dir_name(entry->d_name)) continue;
        unsigned long pid = std::strtoul(entry->d_name, nullptr, 10);
        if (pid == 0 || pid > UINT32_MAX) continue;
        // A process that ends while the table is read is simply not listed.
        const auto stat = procfs::read_stat(static_cast<std::uint32_t>(pid));
        if (!stat || procfs::has_ended(*stat)) continue;
        records.push_back(make_process_record(stat->pid, stat->parent, stat->start_ticks, *clock));
    }
    ::closedir(dir);
    return ProcessTable(std::move(records));
}

std::expected<void, OsError> signal_process(const ProcessRecord& record, std::uint8_t signal) {
    return deliver(record, signal);
}

std::expected<void, OsError> force_end_process(const ProcessRecord& record) { return deliver(record, SIGKILL); }

}  // namespace quor::platform
