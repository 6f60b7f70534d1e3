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
// logged as "probe". It ends by itself after its lifetime.
//
//   fake_daemon --state-dir D --log L [--version V] [--mode M]
//     [--reply-file F] [--identity-endpoint NAME] [--pid-start N]
//     [--lifetime-ms N]
//   fake_daemon __daemon --state-dir D
//     as the client starts its daemon: version 2.8.1, log D/fake-daemon.log,
//     replies from D/fake-daemon-reply.line when it exists.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "platform/process_start_time.hpp"

namespace {

std::map<std::string, std::string> options;

std::string option(const std::string& name, const std::string& fallback = "") {
    const auto it = options.find(name);
    return it == options.end() ? fallback : it->second;
}

void log_line(const std::string& line) {
    std::ofstream(option("log"), std::ios::app) << line << "\n";
}

void write_by_rename(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".writing";
    std::ofstream(temporary) << text;
    std::rename(temporary.c_str(), path.c_str());
}

std::string json_text(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

void send_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

// Reads one line; empty when the client closed first.
std::string read_line(int fd) {
    std::string line;
    char c;
    while (::recv(fd, &c, 1, 0) == 1) {
        line.push_back(c);
        if (c == '\n') break;
    }
    return line;
}

void serve(int fd) {
    const std::string line = read_line(fd);
    if (line.empty()) {
        log_line("probe");
        ::close(fd);
        return;
    }
    log_line("request " + line.substr(0, line.size() - (line.back() == '\n' ? 1 : 0)));
    const std::string mode = option("mode", "reply");
    if (mode == "reply") {
        std::ifstream in(option("reply-file"));
        std::stringstream reply;
        reply << in.rdbuf();
        std::string text = reply.str();
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        send_all(fd, text + "\n");
    } else if (mode == "silence") {
        char c;
        while (::recv(fd, &c, 1, 0) > 0) {
        }
    } else if (mode == "endless") {
        const std::string chunk(4096, 'x');
        for (;;) {
            const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
            if (n <= 0) break;
        }
    }
    ::close(fd);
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
    std::signal(SIGPIPE, SIG_IGN);
    const std::string state_dir = option("state-dir");

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 16) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("fake_daemon: listen");
        return 1;
    }
    const unsigned port = ntohs(address.sin_port);
    const auto pid = static_cast<std::uint32_t>(::getpid());
    const std::string pid_start =
        option("pid-start", std::to_string(quor::platform::process_start_time(pid).value_or(0)));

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
    log_line("listening " + std::to_string(port));

    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::stoi(option("lifetime-ms", "30000")));
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) return 0;
        struct pollfd pfd {
            listener, POLLIN, 0
        };
        if (::poll(&pfd, 1, static_cast<int>(left)) <= 0) continue;
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::thread(serve, fd).detach();
    }
}
