#include "hook/hook_log.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <system_error>

#include "base/path_text.hpp"
#include "base/env.hpp"
#include "platform/append_log.hpp"
#include "platform/process_info.hpp"

namespace quor::hook {

std::optional<std::filesystem::path> home_dir() {
    if (auto profile = env_non_empty("USERPROFILE")) return path_from_bytes(*profile);
    if (auto home = env_non_empty("HOME")) return path_from_bytes(*home);
    return std::nullopt;
}

namespace {

constexpr std::string_view kHookLogNames = ".quor/tools/hooks/block-bad-cmd.log";

}  // namespace

std::filesystem::path hook_log_path(const std::filesystem::path& home) {
    return path_below(home, kHookLogNames);
}

namespace {

// The run's log: the file, opened on the first line written, for the home
// it was opened in (which only changes under tests), and the lines a batch
// holds back.
struct RunLog {
    std::optional<std::string> home;  // the home variable's bytes the log was made for
    std::unique_ptr<platform::AppendLog> file;
    std::string held;
    int batches = 0;
};

// Never destroyed: the file closes with the process.
RunLog& run_log() {
    static RunLog& log = *new RunLog;
    return log;
}

// The home as home_dir finds it, as bytes: the log's path is made only when
// they change.
std::optional<std::string> home_bytes() {
    if (auto profile = env_non_empty("USERPROFILE")) return profile;
    return env_non_empty("HOME");
}

// The log of the current home, or none when there is no home.
platform::AppendLog* current_log() {
    auto home = home_bytes();
    if (!home) return nullptr;
    RunLog& log = run_log();
    if (!log.file || log.home != home) {
        log.file.reset();
        log.home = std::move(home);
        const std::string path = text_below(*log.home, kHookLogNames);
        log.file = std::make_unique<platform::AppendLog>(path_from_bytes(path), path_from_bytes(path + ".1"),
                                                         kHookLogRotateBytes);
    }
    return log.file.get();
}

void write_lines(std::string_view lines) {
    if (lines.empty()) return;
    auto* log = current_log();
    if (!log || log->append(lines)) return;
    // A log that cannot be opened: its folder is made (the first line of a
    // home), and the lines are tried once more.
    std::error_code ec;
    std::filesystem::create_directories(log->path().parent_path(), ec);
    if (!ec) log->append(lines);
}

}  // namespace

void close_hook_log() {
    RunLog& log = run_log();
    log.file.reset();
    log.home.reset();
}

void append_hook_log(std::string_view message) {
    static const auto pid = platform::current_process_id();
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    RunLog& log = run_log();
    std::string line;
    std::string& out = log.batches > 0 ? log.held : line;
    out += '[';
    out += std::to_string(seconds < 0 ? 0 : seconds);
    out += "] pid=";
    out += std::to_string(pid);
    out += ' ';
    out.append(message);
    out.push_back('\n');
    if (log.batches == 0) write_lines(line);
}

void flush_hook_log() noexcept {
    RunLog& log = run_log();
    try {
        write_lines(log.held);
    } catch (...) {
    }
    log.held.clear();
}

HookLogBatch::HookLogBatch() { ++run_log().batches; }

HookLogBatch::~HookLogBatch() {
    if (--run_log().batches == 0) flush_hook_log();
}

}  // namespace quor::hook
