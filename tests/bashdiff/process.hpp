#pragma once
// Runs a program to completion with piped standard streams and a time
// limit, for the differential test (the hook and the sandbox helper).

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quor::bashdiff {

struct ProcessResult {
    int status = -1;  // exit status, 128+signal when killed
    bool timed_out = false;
    std::string out;
    std::string err;
};

// `env` is the whole environment. Past `limit` the program is killed.
ProcessResult run_process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                          const std::string& input, std::chrono::milliseconds limit,
                          const std::optional<std::filesystem::path>& cwd = std::nullopt);

// The sanitizer settings of this process's environment, to pass on.
std::map<std::string, std::string> sanitizer_environment();

}  // namespace quor::bashdiff
