// A small child program for the process-supervisor tests on Windows. Each
// argument is one step, run in order:
//   out:TEXT / err:TEXT        write TEXT and a line feed to stdout / stderr
//   rawout:HEX / rawerr:HEX    write the bytes given in hex, in one write
//   flood:N                    write N lines of 100 bytes to stdout
//   sleep:MS                   sleep
//   exit:N                     exit with status N at once
//   pidfile:PATH               write the own pid to PATH
//   wait-file:PATH             wait (at most 10 minutes) until PATH exists
//   lock:PATH                  take an exclusive LockFileEx lock over the
//                              largest range of PATH (made when missing),
//                              waiting while another holds it; held until
//                              the program ends
//   cat                        copy stdin to stdout until end of input
//   close-stdin                close standard input
//   print-env:NAME             print the value, or <unset>
//   print-cwd                  print the working directory
//   print-handle:HEX           print "open" when the handle value HEX names
//                              an open handle in this process, else "closed"
//   print-job                  print "in-job" or "no-job"
//   grandchild:PIDFILE         start a grandchild (streams on NUL)
//   holding-grandchild:PIDFILE start a grandchild that keeps the streams
//   breakaway-grandchild:PIDFILE  start a grandchild that breaks away from
//                              the job (streams on NUL)
//   waiting-grandchild:PIDFILE:GOFILE  a grandchild that exits once GOFILE
//                              exists
// A grandchild writes its pid to PIDFILE and then sleeps (10 minutes at
// most: the tests end it long before).
// Without exit:N the program exits with status 0 after the last step.
// While it sleeps or waits for a file, a program that has written its pid
// file P answers a ping: once P.ping exists it removes it and makes P.pong
// (tests ask so whether it still runs).

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "helpers/hex.hpp"
#include "helpers/wide_text_windows.hpp"

namespace {

using quor::testing::from_hex;
using quor::testing::narrow;
using quor::testing::wide;

void write_all(DWORD which, const std::string& bytes) {
    const HANDLE h = ::GetStdHandle(which);
    const char* p = bytes.data();
    DWORD left = static_cast<DWORD>(bytes.size());
    while (left > 0) {
        DWORD n = 0;
        if (!::WriteFile(h, p, left, &n, nullptr) || n == 0) return;
        p += n;
        left -= n;
    }
}

// The pid file this process wrote last: the name its pings come by.
std::string own_pid_file;

void write_pid_file(const std::string& path) {
    const std::wstring tmp = wide(path + ".tmp");
    FILE* f = ::_wfopen(tmp.c_str(), L"w");
    if (!f) return;
    std::fprintf(f, "%lu\n", ::GetCurrentProcessId());
    std::fclose(f);
    ::MoveFileExW(tmp.c_str(), wide(path).c_str(), MOVEFILE_REPLACE_EXISTING);
    own_pid_file = path;
}

bool exists(const std::string& path) { return ::GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

// The longest a sleep or a wait for a file lasts.
constexpr auto kLongestWait = std::chrono::minutes(10);

// 10 ms of waiting, with a ping answered.
void idle() {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (own_pid_file.empty()) return;
    const std::string ping = own_pid_file + ".ping";
    if (!exists(ping)) return;
    ::DeleteFileW(wide(ping).c_str());
    if (FILE* f = ::_wfopen(wide(own_pid_file + ".pong").c_str(), L"w")) std::fclose(f);
}

void sleep_ms(long ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) idle();
}

void wait_file(const std::string& path) {
    const auto end = std::chrono::steady_clock::now() + kLongestWait;
    while (!exists(path) && std::chrono::steady_clock::now() < end) idle();
}

void start_grandchild(const std::string& kind, const std::string& arg) {
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::string step;
    if (kind == "waiting-grandchild") {
        const auto colon = arg.find(':');
        step = "\"pidfile:" + arg.substr(0, colon) + "\" \"wait-file:" + arg.substr(colon + 1) + "\"";
    } else {
        step = "\"pidfile:" + arg + "\" sleep:" + std::to_string(std::chrono::milliseconds(kLongestWait).count());
    }
    std::wstring line = L"\"" + std::wstring(self) + L"\" " + wide(step);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    DWORD flags = 0;
    BOOL inherit = FALSE;
    if (kind == "holding-grandchild") {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
        for (HANDLE h : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
            ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        inherit = TRUE;
    } else {
        flags |= DETACHED_PROCESS;
    }
    if (kind == "breakaway-grandchild") flags |= CREATE_BREAKAWAY_FROM_JOB;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(self, line.data(), nullptr, nullptr, inherit, flags, nullptr, nullptr, &startup, &info)) {
        write_all(STD_ERROR_HANDLE, "test_child: cannot start a grandchild: " + std::to_string(::GetLastError()) + "\n");
        return;
    }
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string step = narrow(argv[i]);
        const auto colon = step.find(':');
        const std::string op = step.substr(0, colon);
        const std::string arg = colon == std::string::npos ? std::string() : step.substr(colon + 1);
        if (op == "out") {
            write_all(STD_OUTPUT_HANDLE, arg + "\n");
        } else if (op == "err") {
            write_all(STD_ERROR_HANDLE, arg + "\n");
        } else if (op == "rawout") {
            write_all(STD_OUTPUT_HANDLE, from_hex(arg));
        } else if (op == "rawerr") {
            write_all(STD_ERROR_HANDLE, from_hex(arg));
        } else if (op == "flood") {
            const std::string line(99, 'x');
            std::string block;
            for (int k = 0; k < 100; ++k) block += line + "\n";
            const long lines = std::stol(arg);
            for (long k = 0; k < lines; k += 100) write_all(STD_OUTPUT_HANDLE, block);
        } else if (op == "sleep") {
            sleep_ms(std::stol(arg));
        } else if (op == "exit") {
            return std::atoi(arg.c_str());
        } else if (op == "pidfile") {
            write_pid_file(arg);
        } else if (op == "wait-file") {
            wait_file(arg);
        } else if (op == "lock") {
            const HANDLE file = ::CreateFileW(wide(arg).c_str(), GENERIC_READ | GENERIC_WRITE,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            OVERLAPPED range{};
            if (file == INVALID_HANDLE_VALUE ||
                !::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &range))
                return 3;
        } else if (op == "cat") {
            char buf[4096];
            DWORD n = 0;
            while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &n, nullptr) && n > 0)
                write_all(STD_OUTPUT_HANDLE, std::string(buf, n));
        } else if (op == "close-stdin") {
            ::CloseHandle(::GetStdHandle(STD_INPUT_HANDLE));
            ::SetStdHandle(STD_INPUT_HANDLE, nullptr);
        } else if (op == "print-env") {
            wchar_t buf[32768];
            const DWORD n = ::GetEnvironmentVariableW(wide(arg).c_str(), buf, 32768);
            const bool set = n > 0 || ::GetLastError() != ERROR_ENVVAR_NOT_FOUND;
            write_all(STD_OUTPUT_HANDLE, (set ? narrow(std::wstring(buf, n)) : std::string("<unset>")) + "\n");
        } else if (op == "print-cwd") {
            wchar_t buf[MAX_PATH * 4];
            const DWORD n = ::GetCurrentDirectoryW(MAX_PATH * 4, buf);
            write_all(STD_OUTPUT_HANDLE, narrow(std::wstring(buf, n)) + "\n");
        } else if (op == "print-handle") {
            const HANDLE h = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::stoull(arg, nullptr, 16)));
            DWORD flags = 0;
            write_all(STD_OUTPUT_HANDLE, std::string(::GetHandleInformation(h, &flags) ? "open" : "closed") + "\n");
        } else if (op == "print-job") {
            BOOL in_job = FALSE;
            ::IsProcessInJob(::GetCurrentProcess(), nullptr, &in_job);
            write_all(STD_OUTPUT_HANDLE, std::string(in_job ? "in-job" : "no-job") + "\n");
        } else if (op.ends_with("grandchild")) {
            start_grandchild(op, arg);
        } else {
            write_all(STD_ERROR_HANDLE, "test_child: unknown step " + step + "\n");
            return 100;
        }
    }
    return 0;
}
