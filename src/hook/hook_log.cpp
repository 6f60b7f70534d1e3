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

std::filesystem::path hook_log_path(const std::filesystem::path& home) {
    return home / ".quor" / "tools" / "hooks" / "block-bad-cmd.log";
}

namespace {

// One open log per run (and per home, which only changes under tests).
std::unique_ptr<platform::AppendLog>& open_log() {
    static std::unique_ptr<platform::AppendLog> log;
    return log;
}

}  // namespace

void close_hook_log() { open_log().reset(); }

void append_hook_log(std::string_view message) {
    const auto home = home_dir();
    if (!home) return;
    const auto path = hook_log_path(*home);

    // The folder is made and the file opened on the first line.
    auto& log = open_log();
    if (!log || log->path() != path) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return;
        auto rotated = path;
        rotated.replace_extension("log.1");
        log = std::make_unique<platform::AppendLog>(path, rotated, kHookLogRotateBytes);
    }

    static const auto pid = platform::current_process_id();
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    std::string line = "[" + std::to_string(seconds < 0 ? 0 : seconds) + "] pid=" +
                       std::to_string(pid) + " ";
    line.append(message);
    line.push_back('\n');
    log->append(line);
}

}  // namespace quor::hook
