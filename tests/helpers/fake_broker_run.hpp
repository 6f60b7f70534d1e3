#pragma once
// The fake broker program (tests/helpers/fake_broker.cpp) as a child of a
// test, killed when dropped, and the place where it listens: a private
// runtime folder for the test's sockets on POSIX; on Windows the named
// pipes, which are machine-wide and need no folder.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "helpers/hex.hpp"
#include "helpers/process_checks.hpp"
#include "helpers/test_os.hpp"
#include "platform/runtime_dir.hpp"

namespace quor::testing {

// XDG_RUNTIME_DIR set to a fresh folder of mode 0700 for the test's life;
// `dir()` is the runtime folder the client connects in (on Windows, where
// the variable means nothing, the fresh folder itself, which the fake
// broker does not use).
class RuntimeDirEnv {
   public:
    RuntimeDirEnv() : xdg_(make_xdg(temp_)), env_("XDG_RUNTIME_DIR", xdg_.string()) {
        auto dir = platform::taskmote_runtime_dir();
        if (dir) dir_ = *dir;
        else if (test_os::local_endpoints_are_named_pipes()) dir_ = xdg_;
        else ADD_FAILURE() << "runtime folder: " << dir.error().display();
    }
    const std::filesystem::path& dir() const { return dir_; }
    const TempDir& temp() const { return temp_; }
    // The folder as the variable names it, for a hook run's environment.
    const std::filesystem::path& xdg() const { return xdg_; }

   private:
    static std::filesystem::path make_xdg(const TempDir& temp) {
        const auto xdg = temp / "xdg";
        std::filesystem::create_directory(xdg);
        std::filesystem::permissions(xdg, std::filesystem::perms::owner_all);
        return xdg;
    }
    TempDir temp_;
    std::filesystem::path xdg_;
    ScopedEnv env_;
    std::filesystem::path dir_;
};

// A pipe text of this test program's own: named pipes are machine-wide on
// Windows, where tests that run at once would otherwise share one.
inline std::string own_pipe_text(const std::string& stem) {
    return stem + "-" + std::to_string(test_os::current_pid());
}

// One run of the fake broker, listening on the endpoint of the pipe text
// `name` in `dir` once constructed (`ready()` tells whether it got so far;
// a run that ended before fails the test with its log); killed when
// dropped.
class FakeBroker {
   public:
    FakeBroker(const std::filesystem::path& dir, const std::string& name, std::vector<std::string> options,
               const std::filesystem::path& scratch) {
        static int counter = 0;
        const std::string stem = "broker-" + std::to_string(++counter);
        ready_file_ = scratch / (stem + ".ready");
        log_ = scratch / (stem + ".log");
        std::vector<std::string> args{QUOR_FAKE_BROKER, "--dir", dir.string(), "--name", name,
                                      "--ready", ready_file_.string(), "--log", log_.string()};
        for (auto& o : options) args.push_back(std::move(o));
        program_.emplace(args);
        if (!program_->started()) {
            ADD_FAILURE() << "cannot start the fake broker";
            return;
        }
        // The file is there from the start; its line comes once it listens.
        const auto is_ready = [&] {
            std::ifstream in(ready_file_);
            std::string line;
            return std::getline(in, line) && line == "ready";
        };
        // No bound of its own: it gets ready, or it ends.
        eventually([&] { return is_ready() || program_->ended(); }, std::chrono::hours(24));
        ready_ = is_ready();
        if (!ready_) ADD_FAILURE() << "the fake broker ended before it was ready (" << name << "); its log:\n" << log_text();
    }
    FakeBroker(const FakeBroker&) = delete;
    FakeBroker& operator=(const FakeBroker&) = delete;

    bool ready() const { return ready_; }

    // The lines of its log so far.
    std::vector<std::string> log() const {
        std::vector<std::string> lines;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    std::string log_text() const {
        std::string text;
        for (const auto& line : log()) text += line + "\n";
        return text;
    }
    // Waits until a log line starts with `prefix`: true once one does, false
    // once the program has ended without one (or `bound` passed).
    bool saw(const std::string& prefix, std::chrono::milliseconds bound = kPatience) const {
        const auto seen = [&] {
            for (const auto& line : log())
                if (line.rfind(prefix, 0) == 0) return true;
            return false;
        };
        eventually([&] { return seen() || !program_ || program_->ended(); }, bound);
        return seen();
    }
    // The first log line that starts with `prefix`, without the prefix.
    std::string line(const std::string& prefix) const {
        for (const auto& line : log())
            if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
        return {};
    }

   private:
    // Mutable: asking whether it ended reaps it.
    mutable std::optional<test_os::StartedProgram> program_;
    std::filesystem::path ready_file_;
    std::filesystem::path log_;
    bool ready_ = false;
};

}  // namespace quor::testing
