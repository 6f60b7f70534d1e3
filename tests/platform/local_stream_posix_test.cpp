// Local stream endpoints: pipe texts as socket names, connections over real
// Unix-domain sockets, deadlines, busy sockets and the peer check.

#include "platform/local_stream.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "helpers/fixtures.hpp"
#include "helpers/process_checks.hpp"

namespace quor::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using quor::testing::kPatience;
using quor::testing::ScopedEnv;
using quor::testing::TempDir;
namespace fs = std::filesystem;

// A listening Unix-domain socket at `path`, closed when dropped.
class Listener {
   public:
    // Binds and listens at once, so a client may connect as soon as the constructor returns; a
    // failed bind or listen is only reported through EXPECT, and the object is still built with
    // whatever descriptor `socket` gave.
    Listener(const fs::path& path, int backlog = 8) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The zeroed address keeps its last byte as the terminating nul, because at most `sizeof
        // sun_path - 1` bytes are copied.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
        EXPECT_EQ(::listen(fd_, backlog), 0);
    }
    // Closing the descriptor leaves the socket file on disk, which the stale-socket test relies
    // on.
    ~Listener() { ::close(fd_); }
    // Returns -1 on failure, so callers check the result is not negative.
    int accept() { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }
    int fd() const { return fd_; }

   private:
    int fd_ = -1;
};

// A plain connection to `path`, for filling a backlog.
int raw_connect(const fs::path& path) {
    // Connects without the code under test, so it can take a backlog place before the client being
    // tested arrives.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
}

// A private folder for the test's sockets.
class SocketDir {
   public:
    // `dir_` is built from `temp_`, so `temp_` must stay declared first; the 0700 mode keeps the
    // folder to this user.
    SocketDir() : dir_(temp_ / "s") {
        fs::create_directory(dir_);
        ::chmod(dir_.c_str(), 0700);
    }
    fs::path operator/(const std::string& name) const { return dir_ / name; }
    const fs::path& path() const { return dir_; }

   private:
    // Declared before `dir_` so it is made before `dir_` is computed from it and removed after it.
    TempDir temp_;
    fs::path dir_;
};

// Each row gives a pipe text and what `local_endpoint_name` should make of it. For example, one or
// two leading pipe prefixes are stripped, "a..\b" keeps only "b", and 100 bytes pass while 101 are
// refused.
TEST(LocalStream, EndpointNamesOfPipeTexts) {
    struct Case {
        std::string text;
        // A null name on an accepted row means the text should come back unchanged.
        const char* name;     // the bare name, or nullptr
        const char* message;  // the error, when refused
    };
    const std::vector<Case> cases = {
        {"\\\\.\\pipe\\tmb-v1-0123456789abcdef-shared", "tmb-v1-0123456789abcdef-shared", nullptr},
        {"\\\\.\\pipe\\\\\\.\\pipe\\tmb-v1-x-shared", "tmb-v1-x-shared", nullptr},
        {"quor-tm-no-broker", "quor-tm-no-broker", nullptr},
        {"a..\\b", "b", nullptr},
        {std::string(100, 'n'), nullptr, nullptr},
        {"", nullptr, "invalid pipe name \"\": the name is empty"},
        {"\\\\.\\pipe\\", nullptr, "invalid pipe name \"\": the name is empty"},
        {"../etc/passwd", nullptr, "invalid pipe name \"../etc/passwd\": a bare name holds no \"/\""},
        {"\\\\.\\pipe\\a/b", nullptr, "invalid pipe name \"a/b\": a bare name holds no \"/\""},
        {"..", nullptr, "invalid pipe name \"..\": a bare name holds no \"..\""},
        {"\\\\.\\pipe\\x..y", nullptr, "invalid pipe name \"x..y\": a bare name holds no \"..\""},
        {".", nullptr, "invalid pipe name \".\": a bare name is not \".\""},
        {std::string(101, 'n'), nullptr, "a bare name is at most 100 bytes long"},
        {std::string("ab\0c", 4), nullptr, "invalid nul value found at position 11"},
        {std::string("\xC3\xA9\0", 3), nullptr, "invalid nul value found at position 10"},
        {std::string("\xF0\x9F\x98\x80\0", 5), nullptr, "invalid nul value found at position 11"},
        {std::string("a\0\\b", 4), nullptr, "invalid nul value found at position 10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto name = local_endpoint_name(c.text);
        // A row with no message must be accepted; a row with a message must be refused with that
        // text.
        if (c.message == nullptr) {
            ASSERT_TRUE(name.has_value()) << name.error().display();
            EXPECT_EQ(*name, c.name ? std::string(c.name) : c.text);
        } else {
            ASSERT_FALSE(name.has_value());
            EXPECT_EQ(name.error().kind, IoErrorKind::InvalidInput);
            // Matches a substring, so any prefix the error adds around the message does not
            // matter.
            EXPECT_NE(name.error().display().find(c.message), std::string::npos) << name.error().display();
        }
    }
}

TEST(LocalStream, SocketPathMustFitTheAddress) {
    const fs::path dir = "/run/" + std::string(40, 'd');
    auto fits = local_endpoint_path(dir, "\\\\.\\pipe\\" + std::string(62, 'n'));  // 45 + 1 + 62 = 108 > 107
    ASSERT_FALSE(fits.has_value());
    EXPECT_EQ(fits.error().kind, IoErrorKind::InvalidInput);
    EXPECT_NE(fits.error().display().find("is too long (108 bytes, at most 107)"), std::string::npos)
        << fits.error().display();
    // With 61 bytes the path is 45 + 1 + 61 = 107 bytes, the largest that fits. The 62-byte case
    // above is counted without its pipe prefix, so the prefix is stripped before the length is
    // checked.
    auto just = local_endpoint_path(dir, std::string(61, 'n'));
    ASSERT_TRUE(just.has_value());
    EXPECT_EQ(*just, dir / std::string(61, 'n'));

    // The folder check does not hide the name rules: ".." is refused here too.
    auto bad = local_endpoint_path(dir, "..");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind, IoErrorKind::InvalidInput);
}

TEST(LocalStream, BytesBothWaysAndTheEndOfStream) {
    SocketDir dir;
    Listener listener(dir / "echo");
    auto stream = connect_local_socket(dir / "echo", Clock::now() + kPatience);
    ASSERT_TRUE(stream.has_value()) << stream.error().display();
    const int peer = listener.accept();
    ASSERT_GE(peer, 0);

    ASSERT_TRUE(stream->write_all("ping", Clock::now() + kPatience).has_value());
    char got[16] = {};
    ASSERT_EQ(::recv(peer, got, sizeof got, 0), 4);
    EXPECT_EQ(std::string(got, 4), "ping");
    ASSERT_EQ(::send(peer, "pong", 4, 0), 4);
    ::close(peer);

    std::string received;
    // With a two-byte buffer, "pong" takes at least two reads; a read of 0 bytes marks the end of
    // the stream after the peer closed.
    for (;;) {
        char buffer[2];
        auto n = stream->read_some(buffer, Clock::now() + kPatience);
        ASSERT_TRUE(n.has_value()) << n.error().display();
        if (*n == 0) break;
        received.append(buffer, *n);
    }
    EXPECT_EQ(received, "pong");
}

TEST(LocalStream, ReadAndWriteEndAtTheDeadline) {
    SocketDir dir;
    Listener listener(dir / "silent");
    auto stream = connect_local_socket(dir / "silent", Clock::now() + kPatience);
    ASSERT_TRUE(stream.has_value());
    // The accepted peer is kept open and idle, so reads find nothing and the socket buffers fill
    // up.
    const int peer = listener.accept();  // never reads, never writes

    char buffer[8];
    auto read = stream->read_some(buffer, Clock::now() + 200ms);
    ASSERT_FALSE(read.has_value());
    EXPECT_TRUE(read.error().timed_out());
    EXPECT_EQ(read.error().display(), "a read from the local stream did not complete before the deadline");

    // More than any socket buffer holds.
    const std::string plenty(64 << 20, 'x');
    // 64 MiB cannot all be queued while the peer never reads, so `write_all` must stop at its 200
    // ms deadline with a partial write.
    auto written = stream->write_all(plenty, Clock::now() + 200ms);
    ASSERT_FALSE(written.has_value());
    EXPECT_TRUE(written.error().timed_out());
    EXPECT_EQ(written.error().display(), "a write to the local stream did not complete before the deadline");

    // A deadline already passed still takes what is there.
    ASSERT_EQ(::send(peer, "x", 1, 0), 1);
    // The deadline is already a second in the past, yet the byte sent just before is returned
    // rather than a timeout.
    auto ready = stream->read_some(buffer, Clock::now() - 1s);
    ASSERT_TRUE(ready.has_value()) << ready.error().display();
    EXPECT_EQ(*ready, 1u);
    ::close(peer);
}

TEST(LocalStream, ConnectFailuresAreTheSystemsErrors) {
    SocketDir dir;
    auto missing = connect_local_socket(dir / "missing", Clock::now() + kPatience);
    ASSERT_FALSE(missing.has_value());
    // The system's error number and its "(os error N)" text are both kept, so ENOENT displays as
    // os error 2.
    EXPECT_EQ(missing.error().os_code(), ENOENT);
    EXPECT_NE(missing.error().display().find("(os error 2)"), std::string::npos);

    { Listener stale(dir / "stale"); }  // the file stays, nobody listens
    // The file from the dropped listener is still there with nobody listening, which the system
    // reports as ECONNREFUSED.
    auto refused = connect_local_socket(dir / "stale", Clock::now() + kPatience);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().os_code(), ECONNREFUSED);
}

TEST(LocalStream, BusySocketIsWaitedForUntilTheDeadline) {
    SocketDir dir;
    // A backlog of 0 leaves one pending place here, and the filler on the next line takes it.
    Listener listener(dir / "busy", 0);
    const int filler = raw_connect(dir / "busy");  // takes the one place in the backlog

    // Never freed: the wait ends at the deadline.
    auto timed_out = connect_local_socket(dir / "busy", Clock::now() + 300ms);
    ASSERT_FALSE(timed_out.has_value());
    EXPECT_TRUE(timed_out.error().timed_out()) << timed_out.error().display();
    EXPECT_EQ(timed_out.error().display(), "the wait for a busy local socket did not complete before the deadline");

    // Freed while the client waits: the connection is made.
    auto connecting = std::async(std::launch::async, [&] { return connect_local_socket(dir / "busy", Clock::now() + kPatience); });
    // Checked at once: the connect is still pending because the backlog is full.
    EXPECT_EQ(connecting.wait_for(0s), std::future_status::timeout);
    // Accepting the filler frees its backlog place, so the client waiting in the background can
    // connect before its deadline.
    const int taken = listener.accept();  // the filler's place
    ASSERT_GE(taken, 0);
    auto connected = connecting.get();
    ASSERT_TRUE(connected.has_value()) << connected.error().display();
    // The client's connection is the next in the backlog.
    const int second = listener.accept();
    EXPECT_GE(second, 0);
    ::close(second);
    ::close(taken);
    ::close(filler);
}

TEST(LocalStream, PeerOfAnotherUserIsRefused) {
    // Changing this process's own user would be permanent, so a forked child does it, and only
    // root may do that.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
    SocketDir dir;
    const fs::path path = dir / "foreign";
    // The child writes one byte to the pipe once it is listening, so the connect is never tried
    // before that.
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        // Binds while still root, then drops the group before the user, since a process that is no
        // longer root can no longer change its group.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(1);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
        // Listens only after the change, so the listener is seen as that user and not as root.
        if (::listen(fd, 8) != 0) ::_exit(1);
        (void)!::write(ready[1], "r", 1);
        ::pause();  // until the test ends it
        ::_exit(0);
    }
    ::close(ready[1]);
    char flag = 0;
    // The parent has closed its write end, so if the child exits early this read returns 0 and the
    // assertion fails instead of hanging.
    ASSERT_EQ(::read(ready[0], &flag, 1), 1);
    ::close(ready[0]);

    // The child is killed and reaped before any assertion, so a failed check never leaves it
    // running.
    auto stream = connect_local_socket(path, Clock::now() + kPatience);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_FALSE(stream.has_value());
    EXPECT_EQ(stream.error().kind, IoErrorKind::PermissionDenied);
    EXPECT_NE(stream.error().display().find("runs as uid 65534, not as this user (uid 0)"), std::string::npos)
        << stream.error().display();
}

// Bare names resolve inside a "taskmote" folder under XDG_RUNTIME_DIR; both folders are made 0700
// before the listener binds.
TEST(LocalStream, PipeTextsOpenInTheRuntimeFolder) {
    TempDir temp;
    const fs::path xdg = temp / "xdg";
    fs::create_directory(xdg);
    ::chmod(xdg.c_str(), 0700);
    ScopedEnv env("XDG_RUNTIME_DIR", xdg.string());
    fs::create_directory(xdg / "taskmote");
    ::chmod((xdg / "taskmote").c_str(), 0700);
    Listener listener(xdg / "taskmote" / "tmb-v1-0123456789abcdef-shared");

    // The pipe prefix appears twice and is stripped both times, leaving the bare name of the
    // listener's socket.
    auto stream = open_local_stream("\\\\.\\pipe\\\\\\.\\pipe\\tmb-v1-0123456789abcdef-shared", Clock::now() + kPatience);
    ASSERT_TRUE(stream.has_value()) << stream.error().display();
    ::close(listener.accept());

    // A "/" or ".." in the name is refused as invalid input, so it never reaches the file system.
    auto escape = open_local_stream("\\\\.\\pipe\\../taskmote/tmb-v1-0123456789abcdef-shared", Clock::now() + kPatience);
    ASSERT_FALSE(escape.has_value());
    EXPECT_EQ(escape.error().kind, IoErrorKind::InvalidInput);

    ::chmod((xdg / "taskmote").c_str(), 0755);
    // The socket is still there, but once its folder is 0755 the open is refused as permission
    // denied, before any connection.
    auto open_folder = open_local_stream("tmb-v1-0123456789abcdef-shared", Clock::now() + kPatience);
    ASSERT_FALSE(open_folder.has_value());
    EXPECT_EQ(open_folder.error().kind, IoErrorKind::PermissionDenied);
}

}  // namespace
}  // namespace quor::platform
