// Starting the hook on Windows: CreateProcessW with anonymous pipes, the
// hook's standard streams read on threads of their own.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/text.hpp"
#include "e2e/harness.hpp"
#include "helpers/sanitizer_env.hpp"
#include "helpers/test_os.hpp"
#include "platform/user_profile.hpp"
#include "platform/windows_command_line.hpp"

namespace quor::e2e {

namespace fs = std::filesystem;

namespace {

std::wstring wide(const std::string& text) {
    const std::u16string u16 = utf8_to_utf16_lossy(text);
    return std::wstring(u16.begin(), u16.end());
}

// The variables a Windows program needs to start at all, kept from the
// test's own environment.
constexpr const char* kSystemVariables[] = {"SystemRoot", "SystemDrive", "windir", "TEMP", "TMP", "ComSpec",
                                            "PATHEXT"};

// The folder of the git that the test's own search path finds, if any:
// the hook's search path holds it besides the system folders, as a
// machine with git for Windows has it.
std::optional<std::string> git_folder() {
    wchar_t found[MAX_PATH + 1];
    const DWORD n = ::SearchPathW(nullptr, L"git.exe", nullptr, MAX_PATH + 1, found, nullptr);
    if (n == 0 || n > MAX_PATH) return std::nullopt;
    return fs::path(std::wstring(found, n)).parent_path().string();
}

platform::EnvPairs build_environment(const HookRun& run, const fs::path& home) {
    std::map<std::string, std::string> env = test::sanitizer_environment();
    for (const char* name : kSystemVariables)
        if (auto value = test_os::get_env(name)) env[name] = *value;
    const std::string system_root = test_os::get_env("SystemRoot").value_or("C:\\windows");
    env["PATH"] = system_root + "\\system32;" + system_root;
    static const auto git = git_folder();
    if (git) env["PATH"] += ";" + *git;
    env["HOME"] = home.string();
    for (const auto& name : run.unset) env.erase(name);
    for (const auto& [name, value] : run.env) env[name] = value;
    return platform::EnvPairs(env.begin(), env.end());
}

// Held from making a child's inheritable handles until they are closed
// again: a test that starts two hook runs at once must not have one run
// inherit the other's pipe ends (its reader would wait for that run's end).
std::mutex inheritable_handles;

struct Pipe {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
};

Pipe make_pipe(bool child_reads) {
    Pipe p;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
    if (!::CreatePipe(&p.read, &p.write, &sa, 1 << 16)) throw std::runtime_error("CreatePipe failed");
    ::SetHandleInformation(child_reads ? p.read : p.write, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    return p;
}

void close(HANDLE& h) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    h = nullptr;
}

void write_all(HANDLE h, const char* data, std::size_t size) {
    while (size > 0) {
        DWORD n = 0;
        if (!::WriteFile(h, data, static_cast<DWORD>(size), &n, nullptr)) return;  // the hook stopped reading
        data += n;
        size -= n;
    }
}

// What of a payload is written before the hook starts: a size any pipe
// buffer takes without a reader (the pipes ask for 64 KiB).
constexpr std::size_t kWrittenBeforeTheStart = 4096;

// The longest a hook run may take before the harness ends it: a backstop
// for a hook that hangs, far past any run's own waits.
constexpr DWORD kRunBackstopMs = 10 * 60 * 1000;

std::thread read_into(HANDLE h, std::string& sink) {
    return std::thread([h, &sink] {
        char buffer[65536];
        DWORD n = 0;
        while (::ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) sink.append(buffer, n);
    });
}

struct Started {
    PROCESS_INFORMATION info{};
};

// Starts `program` with the three handles (any of them null) and the
// environment (the test's own when none).
Started start(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
              const std::optional<platform::EnvPairs>& env, HANDLE in, HANDLE out, HANDLE err) {
    platform::ProcessRequest request;
    request.program = program;
    for (const auto& a : args) request.args.push_back(platform::CommandArg{a});
    std::wstring line = wide(platform::build_windows_command_line(request));
    std::u16string block;
    if (env) {
        auto built = platform::build_windows_environment_block(*env);
        if (!built) throw std::runtime_error("bad environment: " + built.error());
        block = std::move(*built);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    Started s;
    // A bare name (the fixtures' git) is looked for as SearchPathW finds
    // it: CreateProcessW takes an application name as a path.
    std::wstring app = wide(program);
    if (!fs::path(app).has_parent_path()) {
        wchar_t found[MAX_PATH + 1];
        const std::wstring name = fs::path(app).has_extension() ? app : app + L".exe";
        const DWORD n = ::SearchPathW(nullptr, name.c_str(), nullptr, MAX_PATH + 1, found, nullptr);
        if (n == 0 || n > MAX_PATH) throw std::runtime_error("not on the search path: " + program);
        app.assign(found, n);
    }
    if (!::CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                          env ? static_cast<void*>(block.data()) : nullptr, cwd.c_str(), &startup, &s.info))
        throw std::runtime_error("CreateProcessW failed: " + std::to_string(::GetLastError()) + " for " + program);
    ::CloseHandle(s.info.hThread);
    return s;
}

}  // namespace

HookResult HookHome::run(const HookRun& run) const {
    const bool piped_stdin = run.stdin_mode == StdinMode::WriteAndClose || run.stdin_mode == StdinMode::KeepOpen ||
                             run.stdin_mode == StdinMode::Trickle;
    std::unique_lock handles_made(inheritable_handles);
    Pipe in{}, out = make_pipe(false), err = make_pipe(false);
    HANDLE child_in = nullptr;
    if (piped_stdin) {
        in = make_pipe(true);
        child_in = in.read;
    } else if (run.stdin_mode == StdinMode::Directory) {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        child_in = ::CreateFileW(path().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    }

    // A small payload is in the pipe, and its end too, before the hook
    // starts: the hook's read meets no gap a busy machine could make between
    // the harness's writes.
    std::size_t prewritten = 0;
    if (run.stdin_mode == StdinMode::WriteAndClose || run.stdin_mode == StdinMode::KeepOpen) {
        prewritten = std::min(run.stdin_data.size(), kWrittenBeforeTheStart);
        write_all(in.write, run.stdin_data.data(), prewritten);
        if (run.stdin_mode == StdinMode::WriteAndClose && prewritten == run.stdin_data.size()) close(in.write);
    }

    const Started started = start(QUOR_HOOK_BINARY, run.args, run.cwd.value_or(path()), build_environment(run, path()),
                                  child_in, out.write, err.write);
    close(child_in);
    in.read = nullptr;
    close(out.write);
    close(err.write);
    handles_made.unlock();

    // The rest of the payload, a trickle, or nothing; the writing end is
    // closed here after a written payload, else once the hook has ended.
    std::atomic<bool> finished{false};
    std::thread writer;
    if (in.write != nullptr) {
        writer = std::thread([&, h = in.write] {
            if (run.stdin_mode == StdinMode::Trickle) {
                std::size_t pos = 0;
                while (!finished) {
                    if (pos < run.stdin_data.size()) {
                        const auto n = std::min(run.trickle_chunk, run.stdin_data.size() - pos);
                        write_all(h, run.stdin_data.data() + pos, n);
                        pos += n;
                    } else {
                        write_all(h, " ", 1);
                    }
                    std::this_thread::sleep_for(run.trickle_interval);
                }
                return;
            }
            write_all(h, run.stdin_data.data() + prewritten, run.stdin_data.size() - prewritten);
            if (run.stdin_mode == StdinMode::WriteAndClose) ::CloseHandle(h);
        });
    }

    HookResult result;
    std::thread out_reader = read_into(out.read, result.out);
    std::thread err_reader = read_into(err.read, result.err);
    if (::WaitForSingleObject(started.info.hProcess, kRunBackstopMs) == WAIT_TIMEOUT)
        ::TerminateProcess(started.info.hProcess, 137);
    ::WaitForSingleObject(started.info.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(started.info.hProcess, &code);
    ::CloseHandle(started.info.hProcess);
    finished = true;
    if (writer.joinable()) writer.join();
    if (in.write != nullptr && run.stdin_mode != StdinMode::WriteAndClose) close(in.write);
    out_reader.join();
    err_reader.join();
    close(out.read);
    close(err.read);
    result.status = static_cast<int>(code);
    result.log = log_messages();
    return result;
}

std::optional<fs::path> own_profile_dir() {
    // scripts/wine-run.sh names the user it made in QUOR_TEST_OWN_PROFILE;
    // any other profile folder (a developer's own) is never a test home.
    const auto user = test_os::get_env("QUOR_TEST_OWN_PROFILE");
    if (!user || user->empty()) return std::nullopt;
    auto profile = platform::user_profile_dir();
    if (!profile || profile->filename().string() != *user || !fs::is_directory(*profile)) return std::nullopt;
    return profile;
}

int run_program(const std::vector<std::string>& args, const fs::path& cwd) {
    std::unique_lock handles_made(inheritable_handles);
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE nul = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                               OPEN_EXISTING, 0, nullptr);
    std::vector<std::string> rest(args.begin() + 1, args.end());
    Started started;
    try {
        started = start(args.front(), rest, cwd, std::nullopt, nul, nul, nul);
    } catch (const std::exception&) {
        ::CloseHandle(nul);
        return -1;
    }
    ::CloseHandle(nul);
    handles_made.unlock();
    ::WaitForSingleObject(started.info.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(started.info.hProcess, &code);
    ::CloseHandle(started.info.hProcess);
    return static_cast<int>(code);
}

}  // namespace quor::e2e
