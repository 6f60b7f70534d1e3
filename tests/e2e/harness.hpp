#pragma once
// End-to-end harness: runs the built quor-hook with a chosen environment,
// arguments and standard input in a temporary home, and collects standard
// output, standard error, the exit status and the hook-log messages.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "helpers/fixtures.hpp"

namespace quor::e2e {

using quor::testing::TempDir;

enum class StdinMode {
    WriteAndClose,  // write `stdin_data`, then close
    KeepOpen,       // write `stdin_data`, keep the pipe open until the hook exits
    Trickle,        // write `stdin_data` in `trickle_chunk` pieces every `trickle_interval`, forever
    Closed,         // standard input is not open at all
    Directory,      // standard input is a directory opened for reading
};

struct HookRun {
    std::vector<std::string> args;
    std::string stdin_data;
    StdinMode stdin_mode = StdinMode::WriteAndClose;
    std::size_t trickle_chunk = 1;
    std::chrono::milliseconds trickle_interval{50};
    // Set on top of the base environment (PATH, HOME = the temporary home).
    std::map<std::string, std::string> env;
    // Removed from the base environment (e.g. "HOME").
    std::vector<std::string> unset;
    std::optional<std::filesystem::path> cwd;
};

struct HookResult {
    int status = -1;
    std::string out;
    std::string err;
    // Messages of the hook log, without the "[seconds] pid=N " prefix; a
    // message that spans lines is one entry.
    std::vector<std::string> log;
    std::chrono::milliseconds elapsed{0};
};

// A temporary home for one or more runs.
class HookHome {
   public:
    HookHome();
    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path log_path() const;

    HookResult run(const HookRun& run) const;
    // The common case: a payload written and closed, extra environment.
    HookResult run(const std::string& payload, std::map<std::string, std::string> env = {},
                   std::vector<std::string> args = {}) const;

    // Reads the hook log as messages.
    std::vector<std::string> log_messages() const;

   private:
    TempDir dir_{"quor-e2e"};
};

// Splits hook-log text into messages.
std::vector<std::string> parse_log(const std::string& text);

// The deny verdict line the hook prints for a reason.
std::string deny_line(const std::string& reason);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& data);

// Runs a program to completion (for fixtures: git init and the like);
// returns its exit status.
int run_program(const std::vector<std::string>& argv, const std::filesystem::path& cwd);

}  // namespace quor::e2e
