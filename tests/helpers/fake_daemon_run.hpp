#pragma once
// The fake daemon (tests/helpers/fake_daemon.cpp) as a child of a test:
// started with its options, ready once its daemon.json is written, killed
// and reaped when dropped.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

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
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            ADD_FAILURE() << "cannot start the fake daemon";
            pid_ = -1;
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
    ~FakeDaemonRun() { stop(); }

    pid_t pid() const { return pid_; }
    // Kills and reaps it now.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    // True once it has ended (it is reaped then).
    bool ended() {
        if (pid_ <= 0) return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return true;
        }
        return false;
    }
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
    pid_t pid_ = -1;
    std::filesystem::path log_;
};

}  // namespace quor::testing
