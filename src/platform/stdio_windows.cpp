// The standard streams on Windows.
//
// Standard input may be an anonymous pipe, a file, a console or the NUL
// device, and Windows has no wait that works on all of them (an anonymous
// pipe cannot be waited on at all). So the reads happen on one reader thread
// of their own, started by the first wait or read: it reads chunk after
// chunk with blocking ReadFile calls and hands them over; `wait_stdin` waits
// for the next one under its deadline. The thread is never joined: a read
// still blocked when the program ends ends with the process.
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/stdio.hpp"
#include "platform/windows_support.hpp"

namespace quor::platform {

namespace {

constexpr std::size_t kReadChunk = 65536;

struct StdinFeed {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> chunks;
    std::string current;     // the rest of the chunk being handed out
    bool ended = false;      // end of input (or no standard input at all)
    std::optional<OsError> error;
    bool started = false;
};

StdinFeed& feed() {
    static StdinFeed* instance = new StdinFeed();  // outlives the reader thread
    return *instance;
}

void reader_loop(HANDLE input) {
    auto& f = feed();
    for (;;) {
        auto buffer = std::make_unique_for_overwrite<char[]>(kReadChunk);
        DWORD n = 0;
        const BOOL ok = ::ReadFile(input, buffer.get(), static_cast<DWORD>(kReadChunk), &n, nullptr);
        // Taken before the lock: waiting for a contended mutex may reset
        // the thread's last error.
        const DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
        std::lock_guard lock(f.mutex);
        if (!ok) {
            // A pipe whose writers have all closed reports this instead of
            // a read of 0 bytes.
            if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF)
                f.ended = true;
            else
                f.error = win::error_of(error);
            f.changed.notify_all();
            return;
        }
        if (n == 0) {
            f.ended = true;
            f.changed.notify_all();
            return;
        }
        f.chunks.emplace_back(buffer.get(), n);
        f.changed.notify_all();
    }
}

// Starts the reader once; with no standard input the feed is at its end.
void start_reader(StdinFeed& f) {
    if (f.started) return;
    f.started = true;
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) {
        f.ended = true;
        return;
    }
    try {
        std::thread(reader_loop, input).detach();
    } catch (const std::system_error& e) {
        f.error = OsError{e.code().value(), e.what()};
    }
}

bool has_news(const StdinFeed& f) { return !f.current.empty() || !f.chunks.empty() || f.ended || f.error; }

void write_all(DWORD which, std::string_view text) {
    const HANDLE out = ::GetStdHandle(which);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
    while (!text.empty()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 30));
        if (!::WriteFile(out, text.data(), chunk, &written, nullptr) || written == 0) return;
        text.remove_prefix(written);
    }
}

}  // namespace

std::expected<std::size_t, OsError> read_stdin(std::span<char> buffer) {
    auto& f = feed();
    std::unique_lock lock(f.mutex);
    start_reader(f);
    f.changed.wait(lock, [&] { return has_news(f); });
    if (f.current.empty() && !f.chunks.empty()) {
        f.current = std::move(f.chunks.front());
        f.chunks.pop_front();
    }
    if (!f.current.empty()) {
        const std::size_t n = std::min(buffer.size(), f.current.size());
        std::memcpy(buffer.data(), f.current.data(), n);
        f.current.erase(0, n);
        return n;
    }
    if (f.error) return std::unexpected(*f.error);
    return 0;
}

bool wait_stdin(std::chrono::steady_clock::time_point deadline) {
    auto& f = feed();
    std::unique_lock lock(f.mutex);
    start_reader(f);
    return f.changed.wait_until(lock, deadline, [&] { return has_news(f); });
}

void write_stdout(std::string_view text) { write_all(STD_OUTPUT_HANDLE, text); }
void write_stderr(std::string_view text) { write_all(STD_ERROR_HANDLE, text); }

// Windows has no SIGPIPE: a write to a closed pipe already fails with an
// error.
void ignore_broken_pipes() {}

// The standard streams are handles that no file opened later takes the
// place of; a missing one makes its writes fail and its reads end.
void open_missing_standard_streams() {}

}  // namespace quor::platform
