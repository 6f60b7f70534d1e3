// The process table's lookups, the same on every platform.

#include <algorithm>

#include "platform/process_table.hpp"

namespace quor::platform {

ProcessRecord make_process_record(std::uint32_t pid, std::optional<std::uint32_t> parent, std::uint64_t start_mark,
                                  const procfs::BootClock& clock) {
    ProcessRecord record;
    record.pid = pid;
    // A parent of 0, the value for a process without one, leaves the parent absent.
    if (parent && *parent != 0) record.parent = parent;
    // Seconds come from the shared computation, while start_mark keeps the raw ticks that the
    // signal re-check compares exactly.
    record.start_time = procfs::start_time_seconds(clock, start_mark);
    record.start_mark = start_mark;
    return record;
}

ProcessTable::ProcessTable(std::vector<ProcessRecord> records) : records_(std::move(records)) {
    // stable_sort keeps records with equal ids in their input order. unique then keeps the first
    // of each run, so a duplicated id keeps its first record.
    std::stable_sort(records_.begin(), records_.end(),
                     [](const ProcessRecord& a, const ProcessRecord& b) { return a.pid < b.pid; });
    records_.erase(std::unique(records_.begin(), records_.end(),
                               [](const ProcessRecord& a, const ProcessRecord& b) { return a.pid == b.pid; }),
                   records_.end());
}

const ProcessRecord* ProcessTable::find(std::uint32_t pid) const {
    // A binary search over the sorted records. lower_bound finds the first record whose pid is not
    // below the one asked for, and that record must then match it exactly.
    const auto it = std::lower_bound(records_.begin(), records_.end(), pid,
                                     [](const ProcessRecord& record, std::uint32_t id) { return record.pid < id; });
    if (it == records_.end() || it->pid != pid) return nullptr;
    return &*it;
}

}  // namespace quor::platform
