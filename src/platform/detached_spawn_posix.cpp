// The detached start on POSIX: a double fork with a new session.
//
//   program ──fork──> middle (setsid) ──fork/exec──> started process
//
// Two pipes, both close-on-exec, connect the program and the middle process:
//   report pipe: the middle process writes the started process's id, then
//                whether its exec succeeded (the started process reports a
//                failed exec or chdir to the middle process over a third
//                close-on-exec pipe, which its successful exec closes).
//   hold pipe:   the middle process waits for it to close before it exits.
//                Until then the started process is its child and cannot be
//                reaped, so its id cannot pass to another process while the
//                program opens a pidfd on it.
// When the exec failed, the middle process reaps the started process before
// it reports, so a failed start leaves nothing behind.
//
// Both forked processes run in a copy of a possibly multi-threaded program:
// between fork and exec or _exit they use async-signal-safe calls only.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "platform/detached_spawn.hpp"
#include "platform/child_keeper_posix.hpp"
#include "platform/env_block_posix.hpp"
#include "platform/passwd_posix.hpp"
#include "platform/unique_fd_posix.hpp"

extern char** environ;

namespace quor::platform {

namespace {

using Clock = std::chrono::steady_clock;

// How long the program waits for the started process's exec to succeed or
// fail, and then for the middle process to end.
constexpr std::chrono::milliseconds kStartBound{30'000};
constexpr std::chrono::milliseconds kMiddleExitBound{5'000};

// The search path when the caller has no PATH.
constexpr std::string_view kFallbackSearchPath = "/usr/local/bin:/usr/bin:/bin";

// Records of the report pipe. Eight bytes, so each arrives whole.
struct Report {
    std::int32_t kind;
    std::int32_t value;
};
static_assert(sizeof(Report) == 8);
constexpr std::int32_t kReportPid = 'P';         // value: the started process's id
constexpr std::int32_t kReportForkFailed = 'F';  // value: the error number
constexpr std::int32_t kReportExecDone = 'D';
constexpr std::int32_t kReportExecFailed = 'E';  // value: the error number

// Everything the forked processes need, prepared before the fork.
struct Plan {
    const char* path = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* cwd = nullptr;
    int stdio[3] = {-1, -1, -1};
    int report_fd = -1;       // write end of the report pipe
    int hold_fd = -1;         // read end of the hold pipe
    int close_limit = 65536;  // highest descriptor to close without close_range
};

// ---- the forked processes (async-signal-safe code only) ---------------------

void f_write_all(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

void f_report(int fd, std::int32_t kind, std::int32_t value) {
    const Report report{kind, value};
    f_write_all(fd, &report, sizeof report);
}

[[noreturn]] void f_exec_failed(int fd, int error) {
    f_write_all(fd, &error, sizeof error);
    ::_exit(127);
}

void f_close_from(int first, int limit) {
    if (::close_range(static_cast<unsigned>(first), ~0U, 0) == 0) return;
    for (int fd = first; fd <= limit; ++fd) ::close(fd);
}

// The started process: streams on 0, 1 and 2, the exec pipe on 3, nothing
// else; default signal dispositions and an empty mask, as a fresh program
// expects (an ignored SIGPIPE would otherwise survive the exec).
[[noreturn]] void run_started(const Plan& plan, int exec_fd) {
    constexpr int kExecFd = 3;
    int moved[4];
    const int sources[4] = {plan.stdio[0], plan.stdio[1], plan.stdio[2], exec_fd};
    for (int i = 0; i < 4; ++i) {
        moved[i] = ::fcntl(sources[i], F_DUPFD_CLOEXEC, 10);
        if (moved[i] < 0) f_exec_failed(exec_fd, errno);
    }
    for (int i = 0; i < 3; ++i)
        if (::dup2(moved[i], i) < 0) f_exec_failed(moved[3], errno);
    if (::dup3(moved[3], kExecFd, O_CLOEXEC) < 0) f_exec_failed(moved[3], errno);
    f_close_from(kExecFd + 1, plan.close_limit);

    keeper::reset_signal_state();

    if (plan.cwd && ::chdir(plan.cwd) != 0) f_exec_failed(kExecFd, errno);
    ::execve(plan.path, plan.argv, plan.envp);
    f_exec_failed(kExecFd, errno);
}

[[noreturn]] void run_middle(const Plan& plan) {
    ::setsid();
    int exec_pipe[2];
    if (::pipe2(exec_pipe, O_CLOEXEC) != 0) {
        f_report(plan.report_fd, kReportForkFailed, errno);
        ::_exit(1);
    }
    const pid_t started = ::fork();
    if (started < 0) {
        f_report(plan.report_fd, kReportForkFailed, errno);
        ::_exit(1);
    }
    if (started == 0) {
        ::close(exec_pipe[0]);
        run_started(plan, exec_pipe[1]);
    }
    ::close(exec_pipe[1]);
    f_report(plan.report_fd, kReportPid, started);

    int exec_error = 0;
    ssize_t got;
    do {
        got = ::read(exec_pipe[0], &exec_error, sizeof exec_error);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof exec_error)) {
        int status = 0;
        while (::waitpid(started, &status, 0) < 0 && errno == EINTR) {
        }
        f_report(plan.report_fd, kReportExecFailed, exec_error);
    } else {
        f_report(plan.report_fd, kReportExecDone, 0);
    }

    char byte;
    while (::read(plan.hold_fd, &byte, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
}

// ---- the program's side -------------------------------------------------------

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

bool is_executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::expected<std::string, SpawnError> resolve_program(const std::string& program) {
    if (program.empty()) return std::unexpected(SpawnError::of_os(os_error_from_code(ENOENT)));
    if (program.find('/') != std::string::npos) return program;
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? std::string_view(path) : kFallbackSearchPath;
    for (;;) {
        const auto colon = dirs.find(':');
        const std::string_view dir = dirs.substr(0, colon);
        std::string candidate = dir.empty() ? std::string(".") : std::string(dir);
        candidate.append("/").append(program);
        if (is_executable_file(candidate)) return candidate;
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return std::unexpected(SpawnError::of_os(os_error_from_code(ENOENT)));
}

// Reads the next report before `deadline`: none at end of input (the middle
// process is gone), an error on time-out or failure.
enum class ReadFailure { TimedOut, Failed };

std::expected<std::optional<Report>, ReadFailure> read_report(int fd, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::unexpected(ReadFailure::TimedOut);
        struct pollfd pfd {fd, POLLIN, 0};
        const int r = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return std::unexpected(ReadFailure::Failed);
        if (r == 0) continue;
        Report report{};
        const ssize_t n = ::read(fd, &report, sizeof report);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n == 0) return std::nullopt;
        if (n != static_cast<ssize_t>(sizeof report)) return std::unexpected(ReadFailure::Failed);
        return report;
    }
}

// Reaps the middle process, which ends as soon as it is released; past the
// bound it is killed first.
void reap_middle(pid_t pid) {
    const auto deadline = Clock::now() + kMiddleExitBound;
    auto pause = std::chrono::microseconds(100);
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) return;
        if (Clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(10'000));
    }
}

int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U)); }

int descriptor_close_limit() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 65536;
    return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
}

}  // namespace

void ProcessHandle::close() {
    if (raw_ != kNone) ::close(static_cast<int>(raw_));
    raw_ = kNone;
}

std::string environment_name_key(const std::string& name) { return name; }

std::expected<DetachedProcess, SpawnError> spawn_detached(const DetachedRequest& request) {
    // Everything the forked processes need is prepared here.
    if (holds_nul(request.program)) return std::unexpected(SpawnError::invalid_input("program name holds a NUL character"));
    for (const auto& arg : request.args)
        if (holds_nul(arg)) return std::unexpected(SpawnError::invalid_input("argument holds a NUL character"));
    auto path = resolve_program(request.program);
    if (!path) return std::unexpected(path.error());

    std::vector<std::string> argv_text;
    argv_text.push_back(request.program);
    argv_text.insert(argv_text.end(), request.args.begin(), request.args.end());
    std::vector<char*> argv;
    for (auto& text : argv_text) argv.push_back(text.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_text;
    std::vector<char*> envp;
    if (request.env) {
        auto block = env_block_texts(*request.env);
        if (!block) {
            if (block.error().kind == EnvBlockError::Kind::BadName)
                return std::unexpected(
                    SpawnError::invalid_input("environment variable name is not valid: " + block.error().name));
            return std::unexpected(SpawnError::invalid_input("environment variable value holds a NUL character"));
        }
        env_text = std::move(*block);
        for (auto& text : env_text) envp.push_back(text.data());
        envp.push_back(nullptr);
    }
    std::string cwd_text;
    if (request.cwd) {
        cwd_text = request.cwd->string();
        if (holds_nul(cwd_text)) return std::unexpected(SpawnError::invalid_input("working directory holds a NUL character"));
    }

    Plan plan;
    plan.path = path->c_str();
    plan.argv = argv.data();
    plan.envp = request.env ? envp.data() : environ;
    plan.cwd = request.cwd ? cwd_text.c_str() : nullptr;
    plan.close_limit = descriptor_close_limit();

    std::vector<UniqueFd> fork_side;  // the forked processes' ends, closed here after the fork
    const auto for_fork = [&](int fd) { return fork_side.emplace_back(fd).get(); };
    const int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_in < 0) return std::unexpected(SpawnError::of_os(os_error_from_code(errno)));
    plan.stdio[0] = for_fork(null_in);
    const DetachedOutput outputs[2] = {request.out, request.err};
    for (int i = 0; i < 2; ++i) {
        if (outputs[i].descriptor >= 0) {
            if (::fcntl(outputs[i].descriptor, F_GETFD) < 0)
                return std::unexpected(SpawnError::of_os(os_error_from_code(errno)));
            plan.stdio[i + 1] = outputs[i].descriptor;
            continue;
        }
        const int null_out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null_out < 0) return std::unexpected(SpawnError::of_os(os_error_from_code(errno)));
        plan.stdio[i + 1] = for_fork(null_out);
    }
    int report[2], hold[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(SpawnError::of_os(os_error_from_code(errno)));
    const UniqueFd report_read(report[0]);
    for_fork(report[1]);
    if (::pipe2(hold, O_CLOEXEC) != 0) return std::unexpected(SpawnError::of_os(os_error_from_code(errno)));
    for_fork(hold[0]);
    UniqueFd hold_write(hold[1]);
    plan.report_fd = report[1];
    plan.hold_fd = hold[0];

    const pid_t middle = ::fork();
    if (middle < 0) return std::unexpected(SpawnError::of_os(os_error_from_code(errno)));
    if (middle == 0) {
        ::close(report_read.get());
        ::close(hold_write.get());
        run_middle(plan);
    }
    fork_side.clear();

    const auto deadline = Clock::now() + kStartBound;
    auto release_middle = [&] {
        hold_write.reset();
        reap_middle(middle);
    };

    // The started process's id (or the middle process's failure to fork).
    pid_t started = -1;
    std::optional<int> exec_error;
    bool exec_done = false;
    std::optional<SpawnError> failure;
    while (started < 0 && !failure) {
        const auto next = read_report(report_read.get(), deadline);
        if (!next) {
            failure = next.error() == ReadFailure::TimedOut ? SpawnError::timed_out("timed out starting the detached process")
                                                            : SpawnError::of_os(os_error_from_code(EIO));
        } else if (!*next) {
            failure = SpawnError::of_os(os_error_from_code(EIO));
        } else if ((*next)->kind == kReportForkFailed) {
            failure = SpawnError::of_os(os_error_from_code((*next)->value));
        } else if ((*next)->kind == kReportPid) {
            started = (*next)->value;
        }
    }
    if (failure) {
        // The middle process's session group holds it and anything it forked.
        ::kill(-middle, SIGKILL);
        ::kill(middle, SIGKILL);
        release_middle();
        return std::unexpected(*failure);
    }

    // The started process is the middle process's unreaped child until the
    // middle process is released, so this pidfd names it and nothing else.
    const int pidfd = open_pidfd(started);
    ProcessHandle handle(pidfd >= 0 ? pidfd : -1);

    while (!exec_done && !exec_error && !failure) {
        const auto next = read_report(report_read.get(), deadline);
        if (!next) {
            failure = next.error() == ReadFailure::TimedOut ? SpawnError::timed_out("timed out starting the detached process")
                                                            : SpawnError::of_os(os_error_from_code(EIO));
        } else if (!*next) {
            failure = SpawnError::of_os(os_error_from_code(EIO));
        } else if ((*next)->kind == kReportExecFailed) {
            exec_error = (*next)->value;
        } else if ((*next)->kind == kReportExecDone) {
            exec_done = true;
        }
    }
    if (failure) {
        // Not known to run the program: end it, through its pidfd where there
        // is one, then the middle process.
        if (handle.is_open())
            ::syscall(SYS_pidfd_send_signal, static_cast<int>(handle.raw()), SIGKILL, nullptr, 0U);
        ::kill(-middle, SIGKILL);
        ::kill(middle, SIGKILL);
        release_middle();
        return std::unexpected(*failure);
    }
    release_middle();
    if (exec_error) return std::unexpected(SpawnError::of_os(os_error_from_code(*exec_error)));
    return DetachedProcess{std::move(handle), static_cast<std::uint32_t>(started)};
}

// ---- the user's default environment ------------------------------------------

std::expected<EnvPairs, OsError> default_user_environment() {
    const uid_t uid = ::getuid();
    auto found = passwd_entry(uid, 7);
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::unexpected(os_error_from_code(ENOENT));
    const auto& entry = *found;
    EnvPairs pairs;
    pairs.emplace_back("HOME", entry->home.empty() ? std::string("/") : entry->home);
    pairs.emplace_back("LOGNAME", entry->name);
    pairs.emplace_back("PATH", uid == 0 ? "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
                                        : "/usr/local/bin:/usr/bin:/bin");
    pairs.emplace_back("SHELL", entry->shell.empty() ? std::string("/bin/sh") : entry->shell);
    pairs.emplace_back("USER", entry->name);
    return pairs;
}

}  // namespace quor::platform
