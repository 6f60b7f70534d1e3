#pragma once
// Test support for child-process tests: process-table checks, and a check
// that no test leaves a process behind (with the shared fixtures: the test
// child program, temporary folders, environment overrides).
//
// The check makes the test program a child subreaper at start, so every
// process that escapes its supervision is re-parented to the test program
// rather than to init; at the end of the program it must have no live child
// left (keepers of released jobs are given time to finish).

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
#include "helpers/test_os.hpp"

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

using test_os::process_alive;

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

using test_os::live_children;

class NoLeftoverProcesses : public ::testing::Environment {
   public:
    void SetUp() override { test_os::adopt_orphans(); }
    void TearDown() override {
        std::vector<int> left;
        const bool clean = eventually([&] {
            left = live_children();
            return left.empty();
        });
        if (!clean) {
            std::string list;
            for (int pid : left) {
                list += " " + std::to_string(pid) + "[" + test_os::describe_process(pid) + "]";
                test_os::kill_process(pid);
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
