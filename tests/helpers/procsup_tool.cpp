// A small program that uses the process supervisor from a process of its
// own, for tests that need a starter or a caller other than the test
// program. One command per run:
//   spawn-detached PROGRAM [ARG...]  start PROGRAM as the daemon client starts
//                                    its daemon (policy Inherit, without
//                                    TASKMOTE_ORIGINATOR), print its pid,
//                                    close the handle and exit 0; on failure
//                                    print the error to stderr and exit 1
//   kill-tree PID|self SIGNAL        kill the tree of the process with its
//                                    current start time, then print
//                                    "returned"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/process_info.hpp"
#include "platform/process_start_time.hpp"
#include "procsup/detached_spawner.hpp"
#include "procsup/process_tree.hpp"

namespace {

int spawn_detached(int argc, char** argv) {
    quor::procsup::SpawnCommand command(argv[2]);
    for (int i = 3; i < argc; ++i) command.arg(argv[i]);
    command.env_remove(std::string(quor::procsup::kOriginatorVar));
    auto started = quor::procsup::spawn_daemon_process(std::move(command), quor::procsup::EnvironmentPolicy::Inherit);
    if (!started) {
        std::fprintf(stderr, "error: %s\n", started.error().display().c_str());
        return 1;
    }
    std::printf("%u\n", started->pid);
    std::fflush(stdout);
    quor::procsup::close_handle(*started);
    return 0;
}

int kill_tree(char** argv) {
    const std::string target = argv[2];
    const std::uint32_t pid = target == "self" ? quor::platform::current_process_id()
                                               : static_cast<std::uint32_t>(std::strtoul(target.c_str(), nullptr, 10));
    const auto start = quor::platform::process_start_time(pid);
    if (!start) {
        std::fprintf(stderr, "error: no process %u\n", pid);
        return 1;
    }
    const auto signal = static_cast<std::uint8_t>(std::atoi(argv[3]));
    quor::procsup::kill_process_tree_if_same({pid, *start}, signal);
    std::printf("returned\n");
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "spawn-detached" && argc >= 3) return spawn_detached(argc, argv);
    if (command == "kill-tree" && argc == 4) return kill_tree(argv);
    std::fprintf(stderr, "usage: procsup_tool spawn-detached PROGRAM [ARG...] | kill-tree PID|self SIGNAL\n");
    return 2;
}
