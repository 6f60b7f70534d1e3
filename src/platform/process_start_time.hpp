#pragma once
// The start time of a running process, in the unit of a recorded process
// identity: whole seconds since the Unix epoch, as the process table reports
// it. A program that records its own identity (a daemon writing its state
// file) takes it from here, so that the table's later view of it matches.

#include <cstdint>
#include <optional>

namespace quor::platform {

// The start time of the process `pid`; none when no such process runs (a
// process that has ended but is not yet reaped counts as not running).
std::optional<std::uint64_t> process_start_time(std::uint32_t pid);

}  // namespace quor::platform
