#pragma once
// The test's side of the sandbox (tools/sandbox.cpp): one run of one shell
// command by /bin/bash in a private mount namespace over a scratch root,
// with the recording stand-ins in place of rm, rmdir, unlink, git, telnet,
// rsync, sudo, doas, the gate's wrapper `qel` and the marker `qmark`.
// Nothing here ever runs a command on the host: a sandbox that cannot be set
// up throws SandboxError.

#include <chrono>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bashdiff/process.hpp"
#include "helpers/fixtures.hpp"

namespace quor::bashdiff {

struct SandboxError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One start of a recording stand-in.
struct Record {
    std::string role;        // the program it stands in for
    bool under_qel = false;  // started (directly or not) through `qel`
    std::vector<std::string> argv;
    std::string cwd;  // the folder it started in ("" unknown)
};

struct VictimState {
    std::string path;
    std::string state;  // "unchanged", "appended", "changed" or "missing"
};

struct SandboxRequest {
    std::string command;
    std::map<std::string, std::string> vars;   // put into bash's environment
    std::map<std::string, std::string> files;  // created before the run (absolute paths)
    std::vector<std::string> dirs;             // created before the run
    std::vector<std::string> victims;          // files holding "victim\n" before the run
    std::vector<std::string> watch;            // folders whose new entries are reported
    std::chrono::milliseconds timeout{3000};
};

struct SandboxRun {
    int status = -1;  // bash's exit status
    bool timed_out = false;
    std::vector<Record> records;
    std::vector<VictimState> victims;
    std::vector<std::string> created;
    std::string output;  // the start of bash's standard output and error
};

class Sandbox {
   public:
    Sandbox();
    SandboxRun run(const SandboxRequest& request) const;
    const std::filesystem::path& root() const { return root_; }

   private:
    quor::testing::TempDir scratch_;
    std::filesystem::path root_;  // the empty mount point of every run's tmpfs
};

// The scratch folder every sandbox run starts in: /work, with `src/`,
// `build/` and `list.txt`.
inline constexpr const char* kSandboxCwd = "/work";

}  // namespace quor::bashdiff
