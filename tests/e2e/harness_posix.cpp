// Starting the hook on POSIX: posix_spawn with pipes.
#include "e2e/harness.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

extern char** environ;

#include "helpers/sanitizer_env.hpp"

namespace quor::e2e {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> build_environment(const HookRun& run, const fs::path& home) {
    // Sanitizer settings pass through, everything else starts clean.
    std::map<std::string, std::string> env = test::sanitizer_environment();
    env["PATH"] = "/usr/local/bin:/usr/bin:/bin";
    env["HOME"] = home.string();
    for (const auto& name : run.unset) env.erase(name);
    for (const auto& [name, value] : run.env) env[name] = value;
    std::vector<std::string> out;
    for (const auto& [name, value] : env) out.push_back(name + "=" + value);
    return out;
}

void write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // the hook stopped reading
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Writes as much of `data` as the pipe takes without waiting for a reader;
// returns how much that was.
std::size_t write_what_fits(int fd, const std::string& data) {
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;  // the pipe is full
        }
        done += static_cast<std::size_t>(n);
    }
    ::fcntl(fd, F_SETFL, flags);
    return done;
}

// The user and group ids of an account of the user database.
std::pair<uid_t, gid_t> account_ids(const std::string& name) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        throw std::runtime_error("no account " + name);
    return {entry.pw_uid, entry.pw_gid};
}

// posix_spawn cannot change the user: a forked child applies the same
// file actions itself, drops to the account and runs the hook. Only calls
// that are safe after fork in a program with threads are made before exec.
pid_t spawn_as(const HookRun& run, const std::pair<uid_t, gid_t>& ids, int stdin_fd, const fs::path& stdin_dir,
               int out_fd, int err_fd, const fs::path& cwd, char* const argv[], char* const envp[]) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    const auto fail = [] { ::_exit(127); };
    if (stdin_fd >= 0) {
        if (::dup2(stdin_fd, 0) < 0) fail();
    } else if (run.stdin_mode == StdinMode::Closed) {
        ::close(0);
    } else {
        const int dir = ::open(stdin_dir.c_str(), O_RDONLY | O_DIRECTORY);
        if (dir < 0 || ::dup2(dir, 0) < 0) fail();
        if (dir != 0) ::close(dir);
    }
    if (::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) fail();
    if (run.close_stdout) ::close(1);
    if (run.close_stderr) ::close(2);
    if (::chdir(cwd.c_str()) != 0) fail();
    if (::setgroups(0, nullptr) != 0 || ::setgid(ids.second) != 0 || ::setuid(ids.first) != 0) fail();
    ::execve(QUOR_HOOK_BINARY, argv, envp);
    fail();
    return -1;
}

// The longest a hook run may take before the harness ends it: a backstop
// for a hook that hangs, far past any run's own waits.
constexpr std::chrono::minutes kRunBackstop{10};

}  // namespace

HookResult HookHome::run(const HookRun& run) const {
    // The writer may outlive the hook's reading; a closed pipe must fail the
    // write, not end the test program.
    ::signal(SIGPIPE, SIG_IGN);
    int in[2] = {-1, -1}, out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const bool piped_stdin = run.stdin_mode == StdinMode::WriteAndClose || run.stdin_mode == StdinMode::KeepOpen ||
                             run.stdin_mode == StdinMode::Trickle;
    if (piped_stdin && ::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (piped_stdin) {
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    } else if (run.stdin_mode == StdinMode::Closed) {
        posix_spawn_file_actions_addclose(&actions, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, path().c_str(), O_RDONLY | O_DIRECTORY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (run.close_stdout) posix_spawn_file_actions_addclose(&actions, 1);
    if (run.close_stderr) posix_spawn_file_actions_addclose(&actions, 2);
    const fs::path cwd = run.cwd.value_or(path());
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

    std::vector<std::string> argv_storage{QUOR_HOOK_BINARY};
    if (run.address_space_limit)
        argv_storage = {"/usr/bin/prlimit", "--as=" + std::to_string(*run.address_space_limit), "--", QUOR_HOOK_BINARY};
    argv_storage.insert(argv_storage.end(), run.args.begin(), run.args.end());
    std::vector<char*> argv;
    for (auto& a : argv_storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto env_storage = build_environment(run, path());
    std::vector<char*> envp;
    for (auto& e : env_storage) envp.push_back(e.data());
    envp.push_back(nullptr);

    // A payload that fits the pipe is there, and its end too, before the
    // hook starts: the hook's read meets no gap a busy machine could make
    // between the harness's writes.
    std::size_t prewritten = 0;
    if (run.stdin_mode == StdinMode::WriteAndClose || run.stdin_mode == StdinMode::KeepOpen) {
        prewritten = write_what_fits(in[1], run.stdin_data);
        if (run.stdin_mode == StdinMode::WriteAndClose && prewritten == run.stdin_data.size()) {
            ::close(in[1]);
            in[1] = -1;
        }
    }

    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    if (run.user) {
        // The child runs the hook itself, so not under prlimit.
        if (run.address_space_limit) throw std::logic_error("a run as another user takes no address-space limit");
        const auto ids = account_ids(*run.user);
        pid = spawn_as(run, ids, piped_stdin ? in[0] : -1, path(), out[1], err[1], cwd, argv.data(), envp.data());
        if (pid < 0) throw std::runtime_error("fork failed");
    } else if (::posix_spawn(&pid, argv_storage.front().c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
        throw std::runtime_error("spawn failed");
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (piped_stdin) ::close(in[0]);

    // The rest of the payload, a trickle, or nothing; the writing end is
    // closed here after a written payload, else once the hook has ended.
    std::atomic<bool> finished{false};
    std::thread writer;
    if (in[1] >= 0) {
        writer = std::thread([&, fd = in[1]] {
            if (run.stdin_mode == StdinMode::Trickle) {
                std::size_t pos = 0;
                while (!finished) {
                    if (pos < run.stdin_data.size()) {
                        const auto n = std::min(run.trickle_chunk, run.stdin_data.size() - pos);
                        write_all(fd, run.stdin_data.data() + pos, n);
                        pos += n;
                    } else {
                        write_all(fd, " ", 1);
                    }
                    std::this_thread::sleep_for(run.trickle_interval);
                }
                return;
            }
            write_all(fd, run.stdin_data.data() + prewritten, run.stdin_data.size() - prewritten);
            if (run.stdin_mode == StdinMode::WriteAndClose) ::close(fd);
        });
    }

    HookResult result;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_streams = 2;
    const auto limit = start + kRunBackstop;
    while (open_streams > 0) {
        const int ready = ::poll(fds, 2, 1000);
        if (ready < 0 && errno != EINTR) break;
        if (std::chrono::steady_clock::now() > limit) {
            ::kill(pid, SIGKILL);
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[65536];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_streams;
            }
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    finished = true;
    if (writer.joinable()) writer.join();
    if (in[1] >= 0 && run.stdin_mode != StdinMode::WriteAndClose) ::close(in[1]);
    for (auto& fd : fds)
        if (fd.fd >= 0) ::close(fd.fd);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.log = log_messages();
    return result;
}

std::optional<fs::path> own_profile_dir() { return std::nullopt; }

int run_program(const std::vector<std::string>& args, const fs::path& cwd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> storage = args;
    std::vector<char*> argv;
    for (auto& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace quor::e2e
