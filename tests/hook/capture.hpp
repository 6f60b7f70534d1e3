#pragma once
// Captures what a piece of code writes to the standard streams, and gives it
// a temporary home for its hook-log lines.

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "helpers/fixtures.hpp"

namespace quor::testing {

struct Captured {
    std::string out;
    std::string err;
    std::string log;  // the hook log's raw text
};

inline std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline Captured capture(const std::function<void()>& body) {
    const TempDir home("quor-capture");
    const std::filesystem::path& dir = home.path();
    const ScopedEnv home_env("HOME", dir.string());
    const ScopedEnv profile_env("USERPROFILE", std::nullopt);

    const auto out_path = dir / "out", err_path = dir / "err";
    const int saved_out = ::dup(1), saved_err = ::dup(2);
    const int out_fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    body();
    ::dup2(saved_out, 1);
    ::dup2(saved_err, 2);
    ::close(out_fd);
    ::close(err_fd);
    ::close(saved_out);
    ::close(saved_err);

    return Captured{slurp(out_path), slurp(err_path), slurp(dir / ".quor/tools/hooks/block-bad-cmd.log")};
}

// The log text with each line's "[seconds] pid=N " prefix removed.
inline std::string strip_log_prefixes(const std::string& log) {
    std::string out;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        const auto pid_at = line.find("] pid=");
        const auto space = pid_at == std::string::npos ? pid_at : line.find(' ', pid_at + 6);
        out += (line.starts_with("[") && space != std::string::npos ? line.substr(space + 1) : line) + "\n";
    }
    return out;
}

}  // namespace quor::testing
