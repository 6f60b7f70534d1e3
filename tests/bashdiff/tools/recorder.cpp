// A stand-in for one program inside the differential-test sandbox. It is
// built once per role (QUOR_DIFF_ROLE: "rm", "git", "qel", ...) and
// bind-mounted over the real program and onto the sandbox's PATH, so that
// every spelling that reaches the program (`rm`, `/bin/rm`, `/usr/bin/r[m]`,
// `find -exec rm`) lands here.
//
// Each start appends one line to /.rec/log:
//   <role> TAB <1 when started under the qel wrapper, else 0> TAB <working folder in hex>
//   TAB <argv[0] in hex> TAB <argv[1] in hex> ... LF
// and then, for most roles, exits 0 without doing anything. `qel` marks its
// environment and runs its arguments (the gate's wrapper); `sudo` and `doas`
// skip their options and run the rest, as the real ones would for root.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#ifndef QUOR_DIFF_ROLE
#error "QUOR_DIFF_ROLE names the program this recorder stands in for"
#endif

namespace {

constexpr const char* kLog = "/.rec/log";
constexpr const char* kUnderQel = "QUOR_DIFF_UNDER_QEL";

void append_hex(std::string& out, const char* text) {
    static const char digits[] = "0123456789abcdef";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        out.push_back(digits[*p >> 4]);
        out.push_back(digits[*p & 15]);
    }
}

void record(int argc, char** argv) {
    const char* flag = std::getenv(kUnderQel);
    std::string line = QUOR_DIFF_ROLE;
    line += (flag != nullptr && std::strcmp(flag, "1") == 0) ? "\t1" : "\t0";
    // Relative operands name files in this folder.
    char cwd[4096];
    line.push_back('\t');
    if (::getcwd(cwd, sizeof cwd) != nullptr) append_hex(line, cwd);
    for (int i = 0; i < argc; ++i) {
        line.push_back('\t');
        append_hex(line, argv[i]);
    }
    line.push_back('\n');
    const int fd = ::open(kLog, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // One write per line: appends from concurrent starts do not interleave.
    const ssize_t written = ::write(fd, line.data(), line.size());
    (void)written;
    ::close(fd);
}

// The index of the command after sudo's or doas's options.
int command_index(int argc, char** argv, const char* with_argument) {
    int i = 1;
    while (i < argc) {
        const char* a = argv[i];
        if (std::strcmp(a, "--") == 0) return i + 1;
        if (a[0] != '-' || a[1] == '\0') break;
        if (a[1] == '-') {  // long option; those with a value take the next word unless "="
            const bool takes = std::strcmp(a, "--user") == 0 || std::strcmp(a, "--group") == 0 ||
                               std::strcmp(a, "--chdir") == 0 || std::strcmp(a, "--prompt") == 0;
            i += takes ? 2 : 1;
            continue;
        }
        bool value_next = false;
        for (const char* f = a + 1; *f != '\0'; ++f) {
            if (std::strchr(with_argument, *f) != nullptr) {
                value_next = f[1] == '\0';
                break;
            }
        }
        i += value_next ? 2 : 1;
    }
    // sudo also takes NAME=VALUE words before the command.
    while (i < argc && std::strchr(argv[i], '=') != nullptr && argv[i][0] != '=' && argv[i][0] != '-') {
        const char* eq = std::strchr(argv[i], '=');
        ::setenv(std::string(argv[i], static_cast<std::size_t>(eq - argv[i])).c_str(), eq + 1, 1);
        ++i;
    }
    return i;
}

}  // namespace

int main(int argc, char** argv) {
    record(argc, argv);
    const std::string role = QUOR_DIFF_ROLE;
    int from = argc;
    if (role == "qel") {
        ::setenv(kUnderQel, "1", 1);
        from = 1;
    } else if (role == "sudo") {
        from = command_index(argc, argv, "ugCDhprtTU");
    } else if (role == "doas") {
        from = command_index(argc, argv, "aCu");
    }
    if (from >= argc) return 0;
    ::execvp(argv[from], argv + from);
    return 127;
}
