// Times whole runs of quor-hook against a statically linked program that
// only reads its standard input, on three roads: an allowed command, one a
// configured rule refuses, and a removal the hook rewrites.
//
// Both programs run pinned to one processor, with standard input redirected
// from the same payload file, in a git checkout as the working folder, in a
// home whose user settings hold one rule with an `arguments` predicate.
// Runs alternate between the two programs; the report gives each one's
// median and the median of the paired ratios (hook / baseline).
//
// usage: bench_startup_ratio <quor-hook> <baseline> [runs] [cpu]

#include <fcntl.h>
#include <sys/stat.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Road {
    const char* name;
    const char* command;  // as a JSON string
    int expected_status;
};

const Road kRoads[] = {
    {"allowed", R"("git status")", 0},
    {"refused", R"("git push --force origin main")", 2},
    {"rewrite", R"("B=build; rm -rf out/$B")", 0},
};

// The payload of a tool call as a front-end sends it.
std::string payload_of(const Road& road, const std::string& cwd) {
    return R"({"session_id":"s","transcript_path":"/tmp/t","cwd":")" + cwd +
           R"(","permission_mode":"default","hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":)" +
           road.command + R"(,"description":"d"},"tool_use_id":"toolu_1"})";
}

int run_once(const char* program, const std::string& input, double& micros, double& cpu_micros) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(program), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawn(&pid, program, &actions, nullptr, argv, environ) != 0) {
        std::perror(program);
        std::exit(1);
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    micros = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    // The processor time of the run itself: less disturbed than the wall
    // time on a busy machine.
    cpu_micros = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    posix_spawn_file_actions_destroy(&actions);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <quor-hook> <baseline> [runs] [cpu]\n", argv[0]);
        return 2;
    }
    // The programs by absolute paths: the runs start in the checkout.
    for (int i = 1; i <= 2; ++i) {
        if (char* absolute = realpath(argv[i], nullptr)) argv[i] = absolute;
    }
    const int runs = argc > 3 ? std::atoi(argv[3]) : 400;
    const int cpu = argc > 4 ? std::atoi(argv[4]) : 0;

    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) {
        std::perror("sched_setaffinity");
        return 1;
    }

    // A throwaway home with one user rule, so the hook log and the settings
    // land somewhere harmless and the settings are really read, and a git
    // checkout in it as the working folder.
    char home[] = "/tmp/quor-bench-XXXXXX";
    if (mkdtemp(home) == nullptr) return 1;
    setenv("HOME", home, 1);
    unsetenv("USERPROFILE");
    const std::string quor = std::string(home) + "/.quor";
    mkdir(quor.c_str(), 0700);
    {
        std::ofstream(quor + "/settings.json")
            << R"({"bad_commands":[{"id":"no-force-push","match":"git","arguments":{"prefix":["push"],)"
               R"("any":["--force","-f"]},"replacement":"git push --force-with-lease"}]})";
    }
    // A settings file changed within the last second is read once more: a
    // user's is older.
    const std::string repo = std::string(home) + "/repo";
    const std::string setup = "touch -d '1 hour ago' '" + quor + "/settings.json' && git init -q '" + repo + "'";
    if (std::system(setup.c_str()) != 0 || chdir(repo.c_str()) != 0) {
        std::fprintf(stderr, "could not make the checkout %s\n", repo.c_str());
        return 1;
    }

    std::printf("%-8s %12s %12s %14s %12s %12s %10s\n", "road", "hook (us)", "base (us)", "paired ratio",
                "hook cpu", "base cpu", "cpu ratio");
    int failed = 0;
    for (const Road& road : kRoads) {
        const std::string input = std::string(home) + "/" + road.name + ".json";
        std::ofstream(input) << payload_of(road, repo);
        double t = 0, c = 0;
        if (const int status = run_once(argv[1], input, t, c); status != road.expected_status) {
            std::fprintf(stderr, "%s: the hook exited %d, expected %d\n", road.name, status, road.expected_status);
            failed = 1;
            continue;
        }
        for (int i = 0; i < 20; ++i) run_once(argv[1], input, t, c), run_once(argv[2], input, t, c);  // warm-up
        std::vector<double> hook, base, ratio, hook_cpu, base_cpu;
        for (int i = 0; i < runs; ++i) {
            double h = 0, b = 0, hc = 0, bc = 0;
            run_once(argv[1], input, h, hc);
            run_once(argv[2], input, b, bc);
            hook.push_back(h);
            base.push_back(b);
            ratio.push_back(h / b);
            hook_cpu.push_back(hc);
            base_cpu.push_back(bc);
        }
        std::printf("%-8s %12.1f %12.1f %14.3f %12.1f %12.1f %10.3f\n", road.name, median(hook), median(base),
                    median(ratio), median(hook_cpu), median(base_cpu), median(hook_cpu) / median(base_cpu));
    }
    std::printf("(goal: paired ratio at most 1.2 on every road; pinned to cpu %d)\n", cpu);
    std::string cleanup = std::string("rm -rf '") + home + "'";
    return (std::system(cleanup.c_str()) == 0 ? 0 : 1) | failed;
}
