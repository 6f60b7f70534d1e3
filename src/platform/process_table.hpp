#pragma once
// A snapshot of the system's process table (every running process with its
// parent and start time) and signals to the processes it lists.
//
// A signal goes only to the process the snapshot saw: just before it is
// delivered, the process now holding the id is checked against the start
// recorded in the snapshot, and the signal is sent through a reference that
// stays bound to that process (a pidfd on Linux), so an id that was given to
// a new process in between is never hit.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "base/os_error.hpp"
#include "platform/proc_stat.hpp"

namespace quor::platform {

// The signals the process supervisor sends, by their numbers.
inline constexpr std::uint8_t kSignalKill = 9;
inline constexpr std::uint8_t kSignalTerminate = 15;

struct ProcessRecord {
    std::uint32_t pid = 0;
    std::optional<std::uint32_t> parent;  // absent for processes without one
    // Whole seconds since the Unix epoch (see process_start_time.hpp); 0
    // when unknown.
    std::uint64_t start_time = 0;
    // The platform's own, finer mark of the process's start (clock ticks
    // since boot on Linux), which the signal re-check compares.
    std::uint64_t start_mark = 0;
};

// The record of a process from what the platform reads of it: its start
// mark (clock ticks since boot on Linux) becomes `start_time` through
// procfs::start_time_seconds with `clock`, the one computation of start
// times (the snapshot reads `clock` once for all its records). A parent id
// of 0 is no parent. Tests that build tables of their own make their records
// here too.
ProcessRecord make_process_record(std::uint32_t pid, std::optional<std::uint32_t> parent, std::uint64_t start_mark,
                                  const procfs::BootClock& clock);

class ProcessTable {
   public:
    ProcessTable() = default;
    // A table of the given records (a process id listed twice keeps its
    // first record).
    explicit ProcessTable(std::vector<ProcessRecord> records);

    // Every process running now. Processes that have ended (zombies
    // included) are not listed.
    static std::expected<ProcessTable, OsError> snapshot();

    // The record of `pid`, or null when the table does not list it.
    const ProcessRecord* find(std::uint32_t pid) const;
    // All records, in ascending process id order.
    std::span<const ProcessRecord> processes() const { return records_; }

   private:
    std::vector<ProcessRecord> records_;
};

// Delivers `signal` to the process of `record` if the process now holding
// that id is still the one recorded (same start mark, not ended); otherwise
// fails with "no such process" and signals nothing.
std::expected<void, OsError> signal_process(const ProcessRecord& record, std::uint8_t signal);

// Ends the process of `record` forcibly, under the same check.
std::expected<void, OsError> force_end_process(const ProcessRecord& record);

}  // namespace quor::platform
