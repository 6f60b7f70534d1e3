// The inputs that cost the hook the most, each at 64 KiB, 256 KiB and just
// under 1 MiB: the median wall time and the peak resident memory of whole
// runs of the built binary, and how each grows from one size to the next
// (4.0 is linear from 256 KiB to 1 MiB).
//
// usage: bench_bounds <quor-hook> [runs] [shape-filter]

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Declared so that posix_spawn hands the launcher this process's environment, which includes the
// HOME and the stdin timeout that main sets.
extern char** environ;

namespace {

// Room left in a payload for the JSON around the command.
constexpr std::size_t kEnvelope = 200;

// Starts from head, appends whole copies of unit while head, units and tail still fit in size,
// then appends tail. For example, unit "( a; " (5 bytes) with size 12 stops after two copies,
// giving 10 bytes. Tail is appended even when head and tail alone exceed size.
std::string repeat_to(std::string_view unit, std::size_t size, std::string_view head = "",
                      std::string_view tail = "") {
    std::string out(head);
    while (out.size() + unit.size() + tail.size() <= size) out += unit;
    out += tail;
    return out;
}

// Which function builds a run's input: payload, when set, replaces the usual envelope. When
// settings is set, the settings file takes the size and command is called with 0.
struct Shape {
    const char* name;
    // The command for a payload of about `size` bytes.
    std::function<std::string(std::size_t)> command;
    // The user settings text for that size; empty: the default one rule.
    std::function<std::string(std::size_t)> settings = nullptr;
    // The whole payload, when it is not a command in the usual envelope.
    std::function<std::string(std::size_t)> payload = nullptr;
};

// Grows the rule list until its estimated dump reaches size. The estimate starts at 32 for the
// wrapping object, and each rule adds its own dump plus one byte for the comma. The result can
// overshoot by up to one rule. Rule i matches "tool<i> sub", so the "configured rules" command
// names one of these texts.
std::string rules_of_size(std::size_t size) {
    nlohmann::json rules = nlohmann::json::array();
    std::size_t total = 32;
    for (int i = 0; total < size; ++i) {
        nlohmann::json rule = {{"id", "r" + std::to_string(i)},
                               {"match", "tool" + std::to_string(i) + " sub"},
                               {"replacement", "other"}};
        total += rule.dump().size() + 1;
        rules.push_back(std::move(rule));
    }
    return nlohmann::json{{"bad_commands", rules}}.dump();
}

// Built once on first use and shared by every size and run.
const std::vector<Shape>& shapes() {
    static const std::vector<Shape> all = {
        {"nested $(", [](std::size_t n) { return repeat_to("$(", n, "echo "); }},
        {"nested (", [](std::size_t n) { return repeat_to("(", n); }},
        {"nested {", [](std::size_t n) { return repeat_to("{ ", n); }},
        {"nested targets", [](std::size_t n) { return repeat_to("echo >a$(", n); }},
        {"nested groups", [](std::size_t n) { return repeat_to("{ a; ", n); }},
        {"nested subshells", [](std::size_t n) { return repeat_to("( a; ", n); }},
        {"nested functions", [](std::size_t n) { return repeat_to("f() { a; ", n); }},
        {"piped groups", [](std::size_t n) { return repeat_to("{ a | ", n); }},
        {"piped subshells", [](std::size_t n) { return repeat_to("( a | ", n); }},
        {"heredoc openers", [](std::size_t n) { return repeat_to(" <<E", n, "cat"); }},
        {"backquote pairs", [](std::size_t n) { return repeat_to("`a` ", n, "echo "); }},
        {"lone backquotes", [](std::size_t n) { return repeat_to("`", n, "echo "); }},
        {"lone &", [](std::size_t n) { return repeat_to("& ", n, "a "); }},
        {"statements", [](std::size_t n) { return repeat_to("echo a; ", n); }},
        {"redirections", [](std::size_t n) { return repeat_to(" > f", n, "echo"); }},
        {"removals", [](std::size_t n) { return repeat_to("rm -rf $X/y; ", n, "X=/srv/a; "); }},
        {"truncating writes", [](std::size_t n) { return repeat_to("echo > $D/x; ", n, "D=/srv/a; "); }},
        {"pipelines", [](std::size_t n) { return repeat_to(" | cat", n, "ls"); }},
        {"runner words", [](std::size_t n) { return repeat_to(" xargs find -exec su -c ssh h", n, "echo"); }},
        {"program words", [](std::size_t n) { return repeat_to(" mv cp tee sed -i", n, "setarch x"); }},
        {"program operands", [](std::size_t n) { return repeat_to(" $X/a", n, "X=/srv/a; tee"); }},
        {"program nests", [](std::size_t n) { return repeat_to("cp a$(mv b$(", n); }},
        {"shell words", [](std::size_t n) { return repeat_to(" sh -c x", n, "setpriv"); }},
        {"parallel operands",
         [](std::size_t n) { return repeat_to(" a", n, repeat_to(" {}", n / 2, "parallel echo") + " :::"); }},
        {"configured rules", [](std::size_t) { return std::string("tool9 sub x; git status"); }, rules_of_size},
        {"settings file",
         [](std::size_t) { return std::string("git status"); },
         [](std::size_t n) {
             // A single rule, with the file grown to about n bytes by a padding string of n 'x'
             // characters.
             return nlohmann::json{{"bad_commands", {{{"match", "telnet"}, {"replacement", "ssh"}}}},
                                   {"padding", std::string(n, 'x')}}
                 .dump();
         }},
        {"deep JSON", nullptr, nullptr,
         [](std::size_t n) {
             // Each level of nesting costs two bytes ('[' and ']'), and about 100 bytes are left
             // for the fixed text. For n = 65536 this gives depth 32718. The subtraction is
             // unsigned, so n must be at least 100.
             const std::size_t depth = (n - 100) / 2;
             return R"({"tool_name":"Bash","tool_input":{"command":"ls","x":)" + std::string(depth, '[') +
                    std::string(depth, ']') + "}}";
         }},
    };
    return all;
}

// Parsed from the launcher's report line. Status stays -1 until a report is read.
struct Sample {
    double millis = 0;
    long peak_kib = 0;
    int status = -1;
};

// Runs the hook through the launcher beside this program, which reports the
// hook's own time and peak memory on descriptor 3.
Sample run_once(const std::string& launcher, const char* hook, const std::string& input) {
    // The write end becomes descriptor 3 in the child, and the parent reads the report from the
    // other end.
    int report[2];
    if (pipe(report) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Stdin is the payload file itself, so the parent never has to feed the child.
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The child drops its copy of the read end before the write end is moved onto descriptor 3.
    posix_spawn_file_actions_addclose(&actions, report[0]);
    posix_spawn_file_actions_adddup2(&actions, report[1], 3);
    char* argv[] = {const_cast<char*>(launcher.c_str()), const_cast<char*>(hook), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, launcher.c_str(), &actions, nullptr, argv, environ) != 0) {
        std::perror(launcher.c_str());
        std::exit(1);
    }
    // The parent's write end must be closed, or the read loop below would never see end of file.
    close(report[1]);
    char line[128] = {};
    std::size_t used = 0;
    // Reads until end of file and keeps one byte spare, so line stays NUL-terminated for sscanf.
    // Reports longer than 127 bytes are cut off.
    for (ssize_t n; (n = read(report[0], line + used, sizeof line - 1 - used)) > 0;) used += static_cast<std::size_t>(n);
    close(report[0]);
    int status = 0;
    // Reaped only after the pipe is drained.
    waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    Sample s;
    // The launcher itself must exit 0 and print three fields: milliseconds, peak KiB, and the
    // hook's exit status. Any other outcome stops the whole benchmark.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(line, "%lf %ld %d", &s.millis, &s.peak_kib, &s.status) != 3) {
        std::fprintf(stderr, "the launcher failed\n");
        std::exit(1);
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <quor-hook> [runs] [shape-filter]\n", argv[0]);
        return 2;
    }
    // A non-numeric or non-positive runs value becomes 1. Without the argument, 5 runs are made.
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const std::string filter = argc > 3 ? argv[3] : "";
    std::string launcher = argv[0];
    // Without a '/' in argv[0], rfind gives npos, npos + 1 wraps to 0, and the bare launcher name
    // is used relative to the working directory.
    launcher = launcher.substr(0, launcher.rfind('/') + 1) + "bench_peak_launcher";
    // HOME points into a fresh temporary directory, under whose .quor directory the settings are
    // written before each size.
    char home[] = "/tmp/quor-bounds-XXXXXX";
    if (mkdtemp(home) == nullptr) return 1;
    setenv("HOME", home, 1);
    unsetenv("USERPROFILE");
    // Long stdin waits: a big payload read from a file must not be cut short.
    setenv("QUOR_HOOK_STDIN_IDLE_TIMEOUT_SEC", "30", 1);
    const std::string quor = std::string(home) + "/.quor";
    mkdir(quor.c_str(), 0700);
    const std::string default_settings = R"({"bad_commands":[{"id":"no-telnet","match":"telnet","replacement":"ssh"}]})";

    // The largest size leaves kEnvelope bytes of room, so the wrapped command stays under 1 MiB.
    const std::size_t sizes[] = {64 * 1024, 256 * 1024, 1024 * 1024 - kEnvelope};
    std::printf("%-18s %10s %10s %10s %8s %10s %10s %10s %8s\n", "shape", "64K ms", "256K ms", "1M ms", "growth",
                "64K KiB", "256K KiB", "1M KiB", "growth");
    int failed = 0;
    for (const Shape& shape : shapes()) {
        if (!filter.empty() && std::string(shape.name).find(filter) == std::string::npos) continue;
        Sample at[3];
        for (int k = 0; k < 3; ++k) {
            const std::size_t size = sizes[k];
            // Rewritten at every size, so one shape's sized settings never carry over to the next.
            std::ofstream(quor + "/settings.json") << (shape.settings ? shape.settings(size) : default_settings);
            const std::string payload =
                shape.payload ? shape.payload(size)
                              : nlohmann::json{{"tool_name", "Bash"},
                                               {"cwd", "/tmp"},
                                               {"tool_input", {{"command", shape.command(shape.settings ? 0 : size)}}}}
                                    .dump();
            const std::string input = std::string(home) + "/payload.json";
            std::ofstream(input) << payload;
            std::vector<double> times;
            Sample last;
            for (int i = 0; i < runs; ++i) {
                last = run_once(launcher, argv[1], input);
                times.push_back(last.millis);
                // Statuses 0 and 2 are accepted. Any other status is reported and marks the
                // program as failed, but the runs go on.
                if (last.status != 0 && last.status != 2) {
                    std::fprintf(stderr, "%s at %zu bytes: the hook ended with status %d\n", shape.name, size,
                                 last.status);
                    failed = 1;
                }
            }
            std::sort(times.begin(), times.end());
            // The median time: with 5 runs this is the third fastest, and with an even count it is
            // the upper of the two middle values. Peak memory and status come from the last run
            // only.
            at[k] = Sample{times[times.size() / 2], last.peak_kib, last.status};
        }
        // Growth is the 1 MiB figure over the 256 KiB one. For example, 40 ms and 160 ms give
        // 4.00, the linear ratio.
        std::printf("%-18s %10.1f %10.1f %10.1f %8.2f %10ld %10ld %10ld %8.2f\n", shape.name, at[0].millis,
                    at[1].millis, at[2].millis, at[2].millis / at[1].millis, at[0].peak_kib, at[1].peak_kib,
                    at[2].peak_kib, static_cast<double>(at[2].peak_kib) / static_cast<double>(at[1].peak_kib));
        std::fflush(stdout);
    }
    std::string cleanup = std::string("rm -rf '") + home + "'";
    // Exits 1 if removing the temporary directory fails or any run had a bad status. Both values
    // are 0 or 1, so OR combines them.
    return (std::system(cleanup.c_str()) == 0 ? 0 : 1) | failed;
}
