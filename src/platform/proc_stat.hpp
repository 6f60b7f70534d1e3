#pragma once
// Readers of the Linux process files: one process's /proc/<pid>/stat line
// and the boot time of /proc/stat, and the one computation that turns a
// process's start (clock ticks since boot) into whole seconds since the Unix
// epoch. The process table, the start-time lookup and the kill re-check all
// read processes through here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quor::platform::procfs {

// The fields of one /proc/<pid>/stat line that this program reads.
struct StatLine {
    std::uint32_t pid = 0;
    std::string comm;  // the command name, between the first "(" and the last ")"
    char state = '?';  // R, S, D, Z (zombie), X (dead), ...
    std::uint32_t parent = 0;  // field 4; 0 for a process without a parent
    std::int64_t process_group = 0;
    std::int64_t session = 0;
    std::int64_t tty = 0;          // 0: no controlling terminal
    std::uint64_t start_ticks = 0;  // field 22: clock ticks after boot
};

// Parses a stat line. The command name may hold spaces and parentheses, so
// it runs to the LAST ")" of the line. None for a line that does not parse.
std::optional<StatLine> parse_stat_line(std::string_view text);

// True for a process that has ended but is not yet reaped (or is being
// removed): it counts as ended everywhere.
inline bool has_ended(const StatLine& stat) { return stat.state == 'Z' || stat.state == 'X'; }

// The "btime" value (boot time, seconds since the epoch) of /proc/stat text.
std::optional<std::uint64_t> parse_boot_time(std::string_view proc_stat_text);

// What turns start ticks into seconds: the boot time and the clock rate.
struct BootClock {
    std::uint64_t boot_time = 0;
    std::uint64_t ticks_per_second = 100;
};

// The start time of a process in whole seconds since the epoch: the boot
// time plus the start ticks divided by the clock rate, truncated.
std::uint64_t start_time_seconds(const BootClock& clock, std::uint64_t start_ticks);

// The machine's boot clock, read now (/proc/stat and _SC_CLK_TCK).
std::optional<BootClock> read_boot_clock();

// The stat line of a process, none when it does not exist (or vanished while
// it was read).
std::optional<StatLine> read_stat(std::uint32_t pid);

}  // namespace quor::platform::procfs
