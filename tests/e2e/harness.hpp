#pragma once
// End-to-end harness: runs the built quor-hook with a chosen environment,
// arguments and standard input in a temporary home, and collects standard
// output, standard error, the exit status and the hook-log messages.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "helpers/fixtures.hpp"

namespace quor::e2e {

using quor::testing::TempDir;

enum class StdinMode {
    // With these two, what of `stdin_data` the pipe holds (the whole of a
    // small payload, and then its end) is in it before the hook starts.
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
    // Started without standard output or standard error (POSIX): what the
    // hook writes there is not captured.
    bool close_stdout = false;
    bool close_stderr = false;
    // POSIX: the hook runs under this limit of its address space, in bytes
    // (started by prlimit).
    std::optional<std::uint64_t> address_space_limit;
    // POSIX: the account of the user database the hook runs as (its user
    // and group, no other groups), taken on by the started child before it
    // runs the hook; only a test program run by root can give it. Unset:
    // the test program's own. Windows runs ignore it.
    std::optional<std::string> user;
};

struct HookResult {
    int status = -1;
    std::string out;
    std::string err;
    // Messages of the hook log, without the "[seconds] pid=N " prefix; a
    // message that spans lines is one entry.
    std::vector<std::string> log;
};

// A temporary home for one or more runs.
//
// On Windows the hook finds the user layer of the settings through the
// user-profile known folder, not through HOME or USERPROFILE. Where the test
// program runs as a user of its own (own_profile_dir), the first home alive
// at a time is that user's profile folder, emptied when the home goes; any
// other home is a temporary folder.
class HookHome {
   public:
    HookHome();
    ~HookHome();
    HookHome(const HookHome&) = delete;
    HookHome& operator=(const HookHome&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path log_path() const;

    HookResult run(const HookRun& run) const;
    // The common case: a payload written and closed, extra environment.
    HookResult run(const std::string& payload, std::map<std::string, std::string> env = {},
                   std::vector<std::string> args = {}) const;

    // Reads the hook log as messages.
    std::vector<std::string> log_messages() const;

   private:
    std::optional<TempDir> temp_;
    std::filesystem::path path_;
    bool own_profile_ = false;
};

// The user-profile folder when the test program runs as a user of its own,
// made for this run and empty (under wine, scripts/wine-run.sh); none
// otherwise, and always none on POSIX, where the profile folder is HOME.
std::optional<std::filesystem::path> own_profile_dir();

// Splits hook-log text into messages.
std::vector<std::string> parse_log(const std::string& text);

// Paths in a text as the hook's messages show them: with forward slashes
// (on POSIX the text as it is).
std::string shown(std::string text);

// The deny verdict line the hook prints for a reason.
std::string deny_line(const std::string& reason);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& data);

// Runs a program to completion (for fixtures: git init and the like);
// returns its exit status.
int run_program(const std::vector<std::string>& argv, const std::filesystem::path& cwd);

}  // namespace quor::e2e
