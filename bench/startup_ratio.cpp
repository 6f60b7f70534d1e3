// Times whole runs of quor-hook on a plain allowed payload against a minimal
// program that only reads its standard input, interleaved in one run, and
// prints the ratio of their medians.
//
// usage: bench_startup_ratio <quor-hook> <baseline> [runs]

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

const char kPayload[] = R"({"tool_name":"Bash","tool_input":{"command":"git status"},"cwd":"/tmp"})";

double run_once(const char* program) {
    int in[2];
    if (pipe(in) != 0) std::exit(1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(program), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawn(&pid, program, &actions, nullptr, argv, environ) != 0) {
        std::perror(program);
        std::exit(1);
    }
    close(in[0]);
    if (write(in[1], kPayload, sizeof kPayload - 1) < 0) std::exit(1);
    close(in[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    const auto end = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);
    return std::chrono::duration<double, std::micro>(end - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <quor-hook> <baseline> [runs]\n", argv[0]);
        return 2;
    }
    const int runs = argc > 3 ? std::atoi(argv[3]) : 400;
    // A throwaway home, so the hook log lands somewhere harmless.
    char home[] = "/tmp/quor-bench-XXXXXX";
    if (mkdtemp(home) == nullptr) return 1;
    setenv("HOME", home, 1);
    unsetenv("USERPROFILE");

    for (int i = 0; i < 20; ++i) run_once(argv[1]), run_once(argv[2]);  // warm-up
    std::vector<double> hook, base;
    for (int i = 0; i < runs; ++i) {
        hook.push_back(run_once(argv[1]));
        base.push_back(run_once(argv[2]));
    }
    const double h = median(hook), b = median(base);
    std::printf("quor-hook median: %.1f us\nbaseline median:  %.1f us\nratio: %.3f (budget 1.3)\n", h, b, h / b);
    std::string cleanup = std::string("rm -rf '") + home + "'";
    return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
