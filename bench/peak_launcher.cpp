// Starts one program and reports, on descriptor 3, its wall time in
// milliseconds, its peak resident memory in KiB and its exit status.
//
// A small static program of its own so the peak is the program's: a child
// started straight from a large process inherits that process's high-water
// mark when it replaces its image.
//
// usage: bench_peak_launcher <program> [args...]   (report: "<ms> <kib> <status>\n")

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 2) return 125;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, 3);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawn(&pid, argv[1], &actions, nullptr, argv + 1, environ) != 0) return 126;
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid) return 127;
    const double millis = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    char line[96];
    const int n = std::snprintf(line, sizeof line, "%.3f %ld %d\n", millis, usage.ru_maxrss, code);
    return write(3, line, static_cast<size_t>(n)) == n ? 0 : 124;
}
