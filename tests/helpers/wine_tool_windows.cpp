// Windows stand-ins for the Linux programs the test suite needs under wine,
// which has no Windows build of them: git.exe, protoc.exe and bash.exe, one
// program built once per tool (QUOR_WINE_TOOL names it).
//
// Wine starts a Linux program that CreateProcessW names, but hands back no
// process handle, so its exit status cannot be waited for. A stand-in runs
// the machine's program through wine_tool.sh with the arguments in the
// environment, its Windows paths (also after "--option=") turned into Linux
// ones, in the caller's folder, with the stand-in's standard input kept in a
// file first where the tool reads it (QUOR_WINE_TOOL_STDIN); it waits for the
// status file the script leaves and passes the output on, for git with the
// Linux paths at the start of its lines turned back into Windows ones
// (QUOR_WINE_TOOL_PATHS). Only under wine: it needs wine's own path
// conversions from kernel32.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "helpers/wide_text_windows.hpp"

namespace {

using quor::testing::narrow;
using quor::testing::wide;

using ToUnix = char*(__cdecl*)(const wchar_t*);
using ToDos = wchar_t*(__cdecl*)(const char*);

ToUnix to_unix_fn;
ToDos to_dos_fn;

bool is_windows_absolute(const std::wstring& arg) {
    return (arg.size() >= 3 && iswalpha(arg[0]) && arg[1] == L':' && (arg[2] == L'\\' || arg[2] == L'/')) ||
           arg.starts_with(L"\\\\");
}

std::string unix_path(const std::wstring& path) {
    char* converted = to_unix_fn(path.c_str());
    if (converted == nullptr) return narrow(path);
    std::string out(converted);
    ::HeapFree(::GetProcessHeap(), 0, converted);
    return out;
}

std::string dos_path(const std::string& path) {
    wchar_t* converted = to_dos_fn(path.c_str());
    if (converted == nullptr) return path;
    std::wstring out(converted);
    ::HeapFree(::GetProcessHeap(), 0, converted);
    if (out.starts_with(L"\\\\?\\")) out.erase(0, 4);
    return narrow(out);
}

std::string slurp(const std::wstring& path) {
    std::string data;
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return data;
    char buffer[65536];
    DWORD n = 0;
    while (::ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0) data.append(buffer, n);
    ::CloseHandle(file);
    return data;
}

// Everything the stand-in's standard input holds, to its end.
std::string read_stdin() {
    std::string data;
    const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    if (in == nullptr || in == INVALID_HANDLE_VALUE) return data;
    char buffer[65536];
    DWORD n = 0;
    while (::ReadFile(in, buffer, sizeof buffer, &n, nullptr) && n > 0) data.append(buffer, n);
    return data;
}

bool write_file(const std::wstring& path, const std::string& data) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < data.size()) {
        DWORD n = 0;
        ok = ::WriteFile(file, data.data() + done, static_cast<DWORD>(data.size() - done), &n, nullptr) && n > 0;
        done += n;
    }
    ::CloseHandle(file);
    return ok;
}

// An argument with its Windows path in Linux form: the whole argument, or
// the value of an "--option=" argument.
std::wstring linux_argument(const std::wstring& arg) {
    if (is_windows_absolute(arg)) return wide(unix_path(arg));
    if (arg.starts_with(L"--")) {
        const auto eq = arg.find(L'=');
        if (eq != std::wstring::npos && is_windows_absolute(arg.substr(eq + 1)))
            return arg.substr(0, eq + 1) + wide(unix_path(arg.substr(eq + 1)));
    }
    return arg;
}

void write_all(DWORD which, const std::string& data) {
    HANDLE h = ::GetStdHandle(which);
    std::size_t done = 0;
    while (done < data.size()) {
        DWORD n = 0;
        if (!::WriteFile(h, data.data() + done, static_cast<DWORD>(data.size() - done), &n, nullptr) || n == 0) return;
        done += n;
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    to_unix_fn = reinterpret_cast<ToUnix>(::GetProcAddress(kernel, "wine_get_unix_file_name"));
    to_dos_fn = reinterpret_cast<ToDos>(::GetProcAddress(kernel, "wine_get_dos_file_name"));
    if (to_unix_fn == nullptr || to_dos_fn == nullptr) {
        std::fputs(QUOR_WINE_TOOL ".exe: this stand-in runs only under wine\n", stderr);
        return 127;
    }

    ::SetEnvironmentVariableW(L"QUOR_WINE_TOOL", wide(QUOR_WINE_TOOL).c_str());
    ::SetEnvironmentVariableW(L"QUOR_WINE_TOOL_ARGC", std::to_wstring(argc - 1).c_str());
    for (int i = 1; i < argc; ++i)
        ::SetEnvironmentVariableW((L"QUOR_WINE_TOOL_ARG_" + std::to_wstring(i)).c_str(), linux_argument(argv[i]).c_str());

    // A Linux program that wine starts keeps wine's own working folder: the
    // script changes to this one's first.
    wchar_t cwd[MAX_PATH + 1];
    const DWORD cwd_length = ::GetCurrentDirectoryW(MAX_PATH + 1, cwd);
    if (cwd_length == 0 || cwd_length > MAX_PATH) {
        std::fputs(QUOR_WINE_TOOL ".exe: cannot read the working folder\n", stderr);
        return 127;
    }
    ::SetEnvironmentVariableW(L"QUOR_WINE_TOOL_CWD", wide(unix_path(std::wstring(cwd, cwd_length))).c_str());

    // Git looks for a repository no higher than the wine prefix's drive C:
    // (which the machine's git would otherwise see inside this checkout).
    std::string ceiling = unix_path(L"C:\\");
    while (ceiling.size() > 1 && ceiling.back() == '/') ceiling.pop_back();
    ::SetEnvironmentVariableW(L"GIT_CEILING_DIRECTORIES", wide(ceiling).c_str());

    wchar_t temp[MAX_PATH + 1];
    ::GetTempPathW(MAX_PATH + 1, temp);
    static LONG counter = 0;
    const std::wstring status = std::wstring(temp) + L"quor-wine-" + wide(QUOR_WINE_TOOL) + L"-" + std::to_wstring(::GetCurrentProcessId()) +
                                L"-" + std::to_wstring(::GetTickCount64()) + L"-" +
                                std::to_wstring(::InterlockedIncrement(&counter));
    ::SetEnvironmentVariableW(L"QUOR_WINE_TOOL_STATUS", wide(unix_path(status)).c_str());
    if (QUOR_WINE_TOOL_STDIN) {
        if (!write_file(status + L".in", read_stdin())) {
            std::fputs(QUOR_WINE_TOOL ".exe: cannot keep the standard input\n", stderr);
            return 127;
        }
        ::SetEnvironmentVariableW(L"QUOR_WINE_TOOL_STDIN", wide(unix_path(status + L".in")).c_str());
    }

    std::wstring line = L"sh " + wide(QUOR_WINE_TOOL_SCRIPT);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(L"Z:\\bin\\sh", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &info)) {
        std::fprintf(stderr, QUOR_WINE_TOOL ".exe: cannot start /bin/sh: error %lu\n", ::GetLastError());
        return 127;
    }
    if (info.hProcess) ::CloseHandle(info.hProcess);
    if (info.hThread) ::CloseHandle(info.hThread);

    // The Linux process has no handle: its status file says it has ended.
    const ULONGLONG deadline = ::GetTickCount64() + 120000;
    while (::GetFileAttributesW(status.c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (::GetTickCount64() > deadline) {
            std::fputs(QUOR_WINE_TOOL ".exe: " QUOR_WINE_TOOL " did not end within 120 s\n", stderr);
            return 127;
        }
        ::Sleep(2);
    }
    const int code = std::atoi(slurp(status).c_str());
    const std::string out = slurp(status + L".out");
    const std::string err = slurp(status + L".err");
    ::DeleteFileW(status.c_str());
    ::DeleteFileW((status + L".out").c_str());
    ::DeleteFileW((status + L".err").c_str());
    ::DeleteFileW((status + L".in").c_str());
    if (!QUOR_WINE_TOOL_PATHS) {
        write_all(STD_OUTPUT_HANDLE, out);
        write_all(STD_ERROR_HANDLE, err);
        return code;
    }

    // Lines that are Linux absolute paths name Windows files to the caller.
    std::string translated;
    std::size_t pos = 0;
    while (pos < out.size()) {
        std::size_t end = out.find('\n', pos);
        const bool ended = end != std::string::npos;
        if (!ended) end = out.size();
        std::string text = out.substr(pos, end - pos);
        if (text.starts_with("/")) text = dos_path(text);
        translated += text;
        if (ended) translated.push_back('\n');
        pos = end + 1;
    }
    write_all(STD_OUTPUT_HANDLE, translated);
    write_all(STD_ERROR_HANDLE, err);
    return code;
}
