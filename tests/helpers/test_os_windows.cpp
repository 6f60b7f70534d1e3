/*
 * The Windows side of the tests' system services, built on Win32 calls: the environment through
 * SetEnvironmentVariableW with the C library's copy kept alongside, processes through process
 * handles and toolhelp snapshots, and started programs through CreateProcessW. StartedProgram owns
 * a process handle that kill closes once. StdStreamsToFiles swaps the standard handles for as long
 * as the object lives.
 */
#include <windows.h>
#include <tlhelp32.h>

#include <cstdlib>
#include <random>
#include <stdexcept>

#include "base/env.hpp"
#include "base/path_text.hpp"
#include "base/text.hpp"
#include "helpers/test_os.hpp"

namespace quor::test_os {

namespace {

// UTF-8 text as UTF-16; WTF-8 (an unpaired surrogate) is kept, so tests
// can give the program text that is not Unicode.
std::wstring wide(const std::string& text) { return path_from_bytes(text).native(); }

}  // namespace

void set_env(const std::string& name, const std::optional<std::string>& value) {
    // The process environment is what the program reads; the C library's
    // copy follows for code that asks it (it cannot hold an empty value).
    const std::wstring wname = wide(name);
    // Removal passes a null value to the process environment and an empty one to _wputenv_s, which
    // deletes the C library's entry.
    if (value) {
        ::SetEnvironmentVariableW(wname.c_str(), wide(*value).c_str());
        if (!value->empty()) ::_wputenv_s(wname.c_str(), wide(*value).c_str());
    } else {
        ::SetEnvironmentVariableW(wname.c_str(), nullptr);
        ::_wputenv_s(wname.c_str(), L"");
    }
}

std::optional<std::string> get_env(const std::string& name) { return env_raw(name.c_str()); }

std::filesystem::path make_temp_dir(const std::string& prefix) {
    std::random_device random;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        // A name is the prefix, the process id and a random number, for example "quor-4242-17";
        // create_directory returns false when the folder already exists, so a clash just tries
        // another number, up to 100 times.
        const auto path = base / (prefix + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(random()));
        std::error_code ec;
        if (std::filesystem::create_directory(path, ec)) return std::filesystem::canonical(path);
    }
    throw std::runtime_error("cannot create a temporary folder");
}

int current_pid() { return static_cast<int>(::GetCurrentProcessId()); }

bool process_alive(int pid) {
    // OpenProcess fails for an unknown id or one this process may not open, and that counts as not
    // alive; otherwise a zero-timeout wait tells running (WAIT_TIMEOUT) from ended.
    const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return false;
    const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return running;
}

namespace {

template <typename Visit>
void each_process(Visit visit) {
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return;
    PROCESSENTRY32W entry{};
    // The size field must be set before Process32FirstW, which checks it against the structure it
    // fills.
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) visit(entry);
    ::CloseHandle(snapshot);
}

}  // namespace

std::vector<int> live_children() {
    std::vector<int> found;
    const DWORD self = ::GetCurrentProcessId();
    each_process([&](const PROCESSENTRY32W& entry) {
        // The parent id comes from the snapshot; process_alive then leaves out a child that has
        // ended since.
        if (entry.th32ParentProcessID == self && process_alive(static_cast<int>(entry.th32ProcessID)))
            found.push_back(static_cast<int>(entry.th32ProcessID));
    });
    return found;
}

void kill_process(int pid) {
    const HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return;
    ::TerminateProcess(process, 1);
    ::CloseHandle(process);
}

std::string describe_process(int pid) {
    std::string name;
    each_process([&](const PROCESSENTRY32W& entry) {
        if (entry.th32ProcessID != static_cast<DWORD>(pid)) return;
        // szExeFile holds the executable's file name, not its command line; an id absent from the
        // snapshot leaves the name empty.
        const std::wstring exe(entry.szExeFile);
        name = utf16_to_wtf8(std::u16string_view(reinterpret_cast<const char16_t*>(exe.data()), exe.size()));
    });
    return name;
}

bool make_unreadable(const std::filesystem::path&) { return false; }

std::optional<unsigned> file_mode(const std::filesystem::path&) { return std::nullopt; }

void adopt_orphans() {}

namespace {

// One argument as the C runtime splits a command line: quoted when it holds
// white space or a quote, each backslash run before a quote doubled.
std::wstring quoted_argument(const std::wstring& arg) {
    // A non-empty argument with no space, tab or quote passes as it stands; an empty one becomes
    // "" so that it still counts as an argument.
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, plus one that escapes the quote, so a"b becomes
        // "a\"b"; backslashes before any other character stay as they are, so C:\x y becomes "C:\x
        // y".
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

}  // namespace

StartedProgram::StartedProgram(const std::vector<std::string>& argv) {
    std::wstring line;
    for (const auto& arg : argv) line += (line.empty() ? L"" : L" ") + quoted_argument(wide(arg));
    // No handle is inherited (a test may be starting a hook with inheritable
    // pipe ends on another thread meanwhile), and without a console the
    // program has no standard streams: the helpers write to files.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // The application path is given apart from the command line, so no search takes place;
    // argv.at(0) throws for an empty argv, and CreateProcessW may write into the line, hence the
    // mutable buffer.
    if (::CreateProcessW(wide(argv.at(0)).c_str(), line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                         nullptr, &startup, &info)) {
        ::CloseHandle(info.hThread);
        handle_ = reinterpret_cast<std::intptr_t>(info.hProcess);
        pid_ = static_cast<int>(info.dwProcessId);
    }
}

bool StartedProgram::ended() {
    if (pid_ <= 0 || done_) return true;
    done_ = ::WaitForSingleObject(reinterpret_cast<HANDLE>(handle_), 0) == WAIT_OBJECT_0;
    return done_;
}

void StartedProgram::kill() {
    // Unlike ended, this goes on for a finished program so that its handle is closed; handle_ is
    // zeroed afterwards, so a later call (the destructor after an explicit kill) closes nothing
    // twice.
    if (pid_ <= 0) return;
    const HANDLE process = reinterpret_cast<HANDLE>(handle_);
    if (!done_) {
        ::TerminateProcess(process, 1);
        ::WaitForSingleObject(process, INFINITE);
        done_ = true;
    }
    if (handle_ != 0) ::CloseHandle(process);
    handle_ = 0;
}

StdStreamsToFiles::StdStreamsToFiles(const std::filesystem::path& out, const std::filesystem::path& err) {
    const std::filesystem::path* paths[2] = {&out, &err};
    const DWORD which[2] = {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int i = 0; i < 2; ++i) {
        saved_[i] = reinterpret_cast<std::intptr_t>(::GetStdHandle(which[i]));
        // CREATE_ALWAYS truncates an existing file, and the sharing flags let a test read the file
        // while it is still open for writing.
        const HANDLE file = ::CreateFileW(paths[i]->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        files_[i] = reinterpret_cast<std::intptr_t>(file);
        ::SetStdHandle(which[i], file);
    }
}

StdStreamsToFiles::~StdStreamsToFiles() {
    const DWORD which[2] = {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int i = 0; i < 2; ++i) {
        ::SetStdHandle(which[i], reinterpret_cast<HANDLE>(saved_[i]));
        ::CloseHandle(reinterpret_cast<HANDLE>(files_[i]));
    }
}

void make_directory_symlink(const std::filesystem::path& target, const std::filesystem::path& link) {
    if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(),
                               SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        throw std::runtime_error("CreateSymbolicLinkW failed: error " + std::to_string(::GetLastError()));
}

std::filesystem::path final_form(const std::filesystem::path& canonical) {
    return L"\\\\?\\" + canonical.native();
}

bool environment_holds_bytes() { return false; }

bool under_wine() {
    // The check looks up wine_get_version among ntdll's exports, and the answer is worked out once
    // and kept.
    static const bool wine =
        ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return wine;
}

const ErrorCodes& error_codes() {
    static const ErrorCodes codes{ERROR_ACCESS_DENIED, ERROR_INVALID_FUNCTION, ERROR_ALREADY_EXISTS,
                                  ERROR_OPERATION_ABORTED, ERROR_TIMEOUT,      ERROR_NO_DATA,
                                  WSAETIMEDOUT};
    return codes;
}

std::vector<std::pair<int, std::string>> system_error_texts() {
    return {{ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
            {ERROR_ACCESS_DENIED, "Access is denied."}};
}

bool local_endpoints_are_named_pipes() { return true; }

CommandShell command_shell() { return CommandShell::Cmd; }

std::string shell_lines(const std::string& text) {
    std::string out;
    for (const char c : text) {
        // Each line feed gains a carriage return before it, so "a\nb\n" becomes "a\r\nb\r\n"; a
        // line feed that already follows a carriage return gains a second one.
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

const char* popen_read_mode() { return "rb"; }

}  // namespace quor::test_os
