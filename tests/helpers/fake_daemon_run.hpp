#pragma once
// The fake daemon (tests/helpers/fake_daemon.cpp) as a child of a test:
// started with its options, ready once it logs that it listens, killed and
// waited for when dropped.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "helpers/test_os.hpp"

namespace quor::testing {

class FakeDaemonRun {
   public:
    // Options as the program takes them ("--mode", "close", ...); --state-dir
    // and --log are added. Returns once the fake listens: with its records
    // written, or, with "--record-when-logged", waiting for that line before
    // it writes them. A fake that ends before is a failure that shows its log.
    FakeDaemonRun(const std::filesystem::path& state_dir, std::vector<std::string> options)
        : log_(state_dir / ("fake-daemon-" + std::to_string(++counter()) + ".log")) {
        std::filesystem::create_directories(state_dir);
        std::vector<std::string> args{QUOR_FAKE_DAEMON, "--state-dir", state_dir.string(), "--log", log_.string()};
        for (auto& o : options) args.push_back(std::move(o));
        program_.emplace(args);
        if (!program_->started()) {
            ADD_FAILURE() << "cannot start the fake daemon";
            return;
        }
        while (!logged("listening ")) {
            if (program_->ended()) {
                ADD_FAILURE() << "the fake daemon ended before it listened; its log:\n" << log_text();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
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
    // True once it logged a line that starts with `start`.
    bool logged(const std::string& start) const {
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);)
            if (line.rfind(start, 0) == 0) return true;
        return false;
    }
    std::string log_text() const {
        std::ifstream in(log_);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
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
