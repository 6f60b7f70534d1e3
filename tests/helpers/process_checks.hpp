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

// How long a test waits for something that must come (a line, a file, a
// process's end): far longer than the slowest host takes, so that only a
// broken program runs into it. Code under test that is not being tested for
// its time-outs gets as much.
inline constexpr std::chrono::milliseconds kPatience = std::chrono::minutes(10);

// Waits (in 10 ms steps) until `done` holds or `bound` passes.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds bound = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

using test_os::process_alive;

// The pid written to `path` by the test child, waiting for it to appear.
inline std::optional<int> read_pid_file(const std::filesystem::path& path, std::chrono::milliseconds bound = kPatience) {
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

// Asks the test child that wrote its pid `pid` to `pid_file` whether it
// still runs: a waiting test child answers "PID_FILE.ping" with
// "PID_FILE.pong". True once it answered; false once it has ended without
// an answer. What was done to it before the ping has reached it by then: a
// signal sent before the ping file was made ends it before it can answer.
inline bool answers_ping(const std::filesystem::path& pid_file, int pid) {
    const std::filesystem::path ping = pid_file.string() + ".ping";
    const std::filesystem::path pong = pid_file.string() + ".pong";
    std::error_code ec;
    std::filesystem::remove(pong, ec);
    touch(ping);
    eventually([&] { return std::filesystem::exists(pong) || !process_alive(pid); });
    return std::filesystem::exists(pong);
}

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
