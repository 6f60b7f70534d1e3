// Linux process files: stat lines, the boot clock and process start times.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>

#include "platform/proc_stat.hpp"
#include "platform/process_start_time.hpp"
#include "platform/unique_fd_posix.hpp"

namespace quor::platform::procfs {

namespace {

// Accepts only text that is a number from end to end. Empty text, a trailing character, a sign
// when Int is unsigned, or a value outside Int's range all fail.
template <typename Int>
bool parse_int(std::string_view text, Int& out) {
    if (text.empty()) return false;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && ptr == text.data() + text.size();
}

// The next field separated by blanks, or an empty view at the end.
std::string_view next_field(std::string_view& rest) {
    // Only spaces separate fields. The space after a field stays at the front of rest, and the
    // next call skips it.
    const auto start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        rest = {};
        return {};
    }
    rest.remove_prefix(start);
    const auto end = rest.find(' ');
    const std::string_view field = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    return field;
}

// The whole content of a small file under /proc. Read with plain system
// calls: a process that vanishes while its file is read makes the read fail,
// which is an ordinary outcome here.
std::optional<std::string> read_small_file(const char* path) {
    // O_CLOEXEC keeps this descriptor out of any child started meanwhile.
    const UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd.is_open()) return std::nullopt;
    std::string text;
    char buffer[4096];
    // Reads until read returns 0, because files under /proc report a size of zero and cannot be
    // sized ahead.
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

}  // namespace

std::optional<StatLine> parse_stat_line(std::string_view text) {
    // The pid runs up to the first " (" and the name runs to the last ")". For "42 (my) prog) S 1
    // ..." this gives pid 42 and the name "my) prog".
    const auto open = text.find(" (");
    const auto close = text.rfind(')');
    // A ")" that does not come after the "(" rejects the line, which also keeps the name's length
    // from going negative.
    if (open == std::string_view::npos || close == std::string_view::npos || close < open + 1) return std::nullopt;
    StatLine line;
    if (!parse_int(text.substr(0, open), line.pid)) return std::nullopt;
    line.comm = std::string(text.substr(open + 2, close - open - 2));

    // Fields 3 onwards follow the command name.
    std::string_view rest = text.substr(close + 1);
    while (!rest.empty() && (rest.back() == '\n' || rest.back() == ' ')) rest.remove_suffix(1);
    const std::string_view state = next_field(rest);
    // Once the newline and trailing blanks are trimmed, the state field must be exactly one
    // character.
    if (state.size() != 1) return std::nullopt;
    line.state = state.front();
    // Field 4 onwards: ppid, pgrp, session, tty_nr, ..., starttime (22).
    std::string_view fields[19];
    // All 19 fields, from field 4 through field 22, must be present, so a line cut short fails.
    // Field n sits at index n - 4, which puts starttime (22) at fields[18].
    for (auto& field : fields) {
        field = next_field(rest);
        if (field.empty()) return std::nullopt;
    }
    // The process group, session and tty fields are parsed as signed, so "-1" is accepted there.
    // The parent and the start ticks accept only unsigned digits.
    if (!parse_int(fields[0], line.parent) || !parse_int(fields[1], line.process_group) ||
        !parse_int(fields[2], line.session) || !parse_int(fields[3], line.tty) ||
        !parse_int(fields[18], line.start_ticks))
        return std::nullopt;
    return line;
}

// Only the first line that starts with "btime " counts. If its value does not parse, the result is
// none, and later lines are not searched.
std::optional<std::uint64_t> parse_boot_time(std::string_view text) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.starts_with("btime ")) continue;
        line.remove_prefix(6);
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
        std::uint64_t value = 0;
        if (parse_int(line, value)) return value;
        return std::nullopt;
    }
    return std::nullopt;
}

std::uint64_t start_time_seconds(const BootClock& clock, std::uint64_t start_ticks) {
    // A rate of 0 is treated as 1 so that the division cannot trap. With a boot time of 1000 and
    // 12345 ticks at 100 per second, the result is 1000 + 123 = 1123.
    const std::uint64_t rate = clock.ticks_per_second == 0 ? 1 : clock.ticks_per_second;
    return clock.boot_time + start_ticks / rate;
}

std::optional<BootClock> read_boot_clock() {
    const auto text = read_small_file("/proc/stat");
    if (!text) return std::nullopt;
    const auto boot = parse_boot_time(*text);
    if (!boot) return std::nullopt;
    // sysconf returns -1 when the rate is unknown, and 100 is used then.
    const long rate = ::sysconf(_SC_CLK_TCK);
    return BootClock{*boot, rate > 0 ? static_cast<std::uint64_t>(rate) : 100};
}

std::optional<StatLine> read_stat(std::uint32_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const auto text = read_small_file(path.c_str());
    if (!text) return std::nullopt;
    auto line = parse_stat_line(*text);
    // A line whose own pid differs from the one asked for gives none.
    if (!line || line->pid != pid) return std::nullopt;
    return line;
}

}  // namespace quor::platform::procfs

namespace quor::platform {

// Reads the boot clock, then the stat line. Either read failing, or a process that has ended,
// gives none. The seconds come from the same computation the process table uses, so both views of
// a process agree.
std::optional<std::uint64_t> process_start_time(std::uint32_t pid) {
    const auto clock = procfs::read_boot_clock();
    if (!clock) return std::nullopt;
    const auto stat = procfs::read_stat(pid);
    if (!stat || procfs::has_ended(*stat)) return std::nullopt;
    return procfs::start_time_seconds(*clock, stat->start_ticks);
}

}  // namespace quor::platform
