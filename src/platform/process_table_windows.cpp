// The process table on Windows: a toolhelp snapshot, each process's creation
// time from GetProcessTimes, and the forced end through a process handle
// that stays bound to the process it was opened on.
#include <windows.h>
#include <tlhelp32.h>

#include "platform/process_start_time.hpp"
#include "platform/process_table.hpp"
#include "platform/windows_spawn_text.hpp"
#include "platform/windows_support.hpp"

namespace quor::platform {

namespace {

// FILETIME counts 100 ns units from 1601; the Unix epoch is this many later.
constexpr std::uint64_t kUnixEpochInFiletime = 116'444'736'000'000'000ULL;
constexpr std::uint64_t kFiletimeUnitsPerSecond = 10'000'000ULL;

// Start marks are FILETIME units since the Unix epoch, so the one
// computation of start times (procfs::start_time_seconds) turns them into
// seconds with a clock that "booted" at the epoch.
constexpr procfs::BootClock kFiletimeClock{0, kFiletimeUnitsPerSecond};

// The creation time of an open process as a start mark; none when the
// process has ended or its times cannot be read.
std::optional<std::uint64_t> start_mark_of(HANDLE process) {
    DWORD code = 0;
    if (::GetExitCodeProcess(process, &code) && code != STILL_ACTIVE) {
        // A process may exit with 259 itself; only a signalled handle is final.
        if (::WaitForSingleObject(process, 0) == WAIT_OBJECT_0) return std::nullopt;
    }
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
    const std::uint64_t ticks = (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    return ticks > kUnixEpochInFiletime ? ticks - kUnixEpochInFiletime : 0;
}

std::optional<std::uint64_t> start_mark_of_pid(std::uint32_t pid) {
    win::Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid));
    if (!process.valid()) return std::nullopt;
    return start_mark_of(process.get());
}

}  // namespace

std::expected<ProcessTable, OsError> ProcessTable::snapshot() {
    win::Handle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap.valid()) return std::unexpected(win::last_error());
    std::vector<ProcessRecord> records;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    if (!::Process32FirstW(snap.get(), &entry)) {
        if (::GetLastError() == ERROR_NO_MORE_FILES) return ProcessTable(std::move(records));
        return std::unexpected(win::last_error());
    }
    do {
        if (entry.th32ProcessID == 0) continue;  // the idle process is no process to act on
        // A process whose times cannot be read (one of the system's, or one
        // that ended meanwhile) is listed with an unknown start: it can be
        // seen in the tree but never signalled.
        const auto mark = start_mark_of_pid(entry.th32ProcessID);
        ProcessRecord record = make_process_record(entry.th32ProcessID, entry.th32ParentProcessID, mark.value_or(0),
                                                   kFiletimeClock);
        records.push_back(record);
    } while (::Process32NextW(snap.get(), &entry));
    return ProcessTable(std::move(records));
}

std::expected<void, OsError> force_end_process(const ProcessRecord& record) {
    if (record.pid == 0 || record.start_mark == 0) return std::unexpected(win::error_of(ERROR_INVALID_PARAMETER));
    // The handle names the process that held the id when it was opened; if it
    // shows the recorded creation time, it is the recorded process, and
    // TerminateProcess through it cannot hit a process given the id later.
    win::Handle process(::OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE,
                                      record.pid));
    if (!process.valid()) return std::unexpected(win::last_error());
    const auto mark = start_mark_of(process.get());
    if (!mark || *mark != record.start_mark) return std::unexpected(win::error_of(ERROR_INVALID_PARAMETER));
    if (!::TerminateProcess(process.get(), 1)) return std::unexpected(win::last_error());
    return {};
}

std::expected<void, OsError> signal_process(const ProcessRecord& record, std::uint8_t signal) {
    if (windows_signal_effect(signal) == WindowsSignalEffect::Unsupported)
        return std::unexpected(win::error_of(ERROR_NOT_SUPPORTED));
    return force_end_process(record);
}

std::optional<std::uint64_t> process_start_time(std::uint32_t pid) {
    const auto mark = start_mark_of_pid(pid);
    if (!mark) return std::nullopt;
    return procfs::start_time_seconds(kFiletimeClock, *mark);
}

}  // namespace quor::platform
