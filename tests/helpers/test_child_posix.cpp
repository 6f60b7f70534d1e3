// A small child program for the process-supervisor tests. Each argument is
// one step, run in order:
//   out:TEXT / err:TEXT        write TEXT and a line feed to stdout / stderr
//   rawout:HEX / rawerr:HEX    write the bytes given in hex, in one write
//   flood:N                    write N lines of 100 bytes to stdout
//   sleep:MS                   sleep
//   exit:N                     exit with status N at once
//   signal:N                   end by signal N
//   pidfile:PATH               write the own pid to PATH
//   wait-file:PATH             wait (at most 10 minutes) until PATH exists
//   lock:PATH                  take an exclusive flock on PATH (made when
//                              missing), waiting while another holds it;
//                              held until the program ends
//   cat                        copy stdin to stdout until end of input
//   close-stdin                close standard input
//   print-env:NAME             print the value, or <unset>
//   print-cwd                  print the working directory
//   print-fds                  print the open descriptor numbers
//   print-sigpipe              print "default" or "ignored"
//   grandchild:PIDFILE         start a grandchild (streams on /dev/null)
//   holding-grandchild:PIDFILE start a grandchild that keeps the streams
//   setsid-grandchild:PIDFILE  start a grandchild in a session of its own
//   daemon-grandchild:PIDFILE  start a daemon (fork, setsid, fork) whose
//                              middle process exits at once
//   waiting-grandchild:PIDFILE:GOFILE  a grandchild that exits once GOFILE
//                              exists
// A grandchild writes its pid to PIDFILE and then sleeps (10 minutes at
// most: the tests end it long before).
// Without exit:N the program exits with status 0 after the last step.
// While it sleeps or waits for a file, a program that has written its pid
// file P answers a ping: once P.ping exists it removes it and makes P.pong
// (tests ask so whether it still runs).

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "helpers/hex.hpp"

namespace {

using quor::testing::from_hex;

void write_all(int fd, const std::string& bytes) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n <= 0) return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

// The pid file this process wrote last: the name its pings come by.
std::string own_pid_file;

void write_pid_file(const std::string& path) {
    const std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f) return;
    std::fprintf(f, "%d\n", static_cast<int>(::getpid()));
    std::fclose(f);
    std::rename(tmp.c_str(), path.c_str());
    own_pid_file = path;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The longest a sleep or a wait for a file lasts.
constexpr auto kLongestWait = std::chrono::minutes(10);

// 10 ms of waiting, with a ping answered.
void idle() {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (own_pid_file.empty()) return;
    const std::string ping = own_pid_file + ".ping";
    if (!exists(ping)) return;
    ::unlink(ping.c_str());
    if (FILE* f = std::fopen((own_pid_file + ".pong").c_str(), "w")) std::fclose(f);
}

void sleep_ms(long ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) idle();
}

void wait_file(const std::string& path) {
    const auto end = std::chrono::steady_clock::now() + kLongestWait;
    while (!exists(path) && std::chrono::steady_clock::now() < end) idle();
}

void to_dev_null() {
    const int fd = ::open("/dev/null", O_RDWR);
    if (fd < 0) return;
    ::dup2(fd, 0);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    if (fd > 2) ::close(fd);
}

[[noreturn]] void linger(const std::string& pid_file) {
    write_pid_file(pid_file);
    sleep_ms(std::chrono::milliseconds(kLongestWait).count());
    ::_exit(0);
}

void start_grandchild(const std::string& kind, const std::string& arg) {
    const pid_t pid = ::fork();
    if (pid != 0) {
        if (kind == "daemon-grandchild") {
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        return;
    }
    if (kind != "holding-grandchild") to_dev_null();
    if (kind == "setsid-grandchild") ::setsid();
    if (kind == "daemon-grandchild") {
        ::setsid();
        if (::fork() != 0) ::_exit(0);
    }
    if (kind == "waiting-grandchild") {
        const auto colon = arg.find(':');
        write_pid_file(arg.substr(0, colon));
        wait_file(arg.substr(colon + 1));
        ::_exit(0);
    }
    linger(arg);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string step = argv[i];
        const auto colon = step.find(':');
        const std::string op = step.substr(0, colon);
        const std::string arg = colon == std::string::npos ? std::string() : step.substr(colon + 1);
        if (op == "out") {
            write_all(1, arg + "\n");
        } else if (op == "err") {
            write_all(2, arg + "\n");
        } else if (op == "rawout") {
            write_all(1, from_hex(arg));
        } else if (op == "rawerr") {
            write_all(2, from_hex(arg));
        } else if (op == "flood") {
            const std::string line(99, 'x');
            std::string block;
            for (int k = 0; k < 100; ++k) block += line + "\n";
            const long lines = std::stol(arg);
            for (long k = 0; k < lines; k += 100) write_all(1, block);
        } else if (op == "sleep") {
            sleep_ms(std::stol(arg));
        } else if (op == "exit") {
            return std::atoi(arg.c_str());
        } else if (op == "signal") {
            ::signal(std::atoi(arg.c_str()), SIG_DFL);
            ::raise(std::atoi(arg.c_str()));
        } else if (op == "pidfile") {
            write_pid_file(arg);
        } else if (op == "wait-file") {
            wait_file(arg);
        } else if (op == "lock") {
            const int fd = ::open(arg.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return 3;
        } else if (op == "cat") {
            char buf[4096];
            ssize_t n;
            while ((n = ::read(0, buf, sizeof buf)) > 0) write_all(1, std::string(buf, static_cast<size_t>(n)));
        } else if (op == "close-stdin") {
            ::close(0);
        } else if (op == "print-env") {
            const char* value = std::getenv(arg.c_str());
            write_all(1, std::string(value ? value : "<unset>") + "\n");
        } else if (op == "print-cwd") {
            char buf[4096];
            write_all(1, std::string(::getcwd(buf, sizeof buf) ? buf : "?") + "\n");
        } else if (op == "print-fds") {
            DIR* dir = ::opendir("/proc/self/fd");
            std::string list;
            while (dir) {
                struct dirent* entry = ::readdir(dir);
                if (!entry) break;
                if (entry->d_name[0] == '.') continue;
                const int fd = std::atoi(entry->d_name);
                if (fd == ::dirfd(dir)) continue;
                list += (list.empty() ? "" : " ") + std::string(entry->d_name);
            }
            if (dir) ::closedir(dir);
            write_all(1, list + "\n");
        } else if (op == "print-sigpipe") {
            struct sigaction current {};
            ::sigaction(SIGPIPE, nullptr, &current);
            write_all(1, std::string(current.sa_handler == SIG_IGN ? "ignored" : "default") + "\n");
        } else if (op.ends_with("grandchild")) {
            start_grandchild(op, arg);
        } else {
            write_all(2, "test_child: unknown step " + step + "\n");
            return 100;
        }
    }
    return 0;
}
