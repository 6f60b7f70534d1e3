// A stand-in for the product's daemon that the registration tests talk to
// over real loopback TCP.
//
// It binds 127.0.0.1 on a free port, writes daemon.json into the state
// directory (by rename, so a reader never sees half a file) with its own
// pid, start time, port and the chosen version, and optionally
// daemon-identity.json naming a direct endpoint. Each request line it
// receives is appended to its log file; each connection is answered as the
// mode says:
//   reply     the text of --reply-file, then a line feed
//   close     closes without a reply
//   silence   keeps the connection open and says nothing
//   endless   writes bytes without a line end until the client goes
// A connection that sends nothing (the client's liveness probe) is only
// logged as "probe". Once it listens it logs "listening <port>", after its
// records are written, or, with --record-when-logged or
// --record-when-running, before: then it writes them only once a line of
// the file F ends with the text T, or once another process runs whose
// command line (its arguments joined by blanks, as /proc shows them; never
// where there is no /proc) ends with the text C, and logs "recorded". Its
// test ends it; as a backstop it ends by itself after its lifetime (10
// minutes unless --lifetime-ms says otherwise).
//
//   fake_daemon --state-dir D --log L [--version V] [--mode M]
//     [--reply-file F] [--identity-endpoint NAME] [--pid-start N]
//     [--record-when-logged F --line-end T] [--record-when-running C]
//     [--lifetime-ms N]
//   fake_daemon __daemon --state-dir D
//     as the client starts its daemon: version 2.8.1, log D/fake-daemon.log,
//     replies from D/fake-daemon-reply.line when it exists.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "helpers/fake_io.hpp"
#include "platform/process_start_time.hpp"

namespace {

std::map<std::string, std::string> options;

std::string option(const std::string& name, const std::string& fallback = "") {
    const auto it = options.find(name);
    return it == options.end() ? fallback : it->second;
}

void log_line(const std::string& line) {
    std::ofstream(option("log"), std::ios::app | std::ios::binary) << line << "\n";
}

void write_by_rename(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".writing";
    std::ofstream(temporary, std::ios::binary) << text;
    std::error_code ignored;
    std::filesystem::rename(temporary, path, ignored);
}

std::string json_text(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

// True once a line of the file ends with `text` (a line still being
// written counts once it is whole).
bool file_has_line_ending(const std::string& path, const std::string& text) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (in.eof()) break;  // no line feed yet
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0) return true;
    }
    return false;
}

// True once a process other than `self` runs whose command line ends with
// `text`; always false where the system shows no /proc.
bool process_running_with(const std::string& text, std::uint32_t self) {
    std::error_code error;
    std::filesystem::directory_iterator entries("/proc", error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos || name == std::to_string(self))
            continue;
        std::string line;
        try {
            std::ifstream in(entries->path() / "cmdline", std::ios::binary);
            line.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } catch (const std::exception&) {
            continue;  // the process ended while it was read
        }
        while (!line.empty() && line.back() == '\0') line.pop_back();
        for (char& c : line)
            if (c == '\0') c = ' ';
        if (line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0) return true;
    }
    return false;
}

using quor::fake_io::Conn;

// Reads one line; empty when the client closed first.
std::string read_line(Conn c) {
    std::string line;
    char byte;
    while (quor::fake_io::tcp_read_byte(c, byte)) {
        line.push_back(byte);
        if (byte == '\n') break;
    }
    return line;
}

void serve(Conn c) {
    const std::string line = read_line(c);
    if (line.empty()) {
        log_line("probe");
        quor::fake_io::tcp_close(c);
        return;
    }
    log_line("request " + line.substr(0, line.size() - (line.back() == '\n' ? 1 : 0)));
    const std::string mode = option("mode", "reply");
    if (mode == "reply") {
        std::ifstream in(option("reply-file"), std::ios::binary);
        std::stringstream reply;
        reply << in.rdbuf();
        std::string text = reply.str();
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        quor::fake_io::tcp_send(c, text + "\n");
    } else if (mode == "silence") {
        char byte;
        while (quor::fake_io::tcp_read_byte(c, byte)) {
        }
    } else if (mode == "endless") {
        const std::string chunk(4096, 'x');
        while (quor::fake_io::tcp_send(c, chunk)) {
        }
    }
    quor::fake_io::tcp_close(c);
}

}  // namespace

int main(int argc, char** argv) {
    const bool as_started = argc > 1 && std::string(argv[1]) == "__daemon";
    for (int i = as_started ? 2 : 1; i + 1 < argc; i += 2) options[std::string(argv[i]).substr(2)] = argv[i + 1];
    if (as_started) {
        options.emplace("version", "2.8.1");
        options.emplace("log", option("state-dir") + "/fake-daemon.log");
        options.emplace("reply-file", option("state-dir") + "/fake-daemon-reply.line");
    }
    quor::fake_io::start_up();
    const std::string state_dir = option("state-dir");

    unsigned port = 0;
    const Conn listener = quor::fake_io::tcp_listen(port);
    if (listener == quor::fake_io::kNone) return 1;
    const std::uint32_t pid = quor::fake_io::own_pid();
    const std::string pid_start =
        option("pid-start", std::to_string(quor::platform::process_start_time(pid).value_or(0)));
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::stoll(option("lifetime-ms", "600000")));

    const bool held_back = options.count("record-when-logged") || options.count("record-when-running");
    if (held_back) {
        log_line("listening " + std::to_string(port));
        const auto due = [&] {
            if (options.count("record-when-logged") && file_has_line_ending(option("record-when-logged"), option("line-end")))
                return true;
            return options.count("record-when-running") && process_running_with(option("record-when-running"), pid);
        };
        while (!due()) {
            if (std::chrono::steady_clock::now() >= end) return 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    if (const std::string endpoint = option("identity-endpoint"); !endpoint.empty()) {
        std::string digest = "[";
        for (int i = 0; i < 32; ++i) digest += (i ? ",0" : "0");
        digest += "]";
        write_by_rename(state_dir + "/daemon-identity.json",
                        "{\"pid\":" + std::to_string(pid) + ",\"exe_path\":\"/fake\",\"exe_sha256\":" + digest +
                            ",\"boot_id\":\"b\",\"started_at_unix_ms\":1,\"ipc_endpoint\":{\"namespace_id\":\"n\","
                            "\"path\":" + json_text(endpoint) + "}}");
    }
    std::string record = "{\"pid\":" + std::to_string(pid) + ",\"pid_start\":" + pid_start +
                         ",\"port\":" + std::to_string(port) + ",\"api_token\":\"fake-api-token\"";
    if (options.count("version")) record += ",\"version\":" + json_text(option("version"));
    write_by_rename(state_dir + "/daemon.json", record + "}\n");
    log_line(held_back ? "recorded" : "listening " + std::to_string(port));

    for (;;) {
        if (std::chrono::steady_clock::now() >= end) return 0;
        const Conn c = quor::fake_io::tcp_accept(listener, end);
        if (c != quor::fake_io::kNone) std::thread(serve, c).detach();
    }
}
