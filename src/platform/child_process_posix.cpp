// POSIX back end of supervised child processes: the child itself, its
// start and its exit. The keeper is in child_keeper_posix.cpp, the pipes in
// pipes_posix.cpp, the job's notifications in job_events_posix.cpp.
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
// multi-threaded program, so everything it needs is prepared here, before
// the fork.

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <thread>

#include "platform/child_keeper_posix.hpp"
#include "platform/child_process.hpp"
#include "platform/child_process_posix.hpp"
#include "platform/env_block_posix.hpp"
#include "platform/regular_file_posix.hpp"

namespace quor::platform {

namespace {

using Clock = std::chrono::steady_clock;
using keeper::CommandRecord;
using keeper::StatusRecord;

// How long the program waits for the keeper to report that the child has
// started (the child's exec must have succeeded or failed by then).
constexpr std::chrono::milliseconds kStartReportBound{30'000};
// How long an unplaced child is given to end after it was told to.
constexpr std::chrono::milliseconds kAbandonBound{5'000};

OsError last_error() { return os_error_from_code(errno); }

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

}  // namespace

// ---- the program's hold on a child and its job ----------------------------------

namespace detail {

JobLink::~JobLink() {
    released->store(true);
    job.reset();
    reap_later(keeper);
}

struct ChildState {
    pid_t pid = -1;
    pid_t keeper = -1;
    std::shared_ptr<JobLink> unplaced_job;  // until placed in the job
    std::optional<PipeWriter> stdin_pipe;
    std::optional<PipeReader> stdout_pipe;
    std::optional<PipeReader> stderr_pipe;
    std::optional<std::int32_t> exit_code;
    // Declared last, so closed first: the command pipe, then the status pipe.
    UniqueFd status;
    UniqueFd cmd;
};

}  // namespace detail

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
    auto record = read_status(state_->status.get(), std::chrono::milliseconds(0));
    if (!record) return std::unexpected(record.error());
    if (*record && (*record)->type == keeper::kExited) state_->exit_code = (*record)->a;
    return state_->exit_code;
}

std::expected<void, OsError> ChildProcess::terminate(std::int32_t exit_code) {
    if (state_->exit_code) return {};
    ignore_broken_pipes_once();
    const CommandRecord command{keeper::kTerminate, exit_code};
    for (;;) {
        const ssize_t n = ::write(state_->cmd.get(), &command, sizeof command);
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

ExitWatch::ExitWatch(ExitWatch&& other) noexcept : descriptor_(take_fd(other.descriptor_)) {}

ExitWatch& ExitWatch::operator=(ExitWatch&& other) noexcept {
    move_fd(descriptor_, other.descriptor_);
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
    return ExitWatch(!state_->status.is_open() ? -1 : ::fcntl(state_->status.get(), F_DUPFD_CLOEXEC, 0));
}

std::expected<std::optional<std::int32_t>, OsError> ChildProcess::wait_for(std::chrono::milliseconds bound) {
    if (state_->exit_code) return state_->exit_code;
    const auto deadline = Clock::now() + bound;
    for (;;) {
        auto code = try_wait();
        if (!code || *code) return code;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::optional<std::int32_t>{};
        struct pollfd pfd{state_->status.get(), POLLIN, 0};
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

    keeper::Plan plan;
    plan.path = path->c_str();
    plan.argv = argv.data();
    plan.envp = request.env ? envp.data() : nullptr;
    plan.cwd = request.cwd ? cwd_text.c_str() : nullptr;
    plan.priority = priority_for_flags(request.creation_flags, plan.set_priority);

    std::vector<UniqueFd> keeper_ends;  // closed in the program once the keeper has its copies
    const auto for_keeper = [&](int fd) { return keeper_ends.emplace_back(fd).get(); };
    auto state = std::make_unique<detail::ChildState>();
    const StdioMode modes[3] = {request.stdin_mode, request.stdout_mode, request.stderr_mode};
    UniqueFd caller_ends[3];  // the program's ends, kept once the child has started
    for (int i = 0; i < 3; ++i) {
        if (modes[i] == StdioMode::Pipe) {
            int ends[2];
            if (auto made = make_pipe(ends); !made) return std::unexpected(made.error());
            const int child_end = i == 0 ? ends[0] : ends[1];
            caller_ends[i].reset(i == 0 ? ends[1] : ends[0]);
            plan.stdio[i] = for_keeper(child_end);
        } else if (modes[i] == StdioMode::Null) {
            const int fd = ::open("/dev/null", (i == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
            if (fd < 0) return std::unexpected(last_error());
            plan.stdio[i] = for_keeper(fd);
        }
    }
    int job[2], cmd[2], status[2];
    if (auto made = make_pipe(job); !made) return std::unexpected(made.error());
    for_keeper(job[0]);
    auto link = std::make_shared<detail::JobLink>();
    link->job.reset(job[1]);
    if (auto made = make_pipe(cmd); !made) return std::unexpected(made.error());
    for_keeper(cmd[0]);
    state->cmd.reset(cmd[1]);
    if (auto made = make_pipe(status); !made) return std::unexpected(made.error());
    for_keeper(status[1]);
    state->status.reset(status[0]);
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
    if (keeper == 0) keeper::run(plan);
    link->keeper = keeper;
    state->keeper = keeper;

    // The program keeps none of the child's ends.
    keeper_ends.clear();

    auto started = read_status(state->status.get(), kStartReportBound);
    std::int32_t error = 0;
    if (!started)
        error = started.error().code;
    else if (!*started)
        error = ETIMEDOUT;
    else if ((*started)->type != keeper::kStarted || (*started)->a <= 0)
        error = (*started)->b != 0 ? (*started)->b : EIO;
    if (error != 0) {
        link.reset();  // the keeper kills whatever may have started, then exits
        return std::unexpected(os_error_from_code(error));
    }
    state->pid = (*started)->a;

    if (caller_ends[0].is_open()) {
        ::fcntl(caller_ends[0].get(), F_SETFL, ::fcntl(caller_ends[0].get(), F_GETFL) | O_NONBLOCK);
        state->stdin_pipe.emplace(PipeWriter(caller_ends[0].release()));
    }
    if (caller_ends[1].is_open())
        state->stdout_pipe.emplace(PipeReader(caller_ends[1].release(), std::move(cancels[1])));
    if (caller_ends[2].is_open())
        state->stderr_pipe.emplace(PipeReader(caller_ends[2].release(), std::move(cancels[2])));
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

bool has_console() { return UniqueFd(::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC)).is_open(); }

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
    auto opened = open_regular_file(path, O_WRONLY | O_APPEND | O_CREAT, 0666);
    if (!opened) return std::unexpected(std::move(opened.error()));
    UniqueFd fd = std::move(*opened);
    ssize_t n;
    do {
        n = ::write(fd.get(), bytes.data(), bytes.size());
    } while (n < 0 && errno == EINTR);
    const int error = n < 0 ? errno : (static_cast<std::size_t>(n) != bytes.size() ? EIO : 0);
    fd.reset();
    if (error != 0) return std::unexpected(os_error_from_code(error));
    return {};
}

}  // namespace quor::platform
