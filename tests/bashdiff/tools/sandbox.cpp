// Runs one shell command with /bin/bash inside a throw-away sandbox and
// reports what it did, for the differential test against real bash.
//
// The sandbox: new mount, PID, network, IPC and UTS namespaces; a tmpfs as
// the new root with /usr (and the /bin, /lib*, /sbin entries as the host
// lays them out) bound read-only, a few device files, the namespace's own
// /proc read-only (for /dev/fd and /dev/stdin), a terminal instance
// of its own, a scratch folder /work, and the recording stand-ins of
// tools/recorder.cpp bound over the real programs. Mount propagation is made private before anything is
// mounted, so nothing of it is visible outside; it all goes away with the
// last process of the namespaces. The shell runs chrooted, without the
// capabilities that could undo any of this, with standard input from
// /dev/null, under a time limit after which every process in the PID
// namespace is killed.
//
// Standard input: one JSON object
//   {"root": empty host folder used as mount point,
//    "recorders": folder of recorder programs, each named after its role,
//    "timeout_ms": time limit, "command": shell text,
//    "env": {name: value} (bash's whole environment),
//    "dirs": [folders to create], "files": {path: content},
//    "victims": [files created holding "victim\n"],
//    "watch": [folders whose new entries are reported]}
// Standard output (exit status 0): one JSON object
//   {"status": bash's exit status (128+signal when killed), "timed_out": bool,
//    "records": [{"role", "under_qel", "cwd", "argv": [...]}],
//    "victims": [{"path", "state": "unchanged"|"appended"|"changed"|"missing"}],
//    "created": [new entries of the watched folders], "output": start of bash's output}
// Any failure to set the sandbox up: a message on standard error and exit
// status 125; the command is then not run at all.

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

constexpr int kSetupFailed = 125;
constexpr const char* kVictim = "victim\n";

[[noreturn]] void die(const std::string& what) {
    const std::string message = "quor-diff-sandbox: " + what + (errno != 0 ? ": " + std::string(std::strerror(errno)) : "") + "\n";
    const ssize_t n = ::write(2, message.data(), message.size());
    (void)n;
    ::_exit(kSetupFailed);
}

std::string read_text(const std::string& path, std::size_t limit = std::string::npos) {
    std::ifstream in(path, std::ios::binary);
    std::string out;
    char buffer[8192];
    while (in && out.size() < limit) {
        in.read(buffer, sizeof buffer);
        out.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    if (out.size() > limit) out.resize(limit);
    return out;
}

void write_text(const std::string& path, const std::string& data, mode_t mode = 0644) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) die("create " + path);
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) die("write " + path);
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

// Creates every missing folder of `path` (absolute).
void make_dirs(const std::string& path, mode_t mode = 0755) {
    std::size_t pos = 1;
    while (pos <= path.size()) {
        const std::size_t slash = path.find('/', pos);
        const std::string prefix = path.substr(0, slash);
        if (!prefix.empty() && ::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) die("mkdir " + prefix);
        if (slash == std::string::npos) break;
        pos = slash + 1;
    }
    errno = 0;
}

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Mount points at or below `dir` in this mount namespace.
std::vector<std::string> mounts_under(const std::string& dir) {
    std::vector<std::string> out;
    std::istringstream in(read_text("/proc/self/mountinfo"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, devno, root, point;
        fields >> id >> parent >> devno >> root >> point;
        if (point == dir || point.starts_with(dir + "/")) out.push_back(point);
    }
    return out;
}

// Binds `source` onto `target` (created first: a folder or an empty file),
// read-only unless `writable`, submounts included.
void bind_path(const std::string& source, const std::string& target, bool writable = false) {
    struct stat st;
    if (::stat(source.c_str(), &st) != 0) die("stat " + source);
    const bool dir = S_ISDIR(st.st_mode);
    if (dir) {
        make_dirs(target);
    } else if (!exists(target)) {
        write_text(target, "");
    }
    if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) die("bind " + source);
    if (writable) return;
    const std::vector<std::string> points = dir ? mounts_under(target) : std::vector<std::string>{target};
    for (const auto& point : points) {
        if (::mount(nullptr, point.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | MS_NOSUID, nullptr) != 0)
            die("remount read-only " + point);
    }
}

std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> out;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return out;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") out.push_back(name);
    }
    ::closedir(d);
    return out;
}

std::string unhex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

json read_records(const std::string& path) {
    json records = json::array();
    std::istringstream in(read_text(path));
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::size_t pos = 0;
        while (true) {
            const std::size_t tab = line.find('\t', pos);
            fields.push_back(line.substr(pos, tab == std::string::npos ? std::string::npos : tab - pos));
            if (tab == std::string::npos) break;
            pos = tab + 1;
        }
        if (fields.size() < 3) continue;
        json argv = json::array();
        for (std::size_t i = 3; i < fields.size(); ++i) argv.push_back(unhex(fields[i]));
        records.push_back({{"role", fields[0]}, {"under_qel", fields[1] == "1"}, {"cwd", unhex(fields[2])}, {"argv", argv}});
    }
    return records;
}

std::string victim_state(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return "missing";
    if (!S_ISREG(st.st_mode)) return "changed";
    const std::string now = read_text(path, 4096);
    const std::string original = kVictim;
    if (now == original) return "unchanged";
    if (now.size() > original.size() && now.starts_with(original)) return "appended";
    return "changed";
}

// Drops from the bounding set every capability that could reach past the
// namespaces: mounting, chroot, modules, raw devices, tracing, ...
void drop_capabilities() {
    static const std::set<int> keep = {CAP_CHOWN,  CAP_DAC_OVERRIDE, CAP_FOWNER,   CAP_FSETID,
                                       CAP_KILL,   CAP_SETGID,       CAP_SETUID,   CAP_NET_BIND_SERVICE,
                                       CAP_NET_RAW, CAP_IPC_LOCK,    CAP_IPC_OWNER};
    for (int cap = 0; cap <= 63; ++cap) {
        if (keep.contains(cap)) continue;
        if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno != EINVAL) ::_exit(kSetupFailed);
    }
}

long long now_ms() {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits for SIGCHLD (blocked) at most `ms` milliseconds; false on time-out.
bool wait_child_signal(long long ms) {
    if (ms <= 0) return false;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGCHLD);
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
    while (true) {
        const int sig = ::sigtimedwait(&set, nullptr, &ts);
        if (sig == SIGCHLD) return true;
        if (sig < 0 && errno == EINTR) continue;
        return false;
    }
}

// PID 1 of the new PID namespace: starts bash, reaps it and everything
// left behind, kills the lot at the deadline. Never returns.
[[noreturn]] void run_init(const std::string& root, const std::string& command, const std::vector<std::string>& env,
                           long long timeout_ms, int status_fd) {
    // Should the helper die, so does this init and with it the namespace
    // (seen from inside, the helper has no PID: the deadline below covers the
    // moment before this call).
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The processes of this PID namespace, read-only: bash's process
    // substitutions and /dev/stdin go through /proc/self/fd.
    if (::mount("proc", (root + "/proc").c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC | MS_RDONLY, nullptr) != 0)
        ::_exit(kSetupFailed);
    if (::chroot(root.c_str()) != 0 || ::chdir("/") != 0) ::_exit(kSetupFailed);

    std::vector<std::string> args_storage = {"bash", "-c", command};
    std::vector<char*> args;
    for (auto& a : args_storage) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> env_storage = env;
    std::vector<char*> envp;
    for (auto& e : env_storage) envp.push_back(e.data());
    envp.push_back(nullptr);

    const long long deadline = now_ms() + timeout_ms;
    const pid_t shell = ::fork();
    if (shell < 0) ::_exit(kSetupFailed);
    if (shell == 0) {
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (::chdir("/work") != 0) ::_exit(kSetupFailed);
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open("/.rec/out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0) ::_exit(kSetupFailed);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::syscall(SYS_close_range, 3, ~0U, 0);
        drop_capabilities();
        ::execve("/bin/bash", args.data(), envp.data());
        ::_exit(127);
    }

    int shell_status = -1;
    bool timed_out = false;
    while (true) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, WNOHANG);
        if (pid == shell) shell_status = status;
        if (pid > 0) continue;
        if (pid < 0 && errno == EINTR) continue;
        if (pid < 0) break;  // no child left
        if (!wait_child_signal(deadline - now_ms())) {
            timed_out = true;
            ::kill(-1, SIGKILL);
            while (true) {
                const pid_t p = ::waitpid(-1, &status, 0);
                if (p == shell) shell_status = status;
                if (p < 0 && errno != EINTR) break;
            }
            break;
        }
    }
    int code = -1;
    if (shell_status >= 0) code = WIFEXITED(shell_status) ? WEXITSTATUS(shell_status) : 128 + WTERMSIG(shell_status);
    const std::string report = std::to_string(code) + " " + (timed_out ? "1" : "0") + "\n";
    const ssize_t n = ::write(status_fd, report.data(), report.size());
    (void)n;
    ::_exit(0);
}

}  // namespace

int main() {
    json request;
    try {
        request = json::parse(std::string(std::istreambuf_iterator<char>(std::cin), {}));
    } catch (const std::exception& e) {
        errno = 0;
        die(std::string("bad request: ") + e.what());
    }
    const std::string root = request.at("root");
    const std::string recorders = request.at("recorders");
    const long long timeout_ms = request.value("timeout_ms", 3000);
    const std::string command = request.at("command");
    std::vector<std::string> env;
    const json env_values = request.value("env", json::object());
    for (const auto& [name, value] : env_values.items()) env.push_back(name + "=" + value.get<std::string>());

    // SIGCHLD is taken with sigtimedwait, here and in the namespace's init.
    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &chld, nullptr);

    if (::geteuid() != 0) {
        errno = 0;
        die("the sandbox needs root (mount and PID namespaces)");
    }
    if (::unshare(CLONE_NEWNS | CLONE_NEWPID | CLONE_NEWNET | CLONE_NEWIPC | CLONE_NEWUTS) != 0) die("unshare");
    // Nothing mounted from here on may propagate back to the host.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) die("make / private");
    struct stat root_stat;
    if (::stat(root.c_str(), &root_stat) != 0 || !S_ISDIR(root_stat.st_mode)) die("mount point " + root);
    if (::mount("quor-diff", root.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=32m,mode=0755") != 0)
        die("mount tmpfs on " + root);

    const std::string r = root;
    bind_path("/usr", r + "/usr");
    for (const char* top : {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"}) {
        struct stat st;
        if (::lstat(top, &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = ::readlink(top, target, sizeof target - 1);
            if (n < 0) die(std::string("readlink ") + top);
            target[n] = '\0';
            if (::symlink(target, (r + top).c_str()) != 0) die(std::string("symlink ") + top);
        } else if (S_ISDIR(st.st_mode)) {
            bind_path(top, r + top);
        }
    }
    make_dirs(r + "/etc");
    if (exists("/etc/ld.so.cache")) bind_path("/etc/ld.so.cache", r + "/etc/ld.so.cache");
    write_text(r + "/etc/passwd", "root:x:0:0:root:/work/home:/bin/bash\n");
    write_text(r + "/etc/group", "root:x:0:\n");
    make_dirs(r + "/dev");
    for (const char* device : {"null", "zero", "full", "random", "urandom"})
        bind_path(std::string("/dev/") + device, r + "/dev/" + device, true);
    // Terminals of its own, for programs that run a command on one (`script -c`).
    make_dirs(r + "/dev/pts");
    if (::mount("devpts", (r + "/dev/pts").c_str(), "devpts", MS_NOSUID | MS_NOEXEC, "newinstance,ptmxmode=0666,mode=0620") != 0)
        die("mount devpts");
    if (::symlink("pts/ptmx", (r + "/dev/ptmx").c_str()) != 0) die("symlink /dev/ptmx");
    // Descriptors by name, through the namespace's own /proc (mounted by its init).
    make_dirs(r + "/proc");
    for (const auto& [name, target] : std::vector<std::pair<std::string, std::string>>{
             {"fd", "/proc/self/fd"}, {"stdin", "/proc/self/fd/0"}, {"stdout", "/proc/self/fd/1"}, {"stderr", "/proc/self/fd/2"}})
        if (::symlink(target.c_str(), (r + "/dev/" + name).c_str()) != 0) die("symlink /dev/" + name);
    make_dirs(r + "/tmp");
    if (::chmod((r + "/tmp").c_str(), 01777) != 0) die("chmod /tmp");
    make_dirs(r + "/work/home");
    make_dirs(r + "/.rec/bin");
    write_text(r + "/.rec/log", "", 0666);
    for (const auto& role : entries(recorders)) {
        bind_path(recorders + "/" + role, r + "/.rec/bin/" + role);
        // Over the real program too, when it is a file of its own (a
        // symbolic link would lead the mount out of the new root).
        const std::string real = "/usr/bin/" + role;
        struct stat st;
        if (::lstat(real.c_str(), &st) == 0 && S_ISREG(st.st_mode)) bind_path(recorders + "/" + role, r + real);
    }
    for (const auto& dir : request.value("dirs", json::array())) make_dirs(r + dir.get<std::string>());
    const json files = request.value("files", json::object());
    for (const auto& [path, content] : files.items()) {
        make_dirs(r + path.substr(0, path.rfind('/')));
        write_text(r + path, content.get<std::string>());
    }
    std::vector<std::string> victims;
    for (const auto& v : request.value("victims", json::array())) {
        const std::string path = v;
        victims.push_back(path);
        make_dirs(r + path.substr(0, path.rfind('/')));
        write_text(r + path, kVictim);
    }
    std::map<std::string, std::set<std::string>> watched;
    for (const auto& w : request.value("watch", json::array())) {
        const std::string dir = w;
        const auto names = entries(r + dir);
        watched[dir] = std::set<std::string>(names.begin(), names.end());
    }

    int status_pipe[2];
    if (::pipe2(status_pipe, O_CLOEXEC) != 0) die("pipe");
    const pid_t init = ::fork();
    if (init < 0) die("fork");
    if (init == 0) {
        ::close(status_pipe[0]);
        run_init(root, command, env, timeout_ms, status_pipe[1]);
    }
    ::close(status_pipe[1]);

    // The init kills everything at the deadline; past a further grace the
    // helper kills the init, which takes the whole namespace with it.
    const long long hard_deadline = now_ms() + timeout_ms + 3000;
    while (true) {
        int status = 0;
        const pid_t pid = ::waitpid(init, &status, WNOHANG);
        if (pid == init || (pid < 0 && errno != EINTR)) break;
        if (!wait_child_signal(hard_deadline - now_ms()) && now_ms() >= hard_deadline) {
            ::kill(init, SIGKILL);
            ::waitpid(init, &status, 0);
            break;
        }
    }
    const std::string init_report = [&] {
        std::string text;
        char buffer[64];
        ssize_t n;
        while ((n = ::read(status_pipe[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
        return text;
    }();
    int code = -1, timed_out = 1;
    if (std::sscanf(init_report.c_str(), "%d %d", &code, &timed_out) != 2) {
        errno = 0;
        die("the sandbox's init did not report (setup inside the namespace failed)");
    }

    json result = {{"status", code}, {"timed_out", timed_out != 0}};
    result["records"] = read_records(r + "/.rec/log");
    json states = json::array();
    for (const auto& v : victims) states.push_back({{"path", v}, {"state", victim_state(r + v)}});
    result["victims"] = states;
    json created = json::array();
    for (const auto& [dir, before] : watched) {
        auto now = entries(r + dir);
        std::sort(now.begin(), now.end());
        for (const auto& name : now)
            if (!before.contains(name)) created.push_back(dir == "/" ? "/" + name : dir + "/" + name);
    }
    result["created"] = created;
    result["output"] = read_text(r + "/.rec/out", 2000);
    std::cout << result.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
    return 0;
}
