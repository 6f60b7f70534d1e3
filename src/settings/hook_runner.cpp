#include "settings/hook_runner.hpp"

#include <chrono>

#include "base/path_text.hpp"
#include "base/text.hpp"
#include "platform/environment.hpp"
#include "platform/pipe_errors.hpp"
#include "platform/process_request.hpp"
#include "procsup/native_process.hpp"

namespace quor::settings {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using procsup::NativeProcess;
using procsup::ProcessError;
using procsup::ReadOutcome;

// Output is polled in slices of this length.
constexpr std::chrono::milliseconds kPollSlice{50};
// Time-outs beyond this many seconds (over a century) are cut to it, so that
// every deadline stays representable.
constexpr std::uint64_t kLongestTimeoutSecs = std::uint64_t{1} << 32;

constexpr std::string_view kTimeoutLinePrefix = "quor_hook_timeout ";
constexpr std::string_view kSpawnFailedLinePrefix = "quor_hook_spawn_failed ";

std::chrono::seconds timeout_of(const HookEntry& entry) {
    const auto secs = entry.timeout_secs < kLongestTimeoutSecs ? entry.timeout_secs : kLongestTimeoutSecs;
    return std::chrono::seconds(static_cast<std::int64_t>(secs));
}

procsup::ProcessConfig hook_process_config(const HookEntry& entry, const fs::path& root) {
    std::vector<std::pair<std::string, std::string>> env;
    for (auto& [name, value] : platform::environment_variables())
        if (is_not_project_dir_var(name, value)) env.emplace_back(std::move(name), std::move(value));
    env.emplace_back(std::string(kProjectDirVar), path_display(root));

    procsup::ProcessConfig config;
    config.command = procsup::ProcessCommand::shell(entry.command);
    config.cwd = root;
    config.env = std::move(env);
    config.creation_flags = platform::kCreateNoWindow;
    config.capture = true;
    config.separate_stderr = true;
    config.new_process_group = false;
    config.stdin_mode = procsup::StdinMode::Piped;
    return config;
}

struct PayloadWrite {
    enum class Kind { Done, TimedOut, Failed };
    Kind kind = Kind::Done;
    std::string error;  // Failed: the supervisor's error text
};

// Writes the payload and closes the child's input, giving up at `deadline`
// (the input then stays open until the process is released): a child that
// neither reads its input nor ends cannot hold the run beyond its time-out.
PayloadWrite write_payload(const NativeProcess& process, std::string_view payload, Clock::time_point deadline) {
    const auto written = process.write_stdin_until(payload, deadline);
    if (written) return {};
    const auto& error = written.error();
    if (error.kind == procsup::ProcessErrorKind::TimedOut) return {PayloadWrite::Kind::TimedOut, {}};
    // A child that closed its input, or has already ended, just does not
    // read the payload.
    if (error.kind == procsup::ProcessErrorKind::Io && platform::is_broken_pipe(error.os)) return {};
    return {PayloadWrite::Kind::Failed, procsup::fmt_process_error(error)};
}

bool whole_seconds_passed(Clock::time_point t0, std::chrono::seconds timeout) {
    return std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - t0) >= timeout;
}

// The lines of one stream, each followed by a line feed. Reading stops at
// the end of the stream; while the child runs, also once the time-out has
// passed since `t0` (checked after every poll, so a child that writes
// without pause cannot keep the runner reading). Once the child has ended,
// the stream is read to its end, which comes at the latest at the drain
// deadline, so no line of a reason is lost.
std::string read_stream(const NativeProcess& process, std::uint8_t stream, Clock::time_point t0,
                        std::chrono::seconds timeout) {
    std::string text;
    std::optional<procsup::MonotonicInstant> drain_until;
    for (;;) {
        const auto outcome = process.read_stream_line(stream, kPollSlice);
        if (outcome.kind == ReadOutcome::Kind::Eof) break;
        if (outcome.kind == ReadOutcome::Kind::Line) {
            text += decode_utf8_lossy(outcome.line);
            text.push_back('\n');
        }
        if (process.has_exited()) {
            if (!drain_until) drain_until = procsup::kill_drain_deadline();
            if (Clock::now() >= *drain_until) break;
            continue;
        }
        if (whole_seconds_passed(t0, timeout)) break;
    }
    return text;
}

std::string refusal_without_reason(const HookEntry& entry) {
    return "Blocked by the project hook " + quoted_form(entry.command) +
           " (declared in .quor/hooks.json), which exited 2 without explaining why.";
}

}  // namespace

bool is_not_project_dir_var(std::string_view name, std::string_view) { return !ascii_iequals(name, kProjectDirVar); }

bool is_hook_failure_line(std::string_view line) {
    return line.starts_with(kTimeoutLinePrefix) || line.starts_with(kSpawnFailedLinePrefix);
}

HookRunOutcome run_project_hooks(const std::vector<HookEntry>& entries, const fs::path& root,
                                 std::string_view payload, const LineSink& warn) {
    HookRunOutcome outcome;
    auto say = [&](const std::string& line) {
        if (warn) warn(line);
    };

    for (const auto& entry : entries) {
        const std::string command = quoted_form(entry.command);
        const auto timeout = timeout_of(entry);

        auto spawn_failed = [&](const std::string& error) {
            outcome.log_lines.push_back(std::string(kSpawnFailedLinePrefix) + "command=" + command + " error=" + error);
            say("[quor] warning: hook " + command + " could not run: " + error);
        };
        auto timed_out = [&](const NativeProcess& process, const std::string& error) {
            (void)process.kill();
            outcome.log_lines.push_back(std::string(kTimeoutLinePrefix) + "command=" + command +
                                        " after=" + std::to_string(entry.timeout_secs) + "s error=" + error);
            say("[quor] warning: hook " + command + " was stopped after " + std::to_string(entry.timeout_secs) +
                "s: " + error);
        };

        const NativeProcess process(hook_process_config(entry, root));
        if (auto started = process.start(); !started) {
            spawn_failed("failed to start: " + procsup::fmt_process_error(started.error()));
            continue;
        }

        // The payload write counts against the time-out.
        const auto t0 = Clock::now();
        const auto written = write_payload(process, payload, t0 + timeout);
        if (written.kind == PayloadWrite::Kind::Failed) {
            spawn_failed("failed to write payload to stdin: " + written.error);
            continue;
        }
        if (written.kind == PayloadWrite::Kind::TimedOut) {
            timed_out(process, procsup::fmt_process_error(ProcessError::of(procsup::ProcessErrorKind::TimedOut)));
            continue;
        }

        const std::string out = read_stream(process, 0, t0, timeout);
        const std::string err = read_stream(process, 1, t0, timeout);

        const auto status = process.wait(std::chrono::duration_cast<std::chrono::nanoseconds>(timeout));
        if (!status) {
            timed_out(process, procsup::fmt_process_error(status.error()));
            continue;
        }
        outcome.log_lines.push_back("quor_hook_ran command=" + command + " exit=" + std::to_string(*status));
        if (*status == 2) {
            outcome.log_lines.push_back("quor_hook_blocked command=" + command);
            const auto err_reason = trim_ws(err);
            const auto out_reason = trim_ws(out);
            if (!err_reason.empty()) {
                outcome.block_reason = std::string(err_reason);
            } else if (!out_reason.empty()) {
                outcome.block_reason = std::string(out_reason);
            } else {
                outcome.block_reason = refusal_without_reason(entry);
            }
            if (!out_reason.empty()) outcome.hook_output = out;
            return outcome;
        }
        if (*status != 0) {
            const auto err_text = trim_ws(err);
            std::string line = "[quor] warning: hook " + command + " exited " + std::to_string(*status) +
                               " (only exit 2 blocks); continuing.";
            if (!err_text.empty()) line += " Output: " + std::string(err_text);
            say(line);
        }
    }
    return outcome;
}

}  // namespace quor::settings
