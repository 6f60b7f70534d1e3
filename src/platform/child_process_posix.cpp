// POSIX back end of supervised child processes.
//
// How a child is started and kept under supervision:
//
//   program ──fork──> keeper ──fork/exec──> child ──> descendants ...
//
// The keeper is a forked copy of the program that never runs anything else.
// It starts a new session (so no terminal or process-group signal meant for
// the program reaches it), makes itself a child subreaper, and starts the
// child in a process group of its own. Because it is a subreaper, every
// descendant of the child that loses its parent is re-parented to the keeper
// rather than to init, also when it left the child's process group or
// session (setsid, daemonising double forks). The keeper thereby always has
// the whole job below it.
//
// Three pipes connect the program and the keeper:
//   job pipe:     the program holds the write end. When that end closes (the
//                 job is released, or the program ends in any way, even by a
//                 crash or SIGKILL) the keeper kills the child's group and
//                 then, generation by generation, every process re-parented
//                 to it, reaps them all and exits.
//   command pipe: "terminate the child" requests (the child alone).
//   status pipe:  the keeper reports the child's start (or why it failed)
//                 and later its exit code.
//
// The keeper runs between fork and _exit in a copy of a possibly
// multi-threaded program, so it uses async-signal-safe system calls only: no
// allocation, no locks, no C++ library calls.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "platform/child_process.hpp"
#include "platform/env_block_posix.hpp"

extern char** environ;

namespace quor::platform {

namespace {

using Clock = std::chrono::steady_clock;

// How long the program waits for the keeper to report that the child has
// started (the child's exec must have succeeded or failed by then).
constexpr std::chrono::milliseconds kStartReportBound{30'000};
// How long an unplaced child is given to end after it was told to.
constexpr std::chrono::milliseconds kAbandonBound{5'000};

void close_fd(int fd) {
    if (fd >= 0) ::close(fd);
}

OsError last_error() { return os_error_from_code(errno); }

void ignore_broken_pipes_once() {
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

// Reaps a direct child of the program without blocking the caller: at once
// when it has already ended, else on a detached thread.
void reap_later(pid_t pid) {
    if (pid <= 0) return;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r != 0) return;
    try {
        std::thread([pid] {
            int st = 0;
            while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (...) {
        // Without a thread the ended keeper stays a zombie until the program
        // ends; nothing else depends on it.
    }
}

// ---- records exchanged with the keeper ------------------------------------

constexpr std::int32_t kStarted = 'S';
constexpr std::int32_t kExited = 'X';
constexpr std::int32_t kTerminate = 'K';

struct StatusRecord {
    std::int32_t type;
    std::int32_t a;  // Started: child pid, 0 on failure. Exited: exit code.
    std::int32_t b;  // Started: error number on failure.
    std::int32_t c;  // Started: keeper pid.
};
static_assert(sizeof(StatusRecord) == 16);

struct CommandRecord {
    std::int32_t type;
    std::int32_t code;
};
static_assert(sizeof(CommandRecord) == 8);

// ---- the keeper (async-signal-safe code only) ------------------------------

struct KeeperPlan {
    const char* path = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;  // null: the inherited environment
    const char* cwd = nullptr;
    bool set_priority = false;
    int priority = 0;
    int stdio[3] = {-1, -1, -1};  // -1: keep the program's own stream
    int job_fd = -1;              // read end of the job pipe
    int cmd_fd = -1;              // read end of the command pipe
    int status_fd = -1;           // write end of the status pipe
};

// Descriptor numbers inside the keeper after it has arranged its table.
constexpr int kJobFd = 3;
constexpr int kCmdFd = 4;
constexpr int kStatusFd = 5;
constexpr int kFirstFreeFd = 6;

void k_write_all(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
}

void k_report(std::int32_t type, std::int32_t a, std::int32_t b) {
    StatusRecord record{type, a, b, static_cast<std::int32_t>(::getpid())};
    k_write_all(kStatusFd, &record, sizeof record);
}

[[noreturn]] void k_fail(int fd, int error) {
    StatusRecord record{kStarted, 0, error, static_cast<std::int32_t>(::getpid())};
    k_write_all(fd, &record, sizeof record);
    ::_exit(0);
}

// Closes every descriptor from `first` on.
void k_close_from(int first) {
    if (::close_range(static_cast<unsigned>(first), ~0U, 0) == 0) return;
    const int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        for (int fd = first; fd < 65536; ++fd) ::close(fd);
        return;
    }
    // Collect first, close afterwards: closing while listing would skip.
    for (;;) {
        alignas(8) char buf[4096];
        int to_close[512];
        int count = 0;
        bool more = false;
        ::lseek(dir, 0, SEEK_SET);
        for (;;) {
            const long n = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
            if (n <= 0) break;
            for (long off = 0; off < n;) {
                auto* entry = reinterpret_cast<struct dirent64*>(buf + off);
                off += entry->d_reclen;
                int fd = 0;
                bool numeric = entry->d_name[0] != '\0';
                for (const char* c = entry->d_name; *c; ++c) {
                    if (*c < '0' || *c > '9') {
                        numeric = false;
                        break;
                    }
                    fd = fd * 10 + (*c - '0');
                }
                if (!numeric || fd < first || fd == dir) continue;
                if (count < 512)
                    to_close[count++] = fd;
                else
                    more = true;
            }
        }
        for (int i = 0; i < count; ++i) ::close(to_close[i]);
        if (!more) break;
    }
    ::close(dir);
}

// The parent pid field of /proc/<pid>/stat, or -1.
pid_t k_parent_of(const char* pid_text) {
    char path[64] = "/proc/";
    size_t len = 6;
    for (const char* c = pid_text; *c && len < sizeof path - 8; ++c) path[len++] = *c;
    const char tail[] = "/stat";
    for (size_t i = 0; i < sizeof tail; ++i) path[len++] = tail[i];
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char buf[1024];
    ssize_t n;
    do {
        n = ::read(fd, buf, sizeof buf - 1);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) return -1;
    buf[n] = '\0';
    // "pid (comm) state ppid ...": comm may hold anything, so look for the
    // last closing parenthesis.
    const char* close_paren = nullptr;
    for (ssize_t i = 0; i < n; ++i)
        if (buf[i] == ')') close_paren = buf + i;
    if (!close_paren) return -1;
    const char* p = close_paren + 1;
    while (*p == ' ') ++p;
    if (*p == '\0') return -1;
    ++p;  // state
    while (*p == ' ') ++p;
    pid_t ppid = 0;
    bool any = false;
    while (*p >= '0' && *p <= '9') {
        ppid = ppid * 10 + (*p - '0');
        ++p;
        any = true;
    }
    return any ? ppid : -1;
}

// Sends SIGKILL to every process whose parent is the keeper.
void k_kill_children(pid_t self) {
    const int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    alignas(8) char buf[8192];
    for (;;) {
        const long n = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
        if (n <= 0) break;
        for (long off = 0; off < n;) {
            auto* entry = reinterpret_cast<struct dirent64*>(buf + off);
            off += entry->d_reclen;
            const char* name = entry->d_name;
            if (name[0] < '1' || name[0] > '9') continue;
            pid_t pid = 0;
            bool numeric = true;
            for (const char* c = name; *c; ++c) {
                if (*c < '0' || *c > '9') {
                    numeric = false;
                    break;
                }
                pid = pid * 10 + (*c - '0');
            }
            if (!numeric || pid == self) continue;
            if (k_parent_of(name) == self) ::kill(pid, SIGKILL);
        }
    }
    ::close(dir);
}

std::int32_t k_exit_code(int status, bool terminate_requested, std::int32_t terminate_code) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) {
        if (terminate_requested && WTERMSIG(status) == SIGKILL) return terminate_code;
        return 128 + WTERMSIG(status);
    }
    return 1;
}

[[noreturn]] void k_run_child(const KeeperPlan& plan, int error_fd) {
    ::setpgid(0, 0);
    // A fresh program expects default signal dispositions and an empty mask;
    // ignored signals (SIGPIPE above all) would otherwise survive the exec.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        ::sigaction(sig, &dfl, nullptr);
    }
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    int error = 0;
    if (plan.cwd && ::chdir(plan.cwd) != 0) error = errno;
    if (error == 0) {
        if (plan.set_priority) ::setpriority(PRIO_PROCESS, 0, plan.priority);
        ::execve(plan.path, plan.argv, plan.envp ? plan.envp : environ);
        error = errno;
    }
    k_write_all(error_fd, &error, sizeof error);
    ::_exit(127);
}

[[noreturn]] void run_keeper(const KeeperPlan& plan) {
    ::setsid();
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    ::sigemptyset(&ign.sa_mask);
    ::sigaction(SIGPIPE, &ign, nullptr);
    // The keeper reaps its children itself: an ignored SIGCHLD inherited from
    // the program would make the kernel reap them and hide the exit status.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigemptyset(&dfl.sa_mask);
    ::sigaction(SIGCHLD, &dfl, nullptr);

    if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) k_fail(plan.status_fd, errno);

    // Arrange the descriptor table: the child's streams on 0, 1 and 2, the
    // three keeper pipes on 3, 4 and 5, nothing else.
    int moved[6];
    const int sources[6] = {plan.stdio[0], plan.stdio[1], plan.stdio[2], plan.job_fd, plan.cmd_fd, plan.status_fd};
    for (int i = 0; i < 6; ++i) {
        int source = sources[i];
        if (source < 0) {
            source = i;  // the program's own stream
            if (::fcntl(source, F_GETFD) < 0) {
                const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
                if (null_fd < 0) k_fail(plan.status_fd, errno);
                source = null_fd;
            }
        }
        moved[i] = ::fcntl(source, F_DUPFD_CLOEXEC, 10);
        if (moved[i] < 0) k_fail(plan.status_fd, errno);
    }
    for (int i = 0; i < 3; ++i)
        if (::dup2(moved[i], i) < 0) k_fail(moved[5], errno);
    if (::dup3(moved[3], kJobFd, O_CLOEXEC) < 0 || ::dup3(moved[4], kCmdFd, O_CLOEXEC) < 0 ||
        ::dup3(moved[5], kStatusFd, O_CLOEXEC) < 0)
        k_fail(moved[5], errno);
    k_close_from(kFirstFreeFd);

    sigset_t chld;
    ::sigemptyset(&chld);
    ::sigaddset(&chld, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &chld, nullptr);
    const int sig_fd = ::signalfd(-1, &chld, SFD_NONBLOCK | SFD_CLOEXEC);
    if (sig_fd < 0) k_fail(kStatusFd, errno);

    int error_pipe[2];
    if (::pipe2(error_pipe, O_CLOEXEC) != 0) k_fail(kStatusFd, errno);
    const pid_t child = ::vfork();
    if (child < 0) k_fail(kStatusFd, errno);
    if (child == 0) {
        ::close(error_pipe[0]);
        k_run_child(plan, error_pipe[1]);
    }
    ::close(error_pipe[1]);
    ::setpgid(child, child);
    int exec_error = 0;
    ssize_t got;
    do {
        got = ::read(error_pipe[0], &exec_error, sizeof exec_error);
    } while (got < 0 && errno == EINTR);
    ::close(error_pipe[0]);
    if (got == static_cast<ssize_t>(sizeof exec_error)) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        k_fail(kStatusFd, exec_error);
    }

    // The keeper keeps no end of the child's streams.
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd >= 0) {
        for (int i = 0; i < 3; ++i) ::dup2(null_fd, i);
        ::close(null_fd);
    }
    k_report(kStarted, child, 0);

    bool child_reaped = false;
    bool cmd_open = true;
    bool terminate_requested = false;
    std::int32_t terminate_code = 1;
    const pid_t self = ::getpid();

    auto reap_ready = [&] {
        int status = 0;
        pid_t r;
        while ((r = ::waitpid(-1, &status, WNOHANG)) > 0) {
            if (r == child && !child_reaped) {
                child_reaped = true;
                k_report(kExited, k_exit_code(status, terminate_requested, terminate_code), 0);
            }
        }
    };

    for (;;) {
        struct pollfd fds[3] = {{kJobFd, POLLIN, 0}, {sig_fd, POLLIN, 0}, {cmd_open ? kCmdFd : -1, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents) {
            struct signalfd_siginfo info;
            while (::read(sig_fd, &info, sizeof info) > 0) {
            }
            reap_ready();
        }
        if (fds[2].revents) {
            CommandRecord command{};
            const ssize_t n = ::read(kCmdFd, &command, sizeof command);
            if (n == static_cast<ssize_t>(sizeof command)) {
                if (command.type == kTerminate && !child_reaped) {
                    terminate_requested = true;
                    terminate_code = command.code;
                    ::kill(child, SIGKILL);
                }
            } else if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
                ::close(kCmdFd);
                cmd_open = false;
            }
        }
        if (fds[0].revents) {
            char sink[64];
            const ssize_t n = ::read(kJobFd, sink, sizeof sink);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
        }
    }

    // The job is released: end the child's group while the unreaped child
    // still holds its id (so the id cannot name another group), then every
    // process re-parented to the keeper, one generation per round, until
    // none is left.
    reap_ready();
    if (!child_reaped) ::kill(-child, SIGKILL);
    for (;;) {
        k_kill_children(self);
        int status = 0;
        const pid_t r = ::waitpid(-1, &status, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;  // no child left
        }
        if (r == child && !child_reaped) {
            child_reaped = true;
            k_report(kExited, k_exit_code(status, terminate_requested, terminate_code), 0);
        }
    }
    ::_exit(0);
}

// ---- program side ----------------------------------------------------------

// Reads one status record, waiting at most `bound`. None on time-out;
// an error when the keeper is gone without a record.
std::expected<std::optional<StatusRecord>, OsError> read_status(int fd, std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    StatusRecord record{};
    std::size_t have = 0;
    for (;;) {
        const ssize_t n = ::read(fd, reinterpret_cast<char*>(&record) + have, sizeof record - have);
        if (n > 0) {
            have += static_cast<std::size_t>(n);
            if (have == sizeof record) return record;
            continue;
        }
        if (n == 0) return std::unexpected(os_error_from_code(ECHILD));
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(last_error());
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 && have == 0) return std::optional<StatusRecord>{};
        struct pollfd pfd{fd, POLLIN, 0};
        const int timeout = have > 0 ? 1000 : static_cast<int>(std::min<long long>(left.count() + 1, INT_MAX));
        const int r = ::poll(&pfd, 1, timeout);
        if (r < 0 && errno != EINTR) return std::unexpected(last_error());
    }
}

int priority_for_flags(std::uint32_t flags, bool& set) {
    set = true;
    if (flags & kIdlePriorityClass) return 19;
    if (flags & kBelowNormalPriorityClass) return 10;
    if (flags & kAboveNormalPriorityClass) return -5;
    if (flags & kHighPriorityClass) return -10;
    set = false;
    return 0;
}

bool is_executable_file(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The program to execute: a name with a slash as it is, else the first
// executable file of that name on the search path.
std::expected<std::string, OsError> find_program(const ProcessRequest& request) {
    const std::string& program = request.program;
    if (program.empty()) return std::unexpected(os_error_from_code(ENOENT));
    if (program.find('/') != std::string::npos) return program;
    std::optional<std::string> search;
    if (request.env) {
        for (const auto& [name, value] : *request.env)
            if (name == "PATH") search = value;
    } else if (const char* path = std::getenv("PATH")) {
        search = std::string(path);
    }
    const std::string dirs = search.value_or("/usr/local/bin:/usr/bin:/bin");
    bool denied = false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = dirs.find(':', start);
        std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (dir.empty()) dir = ".";
        std::string candidate = dir + "/" + program;
        if (is_executable_file(candidate)) {
            if (candidate[0] != '/') {
                std::error_code ec;
                auto absolute = std::filesystem::absolute(candidate, ec);
                if (!ec) candidate = absolute.string();
            }
            return candidate;
        }
        if (::access(candidate.c_str(), F_OK) == 0) denied = true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return std::unexpected(os_error_from_code(denied ? EACCES : ENOENT));
}

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

struct FdSet {
    std::vector<int> fds;
    ~FdSet() {
        for (int fd : fds) close_fd(fd);
    }
    int keep(int fd) {
        fds.push_back(fd);
        return fd;
    }
};

std::expected<void, OsError> make_pipe(int ends[2]) {
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(last_error());
    return {};
}

std::expected<std::shared_ptr<detail::CancelState>, OsError> make_cancel_state();

}  // namespace

// ---- shared states -------------------------------------------------------------

namespace detail {

struct CancelState {
    int event_fd = -1;
    ~CancelState() { close_fd(event_fd); }
};

// The program's hold on a job: the write end of the keeper's job pipe.
struct JobLink {
    int job_fd = -1;
    pid_t keeper = -1;
    std::shared_ptr<std::atomic<bool>> released = std::make_shared<std::atomic<bool>>(false);

    ~JobLink() {
        released->store(true);
        close_fd(job_fd);
        reap_later(keeper);
    }
};

struct ChildState {
    pid_t pid = -1;
    pid_t keeper = -1;
    int cmd_fd = -1;
    int status_fd = -1;
    std::shared_ptr<JobLink> unplaced_job;  // until placed in the job
    std::optional<PipeWriter> stdin_pipe;
    std::optional<PipeReader> stdout_pipe;
    std::optional<PipeReader> stderr_pipe;
    std::optional<std::int32_t> exit_code;

    ~ChildState() {
        close_fd(cmd_fd);
        close_fd(status_fd);
    }
};

}  // namespace detail

namespace {

std::expected<std::shared_ptr<detail::CancelState>, OsError> make_cancel_state() {
    auto state = std::make_shared<detail::CancelState>();
    state->event_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->event_fd < 0) return std::unexpected(last_error());
    return state;
}

}  // namespace

// ---- pipes -----------------------------------------------------------------

void PipeReadCanceller::cancel() const {
    if (!state_) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(state_->event_fd, &one, sizeof one);
}

PipeReader::PipeReader(PipeReader&& other) noexcept : fd_(other.fd_), cancel_(std::move(other.cancel_)) {
    other.fd_ = -1;
}

PipeReader& PipeReader::operator=(PipeReader&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        cancel_ = std::move(other.cancel_);
        other.fd_ = -1;
    }
    return *this;
}

PipeReader::~PipeReader() { close(); }

void PipeReader::close() {
    close_fd(static_cast<int>(fd_));
    fd_ = kNoHandle;
}

PipeReadCanceller PipeReader::canceller() const { return PipeReadCanceller(cancel_); }

std::expected<std::size_t, OsError> PipeReader::read(std::span<char> buffer) {
    if (fd_ < 0) return std::unexpected(os_error_from_code(EBADF));
    const int fd = static_cast<int>(fd_);
    for (;;) {
        struct pollfd fds[2] = {{fd, POLLIN, 0}, {cancel_ ? cancel_->event_fd : -1, POLLIN, 0}};
        const int r = ::poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (fds[1].revents) return std::unexpected(os_error_from_code(ECANCELED));
        if (fds[0].revents == 0) continue;
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR || errno == EAGAIN) continue;
        return std::unexpected(last_error());
    }
}

PipeWriter::PipeWriter(PipeWriter&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

PipeWriter& PipeWriter::operator=(PipeWriter&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

PipeWriter::~PipeWriter() { close(); }

void PipeWriter::close() {
    close_fd(static_cast<int>(fd_));
    fd_ = kNoHandle;
}

std::expected<void, OsError> PipeWriter::write_all(std::string_view bytes, std::chrono::milliseconds stall_limit) {
    if (fd_ < 0) return std::unexpected(os_error_from_code(EBADF));
    ignore_broken_pipes_once();
    auto stall_deadline = Clock::now() + stall_limit;
    while (!bytes.empty()) {
        const ssize_t n = ::write(static_cast<int>(fd_), bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            stall_deadline = Clock::now() + stall_limit;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(last_error());
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(stall_deadline - Clock::now());
        if (left.count() <= 0) return std::unexpected(os_error_from_code(ETIMEDOUT));
        struct pollfd pfd{static_cast<int>(fd_), POLLOUT, 0};
        const int r = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left.count() + 1, INT_MAX)));
        if (r < 0 && errno != EINTR) return std::unexpected(last_error());
    }
    return {};
}

std::expected<void, OsError> PipeWriter::write_all_until(std::string_view bytes, Clock::time_point deadline) {
    if (fd_ < 0) return std::unexpected(os_error_from_code(EBADF));
    ignore_broken_pipes_once();
    while (!bytes.empty()) {
        const ssize_t n = ::write(static_cast<int>(fd_), bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(last_error());
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::unexpected(os_error_from_code(ETIMEDOUT));
        struct pollfd pfd{static_cast<int>(fd_), POLLOUT, 0};
        const int r = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
        if (r < 0 && errno != EINTR) return std::unexpected(last_error());
    }
    return {};
}

std::expected<std::pair<PipeReader, PipeWriter>, OsError> create_pipe() {
    int ends[2];
    if (auto made = make_pipe(ends); !made) return std::unexpected(made.error());
    auto cancel = make_cancel_state();
    if (!cancel) {
        close_fd(ends[0]);
        close_fd(ends[1]);
        return std::unexpected(cancel.error());
    }
    ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK);
    return std::pair<PipeReader, PipeWriter>(PipeReader(ends[0], std::move(*cancel)), PipeWriter(ends[1]));
}

// ---- child processes ---------------------------------------------------------

ChildProcess::ChildProcess(std::unique_ptr<detail::ChildState> state) : state_(std::move(state)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;

ChildProcess::~ChildProcess() {
    if (!state_) return;
    if (state_->unplaced_job) {
        // Never placed in its job: end it before letting go, then release the
        // job so that whatever it started ends too.
        if (terminate(1)) (void)wait_for(kAbandonBound);
        state_->unplaced_job.reset();
    }
}

std::uint32_t ChildProcess::id() const { return static_cast<std::uint32_t>(state_->pid); }

std::optional<PipeWriter> ChildProcess::take_stdin() {
    auto pipe = std::move(state_->stdin_pipe);
    state_->stdin_pipe.reset();
    return pipe;
}

std::optional<PipeReader> ChildProcess::take_stdout() {
    auto pipe = std::move(state_->stdout_pipe);
    state_->stdout_pipe.reset();
    return pipe;
}

std::optional<PipeReader> ChildProcess::take_stderr() {
    auto pipe = std::move(state_->stderr_pipe);
    state_->stderr_pipe.reset();
    return pipe;
}

std::expected<std::optional<std::int32_t>, OsError> ChildProcess::try_wait() {
    if (state_->exit_code) return state_->exit_code;
    auto record = read_status(state_->status_fd, std::chrono::milliseconds(0));
    if (!record) return std::unexpected(record.error());
    if (*record && (*record)->type == kExited) state_->exit_code = (*record)->a;
    return state_->exit_code;
}

std::expected<void, OsError> ChildProcess::terminate(std::int32_t exit_code) {
    if (state_->exit_code) return {};
    ignore_broken_pipes_once();
    const CommandRecord command{kTerminate, exit_code};
    for (;;) {
        const ssize_t n = ::write(state_->cmd_fd, &command, sizeof command);
        if (n == static_cast<ssize_t>(sizeof command)) return {};
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // The keeper is gone; so is the child if it had already ended.
            if (errno == EPIPE) {
                if (auto code = try_wait(); code && *code) return {};
            }
            return std::unexpected(last_error());
        }
        return std::unexpected(os_error_from_code(EIO));
    }
}

ExitWatch::ExitWatch(ExitWatch&& other) noexcept : descriptor_(other.descriptor_) { other.descriptor_ = -1; }

ExitWatch& ExitWatch::operator=(ExitWatch&& other) noexcept {
    if (this != &other) {
        close_fd(descriptor_);
        descriptor_ = other.descriptor_;
        other.descriptor_ = -1;
    }
    return *this;
}

ExitWatch::~ExitWatch() { close_fd(descriptor_); }

bool ExitWatch::wait(std::chrono::milliseconds bound) const {
    if (descriptor_ < 0) {
        std::this_thread::sleep_for(bound);
        return false;
    }
    // The keeper writes the child's end to the status channel as soon as it
    // has reaped it, and closes the channel when it goes itself.
    const auto deadline = Clock::now() + bound;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        struct pollfd pfd{descriptor_, POLLIN, 0};
        const int r = ::poll(&pfd, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) return true;  // let the owner's check tell
    }
}

ExitWatch ChildProcess::exit_watch() const {
    return ExitWatch(state_->status_fd < 0 ? -1 : ::fcntl(state_->status_fd, F_DUPFD_CLOEXEC, 0));
}

std::expected<std::optional<std::int32_t>, OsError> ChildProcess::wait_for(std::chrono::milliseconds bound) {
    if (state_->exit_code) return state_->exit_code;
    const auto deadline = Clock::now() + bound;
    for (;;) {
        auto code = try_wait();
        if (!code || *code) return code;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::optional<std::int32_t>{};
        struct pollfd pfd{state_->status_fd, POLLIN, 0};
        const int r = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left.count() + 1, INT_MAX)));
        if (r < 0 && errno != EINTR) return std::unexpected(last_error());
    }
}

std::expected<ChildProcess, OsError> spawn_process(const ProcessRequest& request) {
    ignore_broken_pipes_once();

    // Everything the keeper and the child need is prepared here: after the
    // fork only system calls run.
    if (holds_nul(request.program)) return std::unexpected(os_error_from_code(EINVAL));
    for (const auto& arg : request.args)
        if (holds_nul(arg.text)) return std::unexpected(os_error_from_code(EINVAL));
    auto path = find_program(request);
    if (!path) return std::unexpected(path.error());

    std::vector<std::string> argv_text;
    argv_text.push_back(request.program);
    for (const auto& arg : request.args) argv_text.push_back(arg.text);
    std::vector<char*> argv;
    for (auto& text : argv_text) argv.push_back(text.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_text;
    std::vector<char*> envp;
    if (request.env) {
        auto block = env_block_texts(*request.env);
        if (!block) return std::unexpected(os_error_from_code(EINVAL));
        env_text = std::move(*block);
        for (auto& text : env_text) envp.push_back(text.data());
        envp.push_back(nullptr);
    }
    std::string cwd_text;
    if (request.cwd) {
        cwd_text = request.cwd->string();
        if (holds_nul(cwd_text)) return std::unexpected(os_error_from_code(EINVAL));
    }

    KeeperPlan plan;
    plan.path = path->c_str();
    plan.argv = argv.data();
    plan.envp = request.env ? envp.data() : nullptr;
    plan.cwd = request.cwd ? cwd_text.c_str() : nullptr;
    plan.priority = priority_for_flags(request.creation_flags, plan.set_priority);

    FdSet keeper_ends;  // closed in the program once the keeper has its copies
    auto state = std::make_unique<detail::ChildState>();
    const StdioMode modes[3] = {request.stdin_mode, request.stdout_mode, request.stderr_mode};
    int caller_ends[3] = {-1, -1, -1};
    FdSet caller_guard;
    for (int i = 0; i < 3; ++i) {
        if (modes[i] == StdioMode::Pipe) {
            int ends[2];
            if (auto made = make_pipe(ends); !made) return std::unexpected(made.error());
            const int child_end = i == 0 ? ends[0] : ends[1];
            caller_ends[i] = caller_guard.keep(i == 0 ? ends[1] : ends[0]);
            plan.stdio[i] = keeper_ends.keep(child_end);
        } else if (modes[i] == StdioMode::Null) {
            const int fd = ::open("/dev/null", (i == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
            if (fd < 0) return std::unexpected(last_error());
            plan.stdio[i] = keeper_ends.keep(fd);
        }
    }
    int job[2], cmd[2], status[2];
    if (auto made = make_pipe(job); !made) return std::unexpected(made.error());
    keeper_ends.keep(job[0]);
    auto link = std::make_shared<detail::JobLink>();
    link->job_fd = job[1];
    if (auto made = make_pipe(cmd); !made) return std::unexpected(made.error());
    keeper_ends.keep(cmd[0]);
    state->cmd_fd = cmd[1];
    if (auto made = make_pipe(status); !made) return std::unexpected(made.error());
    keeper_ends.keep(status[1]);
    state->status_fd = status[0];
    ::fcntl(status[0], F_SETFL, ::fcntl(status[0], F_GETFL) | O_NONBLOCK);
    plan.job_fd = job[0];
    plan.cmd_fd = cmd[0];
    plan.status_fd = status[1];

    std::shared_ptr<detail::CancelState> cancels[3];
    for (int i = 1; i < 3; ++i) {
        if (modes[i] != StdioMode::Pipe) continue;
        auto cancel = make_cancel_state();
        if (!cancel) return std::unexpected(cancel.error());
        cancels[i] = std::move(*cancel);
    }

    const pid_t keeper = ::fork();
    if (keeper < 0) return std::unexpected(last_error());
    if (keeper == 0) run_keeper(plan);
    link->keeper = keeper;
    state->keeper = keeper;

    // The program keeps none of the child's ends.
    for (int fd : keeper_ends.fds) close_fd(fd);
    keeper_ends.fds.clear();

    auto started = read_status(state->status_fd, kStartReportBound);
    std::int32_t error = 0;
    if (!started)
        error = started.error().code;
    else if (!*started)
        error = ETIMEDOUT;
    else if ((*started)->type != kStarted || (*started)->a <= 0)
        error = (*started)->b != 0 ? (*started)->b : EIO;
    if (error != 0) {
        link.reset();  // the keeper kills whatever may have started, then exits
        return std::unexpected(os_error_from_code(error));
    }
    state->pid = (*started)->a;

    caller_guard.fds.clear();
    if (caller_ends[0] >= 0) {
        ::fcntl(caller_ends[0], F_SETFL, ::fcntl(caller_ends[0], F_GETFL) | O_NONBLOCK);
        state->stdin_pipe.emplace(PipeWriter(caller_ends[0]));
    }
    if (caller_ends[1] >= 0) state->stdout_pipe.emplace(PipeReader(caller_ends[1], std::move(cancels[1])));
    if (caller_ends[2] >= 0) state->stderr_pipe.emplace(PipeReader(caller_ends[2], std::move(cancels[2])));
    state->unplaced_job = std::move(link);
    return ChildProcess(std::move(state));
}

std::expected<KillOnCloseJob, OsError> place_in_kill_on_close_job(ChildProcess& child) {
    if (!child.state_ || !child.state_->unplaced_job) return std::unexpected(os_error_from_code(EINVAL));
    KillOnCloseJob job;
    job.link_ = std::move(child.state_->unplaced_job);
    child.state_->unplaced_job.reset();
    return job;
}

ProcessRequest native_shell_request(std::string_view text) {
    ProcessRequest request;
    request.program = "/bin/sh";
    request.args.push_back(CommandArg{"-c"});
    request.args.push_back(CommandArg{std::string(text)});
    return request;
}

bool has_console() {
    const int fd = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

std::optional<std::string> current_thread_name() {
    char name[64] = {0};
    if (::pthread_getname_np(::pthread_self(), name, sizeof name) != 0 || name[0] == '\0') return std::nullopt;
    return std::string(name);
}

void set_current_thread_name(const std::string& name) {
    // Linux keeps at most 15 bytes of a thread name.
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

std::expected<void, OsError> append_with_one_write(const std::filesystem::path& path, std::string_view bytes) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(last_error());
    ssize_t n;
    do {
        n = ::write(fd, bytes.data(), bytes.size());
    } while (n < 0 && errno == EINTR);
    const int error = n < 0 ? errno : (static_cast<std::size_t>(n) != bytes.size() ? EIO : 0);
    ::close(fd);
    if (error != 0) return std::unexpected(os_error_from_code(error));
    return {};
}

// ---- job notifications -----------------------------------------------------
//
// POSIX has no notification of process creation for an unprivileged program,
// so the port watches the process table: every 10 ms it lists the keeper's
// descendants (the job) and reports the processes that appeared and the ones
// that ended (a zombie counts as ended). A process that starts and ends
// between two looks is not seen.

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
    if (!job.link_) return;
    state_ = std::make_shared<State>();
    state_->keeper = job.link_->keeper;
    state_->released = job.link_->released;
}

void JobEventPort::close() {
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
        if (pid <= 0 || *end != '\0') continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char buf[1024];
        const ssize_t n = ::read(fd, buf, sizeof buf - 1);
        ::close(fd);
        if (n <= 0) continue;
        buf[n] = '\0';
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
