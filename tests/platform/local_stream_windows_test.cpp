// The named-pipe client on Windows: bytes both ways through a pipe this
// program serves (its server runs as this user, so the check of the server's
// user lets it through), a read bounded by its deadline, a missing pipe, and
// a busy pipe waited for until an instance is free or the deadline passes.
// Deadlines are far away unless a test is about running into one.

#include "platform/local_stream.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "helpers/process_checks.hpp"
#include "platform/os_error_class.hpp"

namespace quor::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using quor::testing::kPatience;

// A pipe text of this program's own.
std::string fresh_pipe_text() {
    static std::atomic<int> counter{0};
    return "quor-test-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++counter);
}

std::wstring pipe_file_name(const std::string& text) { return L"\\\\.\\pipe\\" + std::wstring(text.begin(), text.end()); }

// One instance of a pipe of at most `instances` instances, made at once (so
// a client can open it from then on); a thread waits for its client and
// hands the connected handle to `serve`, then closes it.
class PipeInstance {
   public:
    PipeInstance(const std::string& text, std::function<void(HANDLE)> serve, DWORD instances = 1)
        : name_(pipe_file_name(text)) {
        handle_ = ::CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                     instances, 4096, 4096, 0, nullptr);
        if (handle_ == INVALID_HANDLE_VALUE) return;
        thread_ = std::thread([this, serve = std::move(serve)] {
            const bool connected = ::ConnectNamedPipe(handle_, nullptr) || ::GetLastError() == ERROR_PIPE_CONNECTED;
            connected_ = true;
            if (connected) serve(handle_);
            ::FlushFileBuffers(handle_);
            ::DisconnectNamedPipe(handle_);
            ::CloseHandle(handle_);
        });
    }
    ~PipeInstance() {
        // A test that failed before its client came: a client of our own
        // ends the wait.
        if (thread_.joinable() && !connected_) {
            const HANDLE client = ::CreateFileW(name_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                                nullptr);
            if (client != INVALID_HANDLE_VALUE) ::CloseHandle(client);
        }
        if (thread_.joinable()) thread_.join();
    }
    PipeInstance(const PipeInstance&) = delete;
    PipeInstance& operator=(const PipeInstance&) = delete;
    bool made() const { return handle_ != INVALID_HANDLE_VALUE; }

   private:
    std::wstring name_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    std::atomic<bool> connected_{false};
    std::thread thread_;
};

std::string read_exactly(HANDLE pipe, std::size_t size) {
    std::string data(size, '\0');
    std::size_t done = 0;
    while (done < size) {
        DWORD n = 0;
        if (!::ReadFile(pipe, data.data() + done, static_cast<DWORD>(size - done), &n, nullptr) || n == 0) break;
        done += n;
    }
    data.resize(done);
    return data;
}

void write_text(HANDLE pipe, const std::string& text) {
    DWORD n = 0;
    ::WriteFile(pipe, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
}

TEST(LocalStreamWindows, BytesBothWaysAndTheEndOfStream) {
    const std::string text = fresh_pipe_text();
    std::string heard;
    {
        PipeInstance server(text, [&](HANDLE pipe) {
            heard = read_exactly(pipe, 4);
            write_text(pipe, "pong");
        });
        ASSERT_TRUE(server.made());
        auto stream = open_local_stream(text, Clock::now() + kPatience);
        ASSERT_TRUE(stream.has_value()) << stream.error().display();
        ASSERT_TRUE(stream->write_all("ping", Clock::now() + kPatience).has_value());
        std::string got;
        char buffer[3];
        for (;;) {
            auto n = stream->read_some(buffer, Clock::now() + kPatience);
            ASSERT_TRUE(n.has_value()) << n.error().display();
            if (*n == 0) break;
            got.append(buffer, *n);
        }
        EXPECT_EQ(got, "pong");
    }
    EXPECT_EQ(heard, "ping");
}

TEST(LocalStreamWindows, ReadEndsAtTheDeadline) {
    const std::string text = fresh_pipe_text();
    std::promise<void> done;
    PipeInstance server(text, [&](HANDLE) { done.get_future().wait(); });
    ASSERT_TRUE(server.made());
    auto stream = open_local_stream(text, Clock::now() + kPatience);
    ASSERT_TRUE(stream.has_value()) << stream.error().display();
    char buffer[16];
    // The server never writes.
    const auto n = stream->read_some(buffer, Clock::now() + 200ms);
    done.set_value();
    ASSERT_FALSE(n.has_value());
    EXPECT_TRUE(n.error().timed_out()) << n.error().display();
}

TEST(LocalStreamWindows, AMissingPipeIsNotFound) {
    const auto stream = open_local_stream(fresh_pipe_text(), Clock::now() + kPatience);
    ASSERT_FALSE(stream.has_value());
    EXPECT_EQ(stream.error().kind, IoErrorKind::Os);
    EXPECT_EQ(classify_os_error(stream.error().os), OsErrorClass::NotFound) << stream.error().display();
}

// Every instance is held by a client. Another waits: it gets an instance
// the test makes while it waits, else it times out at its deadline.
TEST(LocalStreamWindows, ABusyPipeIsWaitedFor) {
    struct Case {
        const char* name;
        bool instance_made;  // a second instance, made while the client waits
    };
    const Case cases[] = {
        {"no instance made", false},
        {"an instance made while the client waits", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = fresh_pipe_text();
        std::promise<void> first_done;
        std::shared_future<void> first_ends = first_done.get_future().share();
        PipeInstance first(text, [&](HANDLE) { first_ends.wait(); }, 2);
        ASSERT_TRUE(first.made());
        auto holder = open_local_stream(text, Clock::now() + kPatience);
        ASSERT_TRUE(holder.has_value()) << holder.error().display();

        std::expected<LocalStream, IoError> waiter = std::unexpected(IoError{});
        std::optional<PipeInstance> second;
        if (c.instance_made) {
            auto waiting =
                std::async(std::launch::async, [&] { return open_local_stream(text, Clock::now() + kPatience); });
            EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout);
            second.emplace(text, [](HANDLE pipe) { write_text(pipe, "hi"); }, 2);
            waiter = waiting.get();
            EXPECT_TRUE(waiter.has_value()) << waiter.error().display();
        } else {
            // Nobody frees an instance: the deadline ends the wait.
            waiter = open_local_stream(text, Clock::now() + 1500ms);
            EXPECT_FALSE(waiter.has_value());
            if (!waiter) {
                EXPECT_TRUE(waiter.error().timed_out()) << waiter.error().display();
            }
        }
        waiter = std::unexpected(IoError{});
        holder = std::unexpected(IoError{});
        first_done.set_value();
    }
}

}  // namespace
}  // namespace quor::platform
