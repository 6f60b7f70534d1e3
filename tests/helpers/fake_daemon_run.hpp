#pragma once
// The fake daemon (tests/helpers/fake_daemon.cpp) as a child of a test:
// started with its options, ready once its daemon.json is written, killed
// and waited for when dropped.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "helpers/test_os.hpp"

namespace quor::testing {

class FakeDaemonRun {
   public:
    // Options as the program takes them ("--mode", "close", ...); --state-dir
    // and --log are added.
    FakeDaemonRun(const std::filesystem::path& state_dir, std::vector<std::string> options)
        : log_(state_dir / ("fake-daemon-" + std::to_string(++counter()) + ".log")) {
        std::filesystem::create_directories(state_dir);
        std::error_code ignored;
        std::filesystem::remove(state_dir / "daemon.json", ignored);
        std::vector<std::string> args{QUOR_FAKE_DAEMON, "--state-dir", state_dir.string(), "--log", log_.string()};
        for (auto& o : options) args.push_back(std::move(o));
        program_.emplace(args);
        if (!program_->started()) {
            ADD_FAILURE() << "cannot start the fake daemon";
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!std::filesystem::exists(state_dir / "daemon.json")) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the fake daemon wrote no daemon.json";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    FakeDaemonRun(const FakeDaemonRun&) = delete;
    FakeDaemonRun& operator=(const FakeDaemonRun&) = delete;

    int pid() const { return program_->pid(); }
    // Kills it now and waits for its end.
    void stop() { program_->kill(); }
    // True once it has ended.
    bool ended() { return program_->ended(); }
    // Its request lines so far, without the "request " prefix.
    std::vector<std::string> requests() const {
        std::vector<std::string> lines;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("request ", 0) == 0) lines.push_back(line.substr(8));
        return lines;
    }

   private:
    static int& counter() {
        static int value = 0;
        return value;
    }
    std::filesystem::path log_;
    std::optional<test_os::StartedProgram> program_;
};

}  // namespace quor::testing
