/*
 * The POSIX side of the tests' system services: the environment through setenv and getenv,
 * processes through /proc, signals and waitpid, and started programs through posix_spawn. Process
 * state comes from /proc/<pid>/stat, which proc_stat parses for both process_alive and
 * live_children. StartedProgram keeps a pid and a done flag, so ended and kill reap the child at
 * most once. StdStreamsToFiles swaps descriptors 1 and 2 for as long as the object lives.
 */
#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <stdexcept>

#include "helpers/test_os.hpp"

// posix_spawn is handed the current environment, so variables set through set_env reach the
// started program.
extern char** environ;

namespace quor::test_os {

void set_env(const std::string& name, const std::optional<std::string>& value) {
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

std::optional<std::string> get_env(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::filesystem::path make_temp_dir(const std::string& prefix) {
    // mkdtemp replaces the six trailing X characters in place with a unique suffix, which is why
    // the pattern is a mutable string.
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return std::filesystem::canonical(pattern);
}

int current_pid() { return static_cast<int>(::getpid()); }

namespace {

struct ProcStat {
    char state;
    int ppid;
};

// Read with the C library: a process that vanishes while its file is read
// makes the read fail, which a C++ stream would throw for.
std::string read_proc_file(const std::string& path) {
    std::string text;
    // The e in the mode opens the file close-on-exec, so a program started meanwhile does not
    // inherit it; a missing file gives an empty string.
    FILE* f = std::fopen(path.c_str(), "re");
    if (!f) return text;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    return text;
}

std::optional<ProcStat> proc_stat(int pid) {
    const std::string text = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
    // The command name in parentheses may itself hold spaces and ')', so parsing starts after the
    // last ')'; for "12 (a) b) S 1 ..." the rest is " S 1", which gives state 'S' and ppid 1.
    const auto paren = text.rfind(')');
    if (paren == std::string::npos) return std::nullopt;
    std::istringstream rest(text.substr(paren + 1));
    ProcStat st{};
    if (!(rest >> st.state >> st.ppid)) return std::nullopt;
    return st;
}

}  // namespace

bool process_alive(int pid) {
    const auto st = proc_stat(pid);
    // A vanished process has no stat file, so it counts as not alive, like a zombie ('Z') or a
    // dead entry ('X').
    return st && st->state != 'Z' && st->state != 'X';
}

std::vector<int> live_children() {
    std::vector<int> found;
    const int self = ::getpid();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const int pid = std::stoi(name);
        const auto st = proc_stat(pid);
        if (st && st->ppid == self && st->state != 'Z' && st->state != 'X') found.push_back(pid);
    }
    return found;
}

void kill_process(int pid) { ::kill(pid, SIGKILL); }

std::string describe_process(int pid) {
    std::string cmd = read_proc_file("/proc/" + std::to_string(pid) + "/cmdline");
    // The arguments are separated by NUL bytes, so "sh\0-c\0x\0" reads "sh -c x " with a trailing
    // space.
    for (auto& c : cmd)
        if (c == '\0') c = ' ';
    return cmd;
}

bool make_unreadable(const std::filesystem::path& path) {
    if (::geteuid() == 0) return false;
    return ::chmod(path.c_str(), 0) == 0;
}

std::optional<unsigned> file_mode(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    // The mask keeps the permission, set-id and sticky bits and drops the file type: a regular
    // file's 0100644 gives 0644.
    return static_cast<unsigned>(st.st_mode & 07777);
}

StartedProgram::StartedProgram(const std::vector<std::string>& argv) {
    // posix_spawn takes non-const char pointers, so the arguments are copied into strings that can
    // hand them out; pointers[0] is used as a path, with no PATH search.
    std::vector<std::string> args = argv;
    std::vector<char*> pointers;
    for (auto& a : args) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, pointers[0], nullptr, nullptr, pointers.data(), environ) == 0) pid_ = pid;
}

bool StartedProgram::ended() {
    if (pid_ <= 0 || done_) return true;
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child runs; a result equal to the pid means it has
    // ended and has just been reaped.
    done_ = ::waitpid(pid_, &status, WNOHANG) == pid_;
    return done_;
}

void StartedProgram::kill() {
    if (pid_ <= 0 || done_) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    done_ = true;
}

void adopt_orphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); }

StdStreamsToFiles::StdStreamsToFiles(const std::filesystem::path& out, const std::filesystem::path& err) {
    const std::filesystem::path* paths[2] = {&out, &err};
    for (int i = 0; i < 2; ++i) {
        // Descriptor i + 1 is standard output for i = 0 and standard error for i = 1; the
        // duplicate keeps the original open so the destructor can put it back.
        saved_[i] = ::dup(i + 1);
        files_[i] = ::open(paths[i]->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(static_cast<int>(files_[i]), i + 1);
    }
}

StdStreamsToFiles::~StdStreamsToFiles() {
    for (int i = 0; i < 2; ++i) {
        ::dup2(static_cast<int>(saved_[i]), i + 1);
        ::close(static_cast<int>(saved_[i]));
        ::close(static_cast<int>(files_[i]));
    }
}

void make_directory_symlink(const std::filesystem::path& target, const std::filesystem::path& link) {
    std::filesystem::create_directory_symlink(target, link);
}

std::filesystem::path final_form(const std::filesystem::path& canonical) { return canonical; }

bool environment_holds_bytes() { return true; }

bool under_wine() { return false; }

const ErrorCodes& error_codes() {
    // The values follow the field order of ErrorCodes, so both folder-reading faults map to EISDIR
    // and both timeouts to ETIMEDOUT.
    static const ErrorCodes codes{EISDIR, EISDIR, ENOTDIR, ECANCELED, ETIMEDOUT, EPIPE, ETIMEDOUT};
    return codes;
}

std::vector<std::pair<int, std::string>> system_error_texts() {
    return {{ENOENT, "No such file or directory"}, {EISDIR, "Is a directory"}};
}

bool local_endpoints_are_named_pipes() { return false; }

CommandShell command_shell() { return CommandShell::Sh; }

std::string shell_lines(const std::string& text) { return text; }

const char* popen_read_mode() { return "r"; }

}  // namespace quor::test_os
