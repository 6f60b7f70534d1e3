#pragma once
// Support for the broker tests: a private runtime folder for the test's
// sockets, the fake broker program (tests/helpers/fake_broker.cpp) as a
// child that is always killed and reaped, and `protoc` as the oracle for
// the wire bytes.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "helpers/process_checks.hpp"
#include "platform/runtime_dir.hpp"
#include "procsup/broker_client.hpp"

namespace quor::testing {

// XDG_RUNTIME_DIR set to a fresh folder of mode 0700 for the test's life;
// `dir()` is the runtime folder the client connects in.
class RuntimeDirEnv {
   public:
    RuntimeDirEnv() : xdg_(make_xdg(temp_)), env_("XDG_RUNTIME_DIR", xdg_.string()) {
        auto dir = platform::taskmote_runtime_dir();
        if (!dir) ADD_FAILURE() << "runtime folder: " << dir.error().display();
        else dir_ = *dir;
    }
    const std::filesystem::path& dir() const { return dir_; }
    const TempDir& temp() const { return temp_; }

   private:
    static std::filesystem::path make_xdg(const TempDir& temp) {
        const auto xdg = temp / "xdg";
        std::filesystem::create_directory(xdg);
        ::chmod(xdg.c_str(), 0700);
        return xdg;
    }
    TempDir temp_;
    std::filesystem::path xdg_;
    ScopedEnv env_;
    std::filesystem::path dir_;
};

// One run of the fake broker, listening on <dir>/<name> once constructed;
// killed and reaped when dropped.
class FakeBroker {
   public:
    FakeBroker(const std::filesystem::path& dir, const std::string& name, std::vector<std::string> options,
               const std::filesystem::path& scratch) {
        static int counter = 0;
        const std::string stem = name + "-" + std::to_string(++counter);
        ready_ = scratch / (stem + ".ready");
        log_ = scratch / (stem + ".log");
        std::vector<std::string> args{QUOR_FAKE_BROKER, "--dir", dir.string(), "--name", name,
                                      "--ready", ready_.string(), "--log", log_.string()};
        for (auto& o : options) args.push_back(std::move(o));
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            ADD_FAILURE() << "cannot start the fake broker";
            pid_ = -1;
            return;
        }
        // The file is there from the start; its line comes once it listens.
        const auto is_ready = [&] {
            std::ifstream in(ready_);
            std::string line;
            return std::getline(in, line) && line == "ready";
        };
        if (!eventually(is_ready, std::chrono::seconds(10)))
            ADD_FAILURE() << "the fake broker did not get ready";
    }
    FakeBroker(const FakeBroker&) = delete;
    FakeBroker& operator=(const FakeBroker&) = delete;
    ~FakeBroker() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }

    // The lines of its log so far.
    std::vector<std::string> log() const {
        std::vector<std::string> lines;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // Waits (boundedly) until a log line starts with `prefix`.
    bool saw(const std::string& prefix, std::chrono::milliseconds bound = std::chrono::seconds(10)) const {
        return eventually(
            [&] {
                for (const auto& line : log())
                    if (line.rfind(prefix, 0) == 0) return true;
                return false;
            },
            bound);
    }
    // The first log line that starts with `prefix`, without the prefix.
    std::string line(const std::string& prefix) const {
        for (const auto& line : log())
            if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
        return {};
    }

   private:
    pid_t pid_ = -1;
    std::filesystem::path ready_;
    std::filesystem::path log_;
};

// The connect parameters the daemon client passes, with the given pipe.
inline procsup::BrokerConnectParams daemon_client_params(std::string broker_pipe_path) {
    procsup::BrokerConnectParams params;
    params.broker_pipe_path = std::move(broker_pipe_path);
    params.service_name = "quor";
    params.client_version = "2.8.1";
    params.expected_daemon_version = "2.8.1";
    params.package_name = "taskmote";
    params.package_version = "4.9.0";
    return params;
}

inline std::string to_hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

inline std::string from_hex(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

// Runs protoc on the broker schema: `mode` is "decode" or "encode", `type`
// a message of taskmote.broker.v1, `input` what protoc reads. Gives its
// standard output; a failure of protoc fails the test.
inline std::string run_protoc(const std::string& mode, const std::string& type, const std::string& input) {
    TempDir scratch;
    const auto in_path = scratch / "in";
    const auto out_path = scratch / "out";
    const auto err_path = scratch / "err";
    std::ofstream(in_path, std::ios::binary) << input;
    const std::string proto_dir = std::string(QUOR_SOURCE_DIR) + "/src/proto";
    const std::string command = "protoc --proto_path='" + proto_dir + "' --" + mode + "=taskmote.broker.v1." + type +
                                " taskmote_broker.proto < '" + in_path.string() + "' > '" + out_path.string() +
                                "' 2> '" + err_path.string() + "'";
    const int status = std::system(command.c_str());
    std::ifstream out(out_path, std::ios::binary), err(err_path);
    std::stringstream out_text, err_text;
    out_text << out.rdbuf();
    err_text << err.rdbuf();
    EXPECT_EQ(status, 0) << "protoc --" << mode << " " << type << " failed: " << err_text.str();
    return out_text.str();
}

inline std::string protoc_decode(const std::string& type, const std::string& bytes) {
    return run_protoc("decode", type, bytes);
}
inline std::string protoc_encode(const std::string& type, const std::string& text) {
    return run_protoc("encode", type, text);
}

}  // namespace quor::testing
