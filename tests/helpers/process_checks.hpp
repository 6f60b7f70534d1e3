#pragma once
// Test support for child-process tests: process-table checks, and a check
// that no test leaves a process behind (with the shared fixtures: the test
// child program, temporary folders, environment overrides).
//
// The check makes the test program a child subreaper at start, so every
// process that escapes its supervision is re-parented to the test program
// rather than to init; at the end of the program it must have no live child
// left (keepers of released jobs are given time to finish).

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "helpers/fixtures.hpp"

namespace quor::testing {

// Waits (in 10 ms steps) until `done` holds or `bound` passes.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// State letter and parent of a process, when it exists.
struct ProcStat {
    char state;
    int ppid;
};

// Read with the C library: a process that vanishes while its file is read
// makes the read fail, which a C++ stream would throw for.
inline std::string read_proc_file(const std::string& path) {
    std::string text;
    FILE* f = std::fopen(path.c_str(), "re");
    if (!f) return text;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    return text;
}

inline std::optional<ProcStat> proc_stat(int pid) {
    const std::string text = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
    const auto paren = text.rfind(')');
    if (paren == std::string::npos) return std::nullopt;
    std::istringstream rest(text.substr(paren + 1));
    ProcStat st{};
    if (!(rest >> st.state >> st.ppid)) return std::nullopt;
    return st;
}

// True while the process exists and has not ended (a zombie has ended).
inline bool process_alive(int pid) {
    const auto st = proc_stat(pid);
    return st && st->state != 'Z' && st->state != 'X';
}

// The pid written to `path` by the test child, waiting for it to appear.
inline std::optional<int> read_pid_file(const std::filesystem::path& path,
                                        std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    std::optional<int> pid;
    eventually(
        [&] {
            std::ifstream in(path);
            int value = 0;
            if (in >> value && value > 0) pid = value;
            return pid.has_value();
        },
        bound);
    return pid;
}

inline void touch(const std::filesystem::path& path) { std::ofstream(path) << "go\n"; }

// Live processes whose parent is this test program.
inline std::vector<int> live_children() {
    std::vector<int> found;
    const int self = ::getpid();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const int pid = std::stoi(name);
        const auto st = proc_stat(pid);
        if (st && st->ppid == self && st->state != 'Z' && st->state != 'X') found.push_back(pid);
    }
    return found;
}

class NoLeftoverProcesses : public ::testing::Environment {
   public:
    void SetUp() override { ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); }
    void TearDown() override {
        std::vector<int> left;
        const bool clean = eventually([&] {
            left = live_children();
            return left.empty();
        });
        if (!clean) {
            std::string list;
            for (int pid : left) {
                std::string cmd = read_proc_file("/proc/" + std::to_string(pid) + "/cmdline");
                for (auto& c : cmd)
                    if (c == '\0') c = ' ';
                list += " " + std::to_string(pid) + "[" + cmd + "]";
                ::kill(pid, SIGKILL);
            }
            ADD_FAILURE() << "processes left behind:" << list;
        }
    }
};

// Registers the check once per test program (include from one file only).
#define QUOR_REGISTER_NO_LEFTOVER_CHECK() \
    static ::testing::Environment* const quor_no_leftover_env_ = \
        ::testing::AddGlobalTestEnvironment(new ::quor::testing::NoLeftoverProcesses())

}  // namespace quor::testing
