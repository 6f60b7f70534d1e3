// The keeper: the process between the program and a supervised child on
// POSIX. It starts a new session (so no terminal or process-group signal
// meant for the program reaches it), makes itself a child subreaper, starts
// the child in a process group of its own, reports the child's start and
// exit on the status pipe, ends the child on a request from the command
// pipe, and when the job pipe closes kills the child's group and then,
// generation by generation, every process re-parented to it, reaps them all
// and exits.
//
// Everything in this file runs in a forked copy of a possibly
// multi-threaded program, between fork and _exit (and, in the child,
// between vfork and execve). It must stay async-signal-safe: system calls
// only, no allocation, no locks, no C++ library calls, no objects with
// destructors.

#include "platform/child_keeper_posix.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace quor::platform::keeper {

namespace {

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

[[noreturn]] void k_run_child(const Plan& plan, int error_fd) {
    ::setpgid(0, 0);
    reset_signal_state();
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

}  // namespace

void reset_signal_state() {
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
}

[[noreturn]] void run(const Plan& plan) {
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

}  // namespace quor::platform::keeper
