/*
 * Starts a program with posix_spawn, writes the given input to its standard input and collects its
 * standard output and error until both pipes close. If the time limit passes first, the program is
 * killed with SIGKILL. One poll loop drives the write and both reads, so a child that fills one
 * pipe while the parent waits on another cannot stall either side. After the loop the child is
 * reaped and its wait status is mapped to ProcessResult's convention.
 */
#include "bashdiff/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

#include "helpers/sanitizer_env.hpp"

namespace quor::bashdiff {

namespace fs = std::filesystem;

std::map<std::string, std::string> sanitizer_environment() { return test::sanitizer_environment(); }

ProcessResult run_process(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                          const std::string& input, std::chrono::milliseconds limit,
                          const std::optional<fs::path>& cwd) {
    // A closed pipe must fail the write, not end the test program.
    ::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    // O_CLOEXEC keeps every pipe end out of the child except through the dup2 actions below, and
    // dup2 clears the flag on the new descriptors 0, 1 and 2.
    if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // The chdir happens in the child before exec, so the parent's working folder never changes.
    if (cwd) posix_spawn_file_actions_addchdir_np(&actions, cwd->c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    // The child starts with no blocked signals and with SIGPIPE at its default action, undoing the
    // SIG_IGN above for the spawned program.
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // posix_spawn takes non-const char*, so the arguments are copied into strings that outlive the
    // call.
    std::vector<std::string> argv_storage = args;
    std::vector<char*> argv;
    for (auto& a : argv_storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_storage;
    // Only these entries reach the child; an empty map gives it an empty environment.
    for (const auto& [name, value] : env) env_storage.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : env_storage) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    // No PATH search is done: args[0] is used as the program's path. posix_spawn returns an error
    // number rather than setting errno, hence strerror(spawned).
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0) {
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(spawned));
    }

    ProcessResult result;
    std::size_t written = 0;
    int to_child = in[1];
    // With no input, stdin is closed at once so the child reads EOF. A descriptor of -1 makes poll
    // skip that slot.
    if (input.empty()) {
        ::close(to_child);
        to_child = -1;
    } else {
        ::fcntl(to_child, F_SETFL, O_NONBLOCK);
    }
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {to_child, POLLOUT, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool killed = false;
    // The loop ends when both output pipes are closed, not when the child exits, because
    // descendants may still hold them.
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        const auto now = std::chrono::steady_clock::now();
        if (!killed && now >= deadline) {
            ::kill(pid, SIGKILL);
            killed = true;
            result.timed_out = true;
        }
        // After the kill, whatever still holds the pipes gets a short grace.
        if (killed && now >= deadline + std::chrono::seconds(2)) break;
        // The 100 ms poll timeout lets the deadline be checked even while nothing is ready. EINTR
        // just starts the next round.
        const int ready = ::poll(fds, 3, 100);
        if (ready < 0 && errno != EINTR) break;
        if (fds[2].fd >= 0 && fds[2].revents != 0) {
            const ssize_t n = ::write(fds[2].fd, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            // A hard error such as EPIPE after the child closed its stdin counts the whole input
            // as written, which closes the pipe below.
            if (n < 0 && errno != EAGAIN && errno != EINTR) written = input.size();
            if (written >= input.size()) {
                ::close(fds[2].fd);
                fds[2].fd = -1;
            }
        }
        for (int i = 0; i < 2; ++i) {
            // POLLHUP without data gives a read of 0, which closes that stream.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[65536];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
    }
    // Only the grace-period break or a poll failure can leave descriptors open here.
    for (auto& fd : fds)
        if (fd.fd >= 0) ::close(fd.fd);
    int status = 0;
    // After a timeout the child has been sent SIGKILL, so this blocking wait ends.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // An exit with code 3 gives 3; death by SIGKILL (9) gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace quor::bashdiff
