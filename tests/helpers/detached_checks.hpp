#pragma once
// Test support (POSIX) for detached processes and process-table tests: ending and
// reaping a detached process at the end of a test, a zombie child made on
// purpose, and what /proc shows of a process (descriptors, environment,
// stat fields), read independently of the code under test.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "helpers/process_checks.hpp"
#include "platform/proc_stat.hpp"

namespace quor::testing {

// State letter and parent of a process, when it exists.
struct ProcStat {
    char state;
    int ppid;
};

// Read with the C library: a process that vanishes while its file is read
// makes the read fail, which a C++ stream would throw for.
inline std::string read_proc_file(const std::string& path) {
    std::string text;
    FILE* f = std::fopen(path.c_str(), "re");
    if (!f) return text;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    return text;
}

inline std::optional<ProcStat> proc_stat(int pid) {
    const std::string text = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
    const auto paren = text.rfind(')');
    if (paren == std::string::npos) return std::nullopt;
    std::istringstream rest(text.substr(paren + 1));
    ProcStat st{};
    if (!(rest >> st.state >> st.ppid)) return std::nullopt;
    return st;
}

// Ends the tracked processes when the test ends: SIGKILL, then each is
// reaped when it is a child of the test program (the test program is a
// child subreaper, so an orphaned detached process is re-parented to it), or
// waited for until it has ended.
class DetachedCleanup {
   public:
    DetachedCleanup() = default;
    explicit DetachedCleanup(int pid) { track(pid); }
    DetachedCleanup(const DetachedCleanup&) = delete;
    DetachedCleanup& operator=(const DetachedCleanup&) = delete;
    ~DetachedCleanup() {
        for (int pid : pids_) end_and_reap(pid);
    }
    void track(int pid) {
        if (pid > 0) pids_.push_back(pid);
    }

    static void end_and_reap(int pid) {
        ::kill(pid, SIGKILL);
        const bool gone = eventually([&] {
            int status = 0;
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid) return true;
            if (r < 0 && errno == ECHILD) return !process_alive(pid);
            return false;
        });
        EXPECT_TRUE(gone) << "detached process " << pid << " did not end";
    }

   private:
    std::vector<int> pids_;
};

// The fields of /proc/<pid>/stat after the command name: index 0 is field 3
// (the state), index 1 field 4 (the parent), ... index 19 field 22 (the
// start in clock ticks).
inline std::vector<std::string> stat_fields(int pid) {
    const std::string text = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
    const auto paren = text.rfind(')');
    std::vector<std::string> fields;
    if (paren == std::string::npos) return fields;
    std::istringstream rest(text.substr(paren + 1));
    std::string field;
    while (rest >> field) fields.push_back(field);
    return fields;
}

// The start time of a process in seconds since the epoch: /proc/stat's btime
// and field 22, read here on their own, put together by the platform's one
// computation (procfs::start_time_seconds), for comparison with the table's.
inline std::optional<std::uint64_t> start_seconds_from_proc(int pid) {
    const auto fields = stat_fields(pid);
    if (fields.size() < 20) return std::nullopt;
    std::istringstream stat(read_proc_file("/proc/stat"));
    std::string key;
    std::uint64_t btime = 0;
    while (stat >> key) {
        if (key == "btime") {
            stat >> btime;
            break;
        }
    }
    if (btime == 0) return std::nullopt;
    const platform::procfs::BootClock clock{btime, static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK))};
    return platform::procfs::start_time_seconds(clock, std::stoull(fields[19]));
}

// The open descriptors of a process: number to link target.
inline std::map<int, std::string> open_descriptors(int pid) {
    std::map<int, std::string> out;
    std::error_code ec;
    const std::filesystem::path dir = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        std::error_code link_ec;
        const auto target = std::filesystem::read_symlink(entry.path(), link_ec);
        out[std::stoi(entry.path().filename().string())] = link_ec ? std::string("?") : target.string();
    }
    return out;
}

// The descriptors of a freshly started program once its loader has done
// (spawning returns at the exec, while the dynamic loader may still hold a
// library open): waits up to `bound` for no more than `expected` of them.
inline std::map<int, std::string> settled_descriptors(int pid, std::size_t expected,
                                                      std::chrono::milliseconds bound = std::chrono::seconds(5)) {
    std::map<int, std::string> fds;
    eventually(
        [&] {
            fds = open_descriptors(pid);
            return fds.size() <= expected;
        },
        bound);
    return fds;
}

// The access mode (O_RDONLY, O_WRONLY, O_RDWR) of a process's descriptor.
inline int access_mode(int pid, int fd) {
    std::istringstream info(read_proc_file("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd)));
    std::string key;
    while (info >> key) {
        if (key == "flags:") {
            std::string octal;
            info >> octal;
            return static_cast<int>(std::stoul(octal, nullptr, 8)) & O_ACCMODE;
        }
    }
    return -1;
}

// The environment of a process, from /proc/<pid>/environ.
inline std::map<std::string, std::string> environment_of(int pid) {
    std::map<std::string, std::string> out;
    const std::string text = read_proc_file("/proc/" + std::to_string(pid) + "/environ");
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto end = text.find('\0', pos);
        if (end == std::string::npos) end = text.size();
        const std::string entry = text.substr(pos, end - pos);
        const auto eq = entry.find('=');
        if (eq != std::string::npos) out[entry.substr(0, eq)] = entry.substr(eq + 1);
        pos = end + 1;
    }
    return out;
}

// Every child of the test program, zombies included.
inline std::vector<int> all_children_of_self() {
    std::vector<int> found;
    const int self = ::getpid();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const int pid = std::stoi(name);
        const auto st = proc_stat(pid);
        if (st && st->ppid == self) found.push_back(pid);
    }
    return found;
}

// A child of the test program that has ended and is not reaped until the
// object goes: a zombie.
class ZombieChild {
   public:
    ZombieChild() {
        pid_ = ::fork();
        if (pid_ == 0) ::_exit(0);
        ready_ = pid_ > 0 && eventually([&] {
                     const auto st = proc_stat(pid_);
                     return st && st->state == 'Z';
                 });
    }
    ZombieChild(const ZombieChild&) = delete;
    ZombieChild& operator=(const ZombieChild&) = delete;
    ~ZombieChild() {
        int status = 0;
        if (pid_ > 0) ::waitpid(pid_, &status, 0);
    }
    int pid() const { return pid_; }
    bool ready() const { return ready_; }

   private:
    int pid_ = -1;
    bool ready_ = false;
};

}  // namespace quor::testing
