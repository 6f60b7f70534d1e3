#pragma once
// The few operating-system services the tests need besides the platform
// layer, with one implementation per system (test_os_posix.cpp,
// test_os_windows.cpp).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quor::test_os {

// Sets the variable (an empty value stays set and empty), or removes it.
void set_env(const std::string& name, const std::optional<std::string>& value);

// The variable's value as the program reads it (see base/env.hpp).
std::optional<std::string> get_env(const std::string& name);

// A new, empty folder under the system's temporary folder, its name
// starting with `prefix`.
std::filesystem::path make_temp_dir(const std::string& prefix);

int current_pid();

// Takes away the owner's right to read the file; false where that cannot
// be done (as root on POSIX, who reads it anyway; on Windows, without
// writing an access-control list).
bool make_unreadable(const std::filesystem::path& path);

// The file's permission bits (POSIX); none on Windows, which has none.
std::optional<unsigned> file_mode(const std::filesystem::path& path);

// True while the process exists and has not ended (a POSIX zombie has
// ended).
bool process_alive(int pid);

// Live processes whose parent is this program.
std::vector<int> live_children();

// Ends the process at once; a short description of it, for messages.
void kill_process(int pid);
std::string describe_process(int pid);

// A program a test starts (a helper such as the fake daemon), with the
// test's environment (on Windows without standard streams: the helpers
// write to files); ended at once and waited for when dropped, so that no
// test leaves it running.
class StartedProgram {
   public:
    // Starts `argv[0]` (a path) with the other arguments; `started()` tells
    // whether it could.
    explicit StartedProgram(const std::vector<std::string>& argv);
    ~StartedProgram() { kill(); }
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;

    bool started() const { return pid_ > 0; }
    int pid() const { return pid_; }
    // True once it has ended (and then it is reaped).
    bool ended();
    // Ends it at once and waits for its end.
    void kill();

   private:
    int pid_ = -1;
    std::intptr_t handle_ = 0;  // the process handle on Windows
    bool done_ = false;
};

// Makes processes that lose their parent below this program its children
// (a child subreaper on Linux; nothing to do on Windows, where the parent
// id stays as it was).
void adopt_orphans();

// Makes `link` a symbolic link to the folder `target` (CreateSymbolicLinkW
// on Windows, where the C++ library of mingw-w64 cannot); throws when it
// cannot.
void make_directory_symlink(const std::filesystem::path& target, const std::filesystem::path& link);

// The system's error numbers for a few faults the tests cause.
struct ErrorCodes {
    int open_folder_as_file;    // opening a folder to read it as a file
    int read_from_folder;       // reading from a folder opened as standard input
    int make_folder_over_file;  // making a folder where a file is
    int pipe_read_cancelled;    // a pipe read another thread cancelled
    int pipe_write_timed_out;   // a pipe write whose reader took nothing in time
    int pipe_reader_closed;     // a pipe write after the reading end was closed
    int socket_timed_out;       // a socket wait that ran into its deadline
};
const ErrorCodes& error_codes();

// Two error numbers and the system's English text for each.
std::vector<std::pair<int, std::string>> system_error_texts();

// The path the system gives for a file once links are followed
// (platform::final_path), written out for a canonical path: that path on
// POSIX, its extended-length form "\\?\C:\..." on Windows.
std::filesystem::path final_form(const std::filesystem::path& canonical);

// True when an environment value can hold bytes that are not UTF-8 (POSIX);
// Windows keeps the environment as UTF-16 text.
bool environment_holds_bytes();

// True when the program runs under wine (never on POSIX).
bool under_wine();

// True where local endpoints (the broker's pipe and those it names) are
// named pipes in the machine's pipe namespace (Windows), not sockets in a
// runtime folder.
bool local_endpoints_are_named_pipes();

// The shell that runs a command text (a project hook's command): sh on
// POSIX, cmd on Windows. Tests give such texts in both dialects.
enum class CommandShell { Sh, Cmd };
CommandShell command_shell();

// A command text in each dialect; `here()` is the one this system's shell
// runs. A text that has no counterpart on a system is absent there.
struct ShellText {
    std::optional<std::string> sh;
    std::optional<std::string> cmd;
    const std::optional<std::string>& here() const { return command_shell() == CommandShell::Cmd ? cmd : sh; }
};

// The mode for popen() that reads a command's output byte for byte ("r" on
// POSIX; "rb" on Windows, where "r" turns line ends and stops at ^Z).
const char* popen_read_mode();

// Text as the command shell's own line output has it: every line feed
// preceded by a carriage return under cmd.
std::string shell_lines(const std::string& text);

// Sends the program's standard output and standard error to two files
// until the object is dropped.
class StdStreamsToFiles {
   public:
    StdStreamsToFiles(const std::filesystem::path& out, const std::filesystem::path& err);
    ~StdStreamsToFiles();
    StdStreamsToFiles(const StdStreamsToFiles&) = delete;
    StdStreamsToFiles& operator=(const StdStreamsToFiles&) = delete;

   private:
    std::intptr_t saved_[2];
    std::intptr_t files_[2];
};

}  // namespace quor::test_os
