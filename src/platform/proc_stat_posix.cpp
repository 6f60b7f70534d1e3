// Linux process files: stat lines, the boot clock and process start times.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/proc_stat.hpp"
#include "platform/process_start_time.hpp"
#include "platform/unique_fd_posix.hpp"

namespace quor::platform::procfs {

namespace {

// The whole content of a small file under /proc. Read with plain system
// calls: a process that vanishes while its file is read makes the read fail,
// which is an ordinary outcome here.
std::optional<std::string> read_small_file(const char* path) {
    const UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd.is_open()) return std::nullopt;
    std::string text;
    char buffer[4096];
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

std::optional<BootClock> read_boot_clock() {
    const auto text = read_small_file("/proc/stat");
    if (!text) return std::nullopt;
    const auto boot = parse_boot_time(*text);
    if (!boot) return std::nullopt;
    const long rate = ::sysconf(_SC_CLK_TCK);
    return BootClock{*boot, rate > 0 ? static_cast<std::uint64_t>(rate) : 100};
}

std::optional<StatLine> read_stat(std::uint32_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const auto text = read_small_file(path.c_str());
    if (!text) return std::nullopt;
    auto line = parse_stat_line(*text);
    if (!line || line->pid != pid) return std::nullopt;
    return line;
}

}  // namespace quor::platform::procfs

namespace quor::platform {

std::optional<std::uint64_t> process_start_time(std::uint32_t pid) {
    const auto clock = procfs::read_boot_clock();
    if (!clock) return std::nullopt;
    const auto stat = procfs::read_stat(pid);
    if (!stat || procfs::has_ended(*stat)) return std::nullopt;
    return procfs::start_time_seconds(*clock, stat->start_ticks);
}

}  // namespace quor::platform
