#pragma once
// Captures what a piece of code writes to the standard streams, and gives it
// a temporary home for its hook-log lines.

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "helpers/fixtures.hpp"
#include "helpers/test_os.hpp"
#include "hook/hook_log.hpp"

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
    {
        test_os::StdStreamsToFiles redirected(out_path, err_path);
        body();
    }

    // The log is closed before its folder goes (Windows removes no open file).
    hook::close_hook_log();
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
