// The broker client's whole sequence against the fake broker program over
// real Unix-domain sockets: greeting, refusal, handoff, backend pipe,
// direct endpoint, requests and replies, and every way they can fail.

#include "procsup/broker_client.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "broker_test_support.hpp"
#include "procsup/broker_endpoint.hpp"

namespace quor::procsup {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using quor::testing::FakeBroker;
using quor::testing::from_hex;
using quor::testing::kPatience;
using quor::testing::protoc_decode;
using quor::testing::RuntimeDirEnv;
using quor::testing::ScopedEnv;
using quor::testing::to_hex;

// The backend pipe the fake brokers negotiate, in its Windows-prefixed form. The client opens it
// by the bare name after the prefix, which scene.backend() serves by default.
constexpr const char* kBackend = "\\\\.\\pipe\\quor-backend";

// One test's world: a private runtime folder, the client's time-out, and the
// fake brokers and backends started in it. The time-out is generous unless
// a test is about running into it.
class Scene {
   public:
    // Members are built in declaration order, so env_'s private runtime folder and both variables
    // are in place before the body resolves the broker path. disable_ gives TASKMOTE_DISABLE no
    // value, so a setting from outside cannot turn the client off.
    explicit Scene(std::chrono::milliseconds timeout = kPatience)
        : timeout_("TASKMOTE_BROKER_CLIENT_TIMEOUT_MS", std::to_string(timeout.count())),
          disable_("TASKMOTE_DISABLE", std::nullopt) {
        broker_path_ = resolve_broker_pipe_path().value();
        // The broker's own name is the text after the last backslash: \\.\pipe\tmb-... gives
        // tmb-....
        broker_name_ = broker_path_.substr(broker_path_.rfind('\\') + 1);
    }

    // A fake in the broker role, listening under the user's broker name.
    FakeBroker& broker(std::vector<std::string> options) { return start(broker_name_, std::move(options), "broker"); }
    // A fake in the backend role, under quor-backend unless a test names another pipe.
    FakeBroker& backend(const std::string& name = "quor-backend", std::vector<std::string> options = {}) {
        return start(name, std::move(options), "backend");
    }

    // The daemon client's parameters, with the current user's broker pipe.
    BrokerConnectParams params() const { return quor::testing::daemon_client_params(broker_path_); }
    // The pipe text of the user's broker.
    const std::string& broker_path() const { return broker_path_; }
    // A folder for the test's own files.
    std::filesystem::path scratch() const { return env_.temp().path(); }

   private:
    // A fake that did not get ready ends the test here (its log is in the
    // failure FakeBroker reported).
    FakeBroker& start(const std::string& name, std::vector<std::string> options, const char* role) {
        // The role goes after the caller's options.
        options.insert(options.end(), {"--role", role});
        // Each fake is held through unique_ptr, so the reference returned stays valid as fakes_
        // grows and lasts as long as the scene.
        fakes_.push_back(std::make_unique<FakeBroker>(env_.dir(), name, std::move(options), env_.temp().path()));
        if (!fakes_.back()->ready()) throw std::runtime_error("the fake " + std::string(role) + " " + name + " is not ready");
        return *fakes_.back();
    }

    // The private runtime folder every fake and the client resolve their sockets in.
    RuntimeDirEnv env_;
    // The client's time-out in milliseconds, taken from the constructor argument.
    ScopedEnv timeout_;
    ScopedEnv disable_;
    std::string broker_path_;
    std::string broker_name_;
    // Declared last, so it is destroyed first: every fake goes before the variables and the
    // runtime folder are put back.
    std::vector<std::unique_ptr<FakeBroker>> fakes_;
};

// Text for assertion messages: "connected", or the formatted connect error.
std::string describe(const std::expected<BrokerClient, BrokerConnectError>& result) {
    return result ? std::string("connected") : fmt_broker_connect_error(result.error());
}

// The full backend-pipe path. The broker answers the greeting with the negotiated values, the
// client closes the broker pipe, and each request goes to the backend, which echoes its payload.
TEST(BrokerClient, GreetingBackendPipeAndRequests) {
    Scene scene;
    FakeBroker& broker = scene.broker({"--backend", kBackend});
    FakeBroker& backend = scene.backend();

    auto client = connect_broker_client(scene.params());
    ASSERT_TRUE(client.has_value()) << describe(client);
    EXPECT_EQ(client->mode(), BrokerConnectionMode::BackendPipe);
    ASSERT_TRUE(client->negotiated().has_value());
    EXPECT_EQ(client->negotiated()->negotiated_protocol, 31820u);
    EXPECT_EQ(client->negotiated()->daemon_version, "2.8.1");
    EXPECT_EQ(client->negotiated()->backend_pipe, kBackend);
    EXPECT_EQ(client->negotiated()->warnings, std::vector<std::string>{"first warning"});
    EXPECT_EQ(client->negotiated()->connection_id, 99u);

    // The greeting the broker got: request 1 on the control plane with the
    // client's Hello.
    ASSERT_TRUE(broker.saw("hello "));
    // The broker logs the raw greeting frame as hex after "hello ".
    const std::string frame = from_hex(broker.line("hello "));
    const auto decoded = decode_frame(frame);
    ASSERT_TRUE(decoded.has_value());
    // 18 is the length of "envelope_version: ", so protoc's text starts with that field.
    EXPECT_EQ(protoc_decode("Frame", frame).substr(0, 18), "envelope_version: ");
    EXPECT_EQ(decoded->envelope_version, 1u);
    EXPECT_EQ(decoded->kind, 0);
    EXPECT_EQ(decoded->payload_protocol, 0u);
    EXPECT_EQ(decoded->request_id, 1u);
    // The expected text is the Hello the daemon client's parameters produce, with this process's
    // pid.
    EXPECT_EQ(protoc_decode("Hello", decoded->payload),
              "hello_version: 1\nenvelope_version: 1\nservice_name: \"quor\"\nclient_version: \"2.8.1\"\n"
              "client_capabilities: 1\ngreeting: \"hello\"\nclient_pid: " +
                  std::to_string(::getpid()) + "\npackage_name: \"taskmote\"\npackage_version: \"4.9.0\"\n");
    // The broker pipe is closed once the backend pipe is open.
    EXPECT_TRUE(broker.saw("eof"));

    // The greeting itself went out as request 1, yet service ids start again at 1 after the
    // connect.
    for (std::uint64_t id : {1u, 2u, 3u}) {
        auto reply = broker_request(*client, kDaemonServiceProtocol, "ping" + std::to_string(id));
        ASSERT_TRUE(reply.has_value()) << fmt_frame_error(reply.error());
        EXPECT_EQ(reply->payload, "echo:ping" + std::to_string(id));
        EXPECT_EQ(reply->request_id, id);
        EXPECT_EQ(reply->kind, 1);
        // The backend logs each request as its id, the protocol 31820 and the payload in hex.
        EXPECT_TRUE(backend.saw("request " + std::to_string(id) + " 31820 " + to_hex("ping" + std::to_string(id))));
    }
    // Replacing the value with an error destroys the BrokerClient, and with it the backend pipe.
    client = std::unexpected(BrokerConnectError{});  // dropping the client closes its pipe
    EXPECT_TRUE(backend.saw("eof"));
}

// Each greeting mode of the fake ends the connect with its own error kind. The first case gives
// the whole formatted message and the rest a part of it. Codes 12 and -5 both come out as
// Unspecified.
TEST(BrokerClient, GreetingRepliesThatFail) {
    struct Case {
        std::vector<std::string> options;
        BrokerConnectErrorKind kind;
        std::string text;  // fmt_broker_connect_error, or a part of it
    };
    const std::vector<Case> cases = {
        {{"--greeting", "refused", "--code", "3", "--reason", "spawn failed", "--retry", "250"},
         BrokerConnectErrorKind::RefusedByBroker,
         "broker refused the connection (ErrorBackendSpawnFailed, retry after 250 ms): spawn failed"},
        {{"--greeting", "refused", "--code", "4"}, BrokerConnectErrorKind::RefusedByBroker, "(ErrorRateLimited,"},
        {{"--greeting", "refused", "--code", "12"}, BrokerConnectErrorKind::RefusedByBroker, "(Unspecified,"},
        {{"--greeting", "refused", "--code", "-5"}, BrokerConnectErrorKind::RefusedByBroker, "(Unspecified,"},
        {{"--greeting", "version2"}, BrokerConnectErrorKind::Protocol,
         "broker reply violates the protocol: envelope_version is not v1"},
        {{"--greeting", "kind-request"}, BrokerConnectErrorKind::Protocol, "kind is not RESPONSE"},
        {{"--greeting", "kind-event"}, BrokerConnectErrorKind::Protocol, "kind is not RESPONSE"},
        {{"--greeting", "protocol7"}, BrokerConnectErrorKind::Protocol, "payload_protocol is not control-plane"},
        {{"--greeting", "compressed"}, BrokerConnectErrorKind::Protocol, "payload is compressed"},
        {{"--greeting", "no-result"}, BrokerConnectErrorKind::MissingResult, "broker hello reply has no result"},
        {{"--greeting", "bad-payload"}, BrokerConnectErrorKind::HelloDecode, "broker hello reply did not decode"},
        {{"--greeting", "garbage"}, BrokerConnectErrorKind::FrameDecode, "broker reply frame did not decode"},
        {{"--greeting", "bad-marker"}, BrokerConnectErrorKind::Framing, "bad frame marker 0x02 (expected 0x01)"},
        {{"--greeting", "huge"}, BrokerConnectErrorKind::Framing, "frame too large: 16777217 bytes (limit 16777216)"},
        {{"--greeting", "truncated"}, BrokerConnectErrorKind::Framing, "while reading the frame body"},
        {{"--greeting", "short-header"}, BrokerConnectErrorKind::Framing, "while reading the body length header"},
        {{"--greeting", "close"}, BrokerConnectErrorKind::Framing, "while reading the framing byte"},
    };
    for (const auto& c : cases) {
        // Traces the mode, plus the code for refusals that give one, e.g. "refused 3".
        SCOPED_TRACE(c.options[1] + (c.options.size() > 3 ? " " + c.options[3] : ""));
        Scene scene;
        FakeBroker& broker = scene.broker(c.options);
        // Decided by the reply: the deadline is far away.
        auto client = connect_broker_client(scene.params());
        ASSERT_FALSE(client.has_value());
        EXPECT_EQ(client.error().kind, c.kind);
        EXPECT_NE(fmt_broker_connect_error(client.error()).find(c.text), std::string::npos)
            << fmt_broker_connect_error(client.error());
        // Whatever failed, the client closed the broker pipe (unless the
        // broker closed it first).
        const std::string mode = c.options[1];
        // In these three modes the fake drops the connection itself, so no eof from the client is
        // expected.
        if (mode != "truncated" && mode != "short-header" && mode != "close") {
            EXPECT_TRUE(broker.saw("eof"));
        }
    }
}

// Code 8 comes back as ErrorVersionBlocked, with the reason text and the retry delay in
// milliseconds kept as given.
TEST(BrokerClient, RefusalCarriesReasonRetryAndCode) {
    Scene scene;
    scene.broker({"--greeting", "refused", "--code", "8", "--reason", "blocked", "--retry", "1500"});
    auto client = connect_broker_client(scene.params());
    ASSERT_FALSE(client.has_value());
    ASSERT_EQ(client.error().kind, BrokerConnectErrorKind::RefusedByBroker);
    EXPECT_EQ(client.error().reason, "blocked");
    EXPECT_EQ(client.error().retry_after_ms, 1500u);
    EXPECT_EQ(client.error().code, BrokerErrorCode::ErrorVersionBlocked);
}

TEST(BrokerClient, OversizedGreetingIsNotSent) {
    Scene scene;
    FakeBroker& broker = scene.broker({"--backend", kBackend});
    BrokerConnectParams params = scene.params();
    // The service name alone fills kMaxFrameBody, so the encoded Hello with its other fields is
    // over the limit. The size is checked before anything is written.
    params.service_name = std::string(kMaxFrameBody, 's');
    auto client = connect_broker_client(params);
    ASSERT_FALSE(client.has_value());
    ASSERT_EQ(client.error().kind, BrokerConnectErrorKind::Framing);
    EXPECT_EQ(client.error().frame.kind, FrameErrorKind::TooLarge);
    EXPECT_GT(client.error().frame.length, kMaxFrameBody);
    EXPECT_EQ(client.error().frame.limit, kMaxFrameBody);
    // The broker pipe was opened, nothing was written, and it was closed.
    EXPECT_TRUE(broker.saw("eof"));
    // An empty line means no "hello " entry was logged.
    EXPECT_EQ(broker.line("hello "), "");
}

TEST(BrokerClient, SilentBrokerEndsAtTheDeadline) {
    // A 400 ms time-out keeps the wait short: the fake reads the greeting and never answers.
    Scene scene(400ms);
    FakeBroker& broker = scene.broker({"--greeting", "silent"});
    auto client = connect_broker_client(scene.params());
    ASSERT_FALSE(client.has_value());
    EXPECT_EQ(client.error().kind, BrokerConnectErrorKind::Io);
    EXPECT_TRUE(client.error().io.timed_out());
    // The error text is the shared round-trip time-out message, not the OS text.
    EXPECT_EQ(client.error().io.display(), kRoundTripTimedOut);
    // The greeting was sent and never answered; the abandoned greeting
    // closes its pipe by itself.
    EXPECT_TRUE(broker.saw("hello "));
    EXPECT_TRUE(broker.saw("eof"));
}

TEST(BrokerClient, BusyBrokerIsWaitedForWithinTheDeadline) {
    {
        SCOPED_TRACE("freed while the client waits");
        Scene scene;
        // Busy until the test frees it: the client waits, and connects once
        // the place is free.
        const auto freed = scene.scratch() / "free";
        FakeBroker& broker = scene.broker({"--busy-until", freed.string(), "--backend", kBackend});
        scene.backend();
        // The connect runs on another thread. wait_for(0s) reporting timeout shows it has not
        // returned while the broker is busy.
        auto connecting = std::async(std::launch::async, [&] { return connect_broker_client(scene.params()); });
        EXPECT_EQ(connecting.wait_for(0s), std::future_status::timeout);
        EXPECT_TRUE(broker.log().empty());  // nothing got in
        // touch creates the file the fake waits for, and get() then waits for the connect to
        // finish.
        quor::testing::touch(freed);
        auto client = connecting.get();
        ASSERT_TRUE(client.has_value()) << describe(client);
        EXPECT_EQ(client->mode(), BrokerConnectionMode::BackendPipe);
        EXPECT_TRUE(broker.saw("hello "));
    }
    {
        SCOPED_TRACE("never freed");
        // The file is never made, so the connect runs into its 500 ms deadline.
        Scene scene(500ms);
        scene.broker({"--busy-until", (scene.scratch() / "never").string()});
        auto client = connect_broker_client(scene.params());
        ASSERT_FALSE(client.has_value());
        EXPECT_EQ(client.error().kind, BrokerConnectErrorKind::Io);
        EXPECT_TRUE(client.error().io.timed_out());
        EXPECT_EQ(client.error().io.display(), kRoundTripTimedOut);
    }
}

TEST(BrokerClient, UnreachableBroker) {
    Scene scene;
    // Nobody listens on the user's broker pipe.
    auto missing = connect_broker_client(scene.params());
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, BrokerConnectErrorKind::Io);
    EXPECT_EQ(missing.error().io.os_code(), ENOENT);

    // The daemon client's placeholder when no path could be derived.
    BrokerConnectParams params = scene.params();
    params.broker_pipe_path = "quor-tm-no-broker";
    auto placeholder = connect_broker_client(params);
    ASSERT_FALSE(placeholder.has_value());
    EXPECT_EQ(placeholder.error().kind, BrokerConnectErrorKind::Io);
    EXPECT_EQ(placeholder.error().io.os_code(), ENOENT);

    // The nul is at index 3 of tmb\0x, and 9 prefix units before it make position 12, the same
    // count windows_pipe_file_name reports.
    params.broker_pipe_path = std::string("tmb\0x", 5);
    auto nul = connect_broker_client(params);
    ASSERT_FALSE(nul.has_value());
    EXPECT_EQ(nul.error().io.display(), "invalid nul value found at position 12");
}

// Each case points XDG_RUNTIME_DIR at a folder whose taskmote subfolder breaks one rule. A
// 90-character folder name makes the socket path too long, and mode 0755 fails the 0700 check. The
// folder above is set to 0700 so only the subfolder differs.
TEST(BrokerClient, RuntimeFolderProblemsMakeTheBrokerUnreachable) {
    Scene scene;
    quor::testing::TempDir temp;
    struct Case {
        const char* name;
        std::filesystem::path xdg;
        mode_t taskmote_mode;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"socket path too long", temp / std::string(90, 'x'), 0700, "is too long"},
        {"runtime folder open to others", temp / "open", 0755, "has mode 0755, not 0700"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directories(c.xdg / "taskmote");
        ::chmod(c.xdg.c_str(), 0700);
        ::chmod((c.xdg / "taskmote").c_str(), c.taskmote_mode);
        ScopedEnv xdg("XDG_RUNTIME_DIR", c.xdg.string());
        auto client = connect_broker_client(scene.params());
        ASSERT_FALSE(client.has_value());
        EXPECT_EQ(client.error().kind, BrokerConnectErrorKind::Io);
        EXPECT_NE(fmt_broker_connect_error(client.error()).find(c.text), std::string::npos)
            << fmt_broker_connect_error(client.error());
    }
}

TEST(BrokerClient, BrokerOfAnotherUserIsUnreachable) {
    // Only root can run a fake as uid 65534, so other users skip the test.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to serve as another user";
    Scene scene;
    FakeBroker& broker = scene.broker({"--as-uid", "65534", "--backend", kBackend});
    auto client = connect_broker_client(scene.params());
    ASSERT_FALSE(client.has_value());
    EXPECT_EQ(client.error().kind, BrokerConnectErrorKind::Io);
    // The fake accepts and then closes; the client refuses it as PermissionDenied, naming the
    // other uid.
    EXPECT_EQ(client.error().io.kind, platform::IoErrorKind::PermissionDenied);
    EXPECT_NE(fmt_broker_connect_error(client.error()).find("runs as uid 65534, not as this user"), std::string::npos)
        << fmt_broker_connect_error(client.error());
    // Nothing was sent to it.
    EXPECT_TRUE(broker.saw("accept"));
    EXPECT_TRUE(broker.saw("eof"));
    EXPECT_EQ(broker.line("hello "), "");
}

// After the greeting, the client opens the negotiated backend by the bare name after the prefix.
// An empty name, an unserved name, a name with / or .., an absolute path and a backend of another
// uid each fail, and in each case the broker pipe is closed.
TEST(BrokerClient, BackendPipesThatFail) {
    struct Case {
        const char* name;
        std::string backend_pipe;
        bool serve_backend_as_other_user;
        BrokerConnectErrorKind kind;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"empty backend pipe", "", false, BrokerConnectErrorKind::EmptyBackendPipe,
         "broker negotiated an empty backend pipe"},
        {"nobody listens", "\\\\.\\pipe\\quor-gone", false, BrokerConnectErrorKind::BackendIo,
         "backend pipe I/O failed: No such file or directory (os error 2)"},
        {"a path out of the folder", "\\\\.\\pipe\\../../etc/x", false, BrokerConnectErrorKind::BackendIo,
         "invalid pipe name \"../../etc/x\": a bare name holds no \"/\""},
        {"a parent segment", "\\\\.\\pipe\\..", false, BrokerConnectErrorKind::BackendIo,
         "invalid pipe name \"..\": a bare name holds no \"..\""},
        {"an absolute path", "/etc/passwd", false, BrokerConnectErrorKind::BackendIo, "a bare name holds no \"/\""},
        {"served by another user", kBackend, true, BrokerConnectErrorKind::BackendIo,
         "runs as uid 65534, not as this user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without root, only the other-user case is left out; continue lets the other cases run,
        // where GTEST_SKIP would end them all.
        if (c.serve_backend_as_other_user && ::geteuid() != 0) continue;
        Scene scene;
        FakeBroker& broker = scene.broker({"--backend", c.backend_pipe});
        if (c.serve_backend_as_other_user) scene.backend("quor-backend", {"--as-uid", "65534"});
        auto client = connect_broker_client(scene.params());
        ASSERT_FALSE(client.has_value());
        EXPECT_EQ(client.error().kind, c.kind);
        EXPECT_NE(fmt_broker_connect_error(client.error()).find(c.text), std::string::npos)
            << fmt_broker_connect_error(client.error());
        EXPECT_TRUE(broker.saw("eof"));
    }
}

// The fake answers the greeting with request id 7, and the connect still succeeds.
TEST(BrokerClient, GreetingReplyIdIsNotChecked) {
    Scene scene;
    scene.broker({"--greeting", "reply-id7", "--backend", kBackend});
    scene.backend();
    auto client = connect_broker_client(scene.params());
    ASSERT_TRUE(client.has_value()) << describe(client);
    // The client's own counter starts at 1 whatever the greeting's reply said.
    EXPECT_EQ(client->next_request_id(), 1u);
}

// The backend answers one request in each mode; a null text means the reply is accepted. Unlike
// the greeting, a reply with envelope version 2 passes. 16777217 is one byte over the 16777216
// limit.
TEST(BrokerClient, RepliesThatFail) {
    struct Case {
        const char* mode;
        FrameErrorKind kind;  // Io with no text: the reply is accepted
        const char* text;
    };
    const std::vector<Case> cases = {
        {"echo", FrameErrorKind::Io, nullptr},
        {"version2", FrameErrorKind::Io, nullptr},
        {"wrong-id", FrameErrorKind::RequestIdMismatch, "response request_id 7 does not match request 1"},
        {"wrong-protocol", FrameErrorKind::ProtocolMismatch,
         "response payload_protocol 31821 does not match request protocol 31820"},
        {"wrong-kind", FrameErrorKind::KindNotResponse, "response kind 2 is not RESPONSE"},
        {"truncated", FrameErrorKind::Eof, "unexpected end of stream while reading the frame body"},
        {"huge", FrameErrorKind::TooLarge, "frame too large: 16777217 bytes (limit 16777216)"},
        {"bad-marker", FrameErrorKind::BadMarker, "bad frame marker 0x00 (expected 0x01)"},
        {"garbage", FrameErrorKind::Decode, "frame decode failed: failed to decode Protobuf message: Frame"},
        {"close", FrameErrorKind::Eof, "unexpected end of stream while reading the framing byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        Scene scene;
        scene.broker({"--backend", kBackend});
        scene.backend("quor-backend", {"--reply", c.mode});
        auto client = connect_broker_client(scene.params());
        ASSERT_TRUE(client.has_value()) << describe(client);
        // Decided by the reply: the deadline is far away.
        auto reply = broker_request(*client, kDaemonServiceProtocol, "ping");
        // A null text marks the modes whose reply is accepted.
        if (c.text == nullptr) {
            ASSERT_TRUE(reply.has_value()) << fmt_frame_error(reply.error());
            EXPECT_EQ(reply->payload, "echo:ping");
        } else {
            ASSERT_FALSE(reply.has_value());
            EXPECT_EQ(reply.error().kind, c.kind);
            EXPECT_NE(fmt_frame_error(reply.error()).find(c.text), std::string::npos) << fmt_frame_error(reply.error());
        }
    }
}

// Since the connect starts between before and after, a deadline at start plus kPatience falls
// between before plus kPatience and after plus kPatience. A caller's bound earlier than that is
// returned exactly.
TEST(BrokerClient, OneDeadlineBoundsTheWholeExchange) {
    // The client's deadline is counted from the start of the connect: its
    // time-out, or the caller's bound when that comes first.
    {
        Scene scene(kPatience);
        scene.broker({"--backend", kBackend});
        scene.backend();
        struct Case {
            const char* name;
            std::optional<std::chrono::milliseconds> latest;  // the caller's bound, after the start
            bool bound_holds;
        };
        const std::vector<Case> cases = {
            {"no bound of the caller's", std::nullopt, false},
            {"a bound after the time-out", kPatience + 1h, false},
            {"a bound before the time-out", kPatience / 2, true},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            BrokerConnectParams params = scene.params();
            const auto before = Clock::now();
            if (c.latest) params.latest_deadline = before + *c.latest;
            auto client = connect_broker_client(params);
            const auto after = Clock::now();
            ASSERT_TRUE(client.has_value()) << describe(client);
            if (c.bound_holds) {
                EXPECT_EQ(client->deadline(), *params.latest_deadline);
            } else {
                EXPECT_GE(client->deadline(), before + kPatience);
                EXPECT_LE(client->deadline(), after + kPatience);
            }
        }
    }
    {
        // A request waits no longer than that deadline: here a bound of the
        // caller's that has passed by the time the request waits for its
        // reply, which never comes. The direct endpoint, a listening socket
        // with room, opens without waiting; the request is written at once.
        Scene scene;
        // The direct fake reads the request and never answers.
        FakeBroker& direct = scene.backend("quor-direct", {"--reply", "silent"});
        BrokerConnectParams params = scene.params();
        params.direct_endpoint = "\\\\.\\pipe\\quor-direct";
        // A bound of now is already past when the request waits for its reply, so the write goes
        // through but the wait times out at once.
        params.latest_deadline = Clock::now();
        auto client = connect_broker_client(params);
        ASSERT_TRUE(client.has_value()) << describe(client);
        ASSERT_EQ(client->mode(), BrokerConnectionMode::Direct);
        EXPECT_EQ(client->deadline(), *params.latest_deadline);
        auto reply = broker_request(*client, kDaemonServiceProtocol, "ping");
        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(reply.error().kind, FrameErrorKind::Io);
        EXPECT_TRUE(reply.error().io.timed_out()) << fmt_frame_error(reply.error());
        EXPECT_TRUE(direct.saw("request 1 31820 " + to_hex("ping")));
    }
}

// Ids run up to the uint64 maximum and then wrap to 1, skipping 0; next_request_id_after applies
// the same rule without a connection. 61 and 62 in the log are to_hex of a and b.
TEST(BrokerClient, RequestIdsCountAndWrap) {
    Scene scene;
    scene.broker({"--backend", kBackend});
    FakeBroker& backend = scene.backend();
    auto client = connect_broker_client(scene.params());
    ASSERT_TRUE(client.has_value()) << describe(client);
    const std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
    client->set_next_request_id(last);
    auto at_last = broker_request(*client, kDaemonServiceProtocol, "a");
    ASSERT_TRUE(at_last.has_value()) << fmt_frame_error(at_last.error());
    EXPECT_EQ(at_last->request_id, last);
    EXPECT_EQ(client->next_request_id(), 1u);
    auto wrapped = broker_request(*client, kDaemonServiceProtocol, "b");
    ASSERT_TRUE(wrapped.has_value()) << fmt_frame_error(wrapped.error());
    EXPECT_EQ(wrapped->request_id, 1u);
    EXPECT_TRUE(backend.saw("request " + std::to_string(last) + " 31820 61"));
    EXPECT_TRUE(backend.saw("request 1 31820 62"));

    EXPECT_EQ(next_request_id_after(1), 2u);
    EXPECT_EQ(next_request_id_after(last - 1), last);
    EXPECT_EQ(next_request_id_after(last), 1u);
}

TEST(BrokerClient, OversizedRequestIsNotSentAndTheClientGoesOn) {
    Scene scene;
    scene.broker({"--backend", kBackend});
    FakeBroker& backend = scene.backend();
    auto client = connect_broker_client(scene.params());
    ASSERT_TRUE(client.has_value()) << describe(client);
    // A payload of kMaxFrameBody bytes plus the frame's other fields is over the limit, so it is
    // refused before any write.
    auto too_large = broker_request(*client, kDaemonServiceProtocol, std::string(kMaxFrameBody, 'x'));
    ASSERT_FALSE(too_large.has_value());
    EXPECT_EQ(too_large.error().kind, FrameErrorKind::TooLarge);
    EXPECT_GT(too_large.error().length, kMaxFrameBody);
    auto next = broker_request(*client, kDaemonServiceProtocol, "small");
    ASSERT_TRUE(next.has_value()) << fmt_frame_error(next.error());
    // The refused request still used id 1, so the next one carries 2.
    EXPECT_EQ(next->request_id, 2u);
    const auto log = backend.log();
    // Counts the log lines that start with "request ": only the small request arrived.
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("request ", 0) == 0; }), 1);
}

TEST(BrokerClient, RepliesReadThroughTheClientsBuffer) {
    Scene scene;
    scene.broker({"--backend", kBackend});
    // After the first request, the fake writes two replies at once.
    FakeBroker& backend = scene.backend("quor-backend", {"--reply", "two-in-one"});
    auto client = connect_broker_client(scene.params());
    ASSERT_TRUE(client.has_value()) << describe(client);
    auto first = broker_request(*client, kDaemonServiceProtocol, "one");
    ASSERT_TRUE(first.has_value()) << fmt_frame_error(first.error());
    EXPECT_EQ(first->payload, "echo:one");
    // The second reply came with the first and waits in the buffer.
    auto second = broker_request(*client, kDaemonServiceProtocol, "two");
    ASSERT_TRUE(second.has_value()) << fmt_frame_error(second.error());
    // The second reply came out of the client's buffer, with id 2 matching the second request.
    EXPECT_EQ(second->payload, "early");
    EXPECT_EQ(second->request_id, 2u);
    EXPECT_TRUE(backend.saw("request 2 31820 " + to_hex("two")));
}

// In these cases the direct endpoint is used when the client's version matches, the endpoint is
// served and it lies inside the folder. The broker is then never contacted and negotiated() is
// empty. Otherwise the client greets the broker and uses the backend pipe, and a served direct
// fake gets nothing. A trailing space in client_version is enough to differ.
TEST(BrokerClient, DirectEndpoint) {
    struct Case {
        const char* name;
        std::string endpoint;
        const char* client_version;
        bool serve_direct;
        BrokerConnectionMode mode;
    };
    const std::vector<Case> cases = {
        {"same versions, endpoint served", "\\\\.\\pipe\\quor-direct", "2.8.1", true, BrokerConnectionMode::Direct},
        {"versions differ", "\\\\.\\pipe\\quor-direct", "2.8.1 ", true, BrokerConnectionMode::BackendPipe},
        {"endpoint not served", "\\\\.\\pipe\\quor-direct", "2.8.1", false, BrokerConnectionMode::BackendPipe},
        {"endpoint out of the folder", "\\\\.\\pipe\\../quor-direct", "2.8.1", true, BrokerConnectionMode::BackendPipe},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        FakeBroker& broker = scene.broker({"--backend", kBackend});
        scene.backend();
        // Null when the case serves no direct endpoint, so it is read only where one exists.
        FakeBroker* direct = c.serve_direct ? &scene.backend("quor-direct") : nullptr;
        BrokerConnectParams params = scene.params();
        params.direct_endpoint = c.endpoint;
        params.client_version = c.client_version;
        auto client = connect_broker_client(params);
        ASSERT_TRUE(client.has_value()) << describe(client);
        EXPECT_EQ(client->mode(), c.mode);
        auto reply = broker_request(*client, kDaemonServiceProtocol, "via");
        ASSERT_TRUE(reply.has_value()) << fmt_frame_error(reply.error());
        if (c.mode == BrokerConnectionMode::Direct) {
            EXPECT_EQ(client->endpoint(), c.endpoint);
            EXPECT_FALSE(client->negotiated().has_value());
            EXPECT_TRUE(direct->saw("request 1 31820"));
            EXPECT_TRUE(broker.log().empty());  // the broker was never contacted
        } else {
            EXPECT_TRUE(broker.saw("hello "));
            if (direct) {
                // An empty line means the direct fake logged no request.
                EXPECT_EQ(direct->line("request"), "");
            }
        }
    }
}

TEST(BrokerClient, Handoff) {
    // The handoff is waited for only when the caller wants one, bit 0 of the
    // capabilities is set and the token is not empty; any failure of the
    // wait falls back to the backend pipe. The broker's event decides every
    // case but the silent broker that is waited for: the wait is long there,
    // and short only where it runs out.
    struct Case {
        const char* handoff;  // what the broker sends after the greeting
        bool want;
        std::vector<std::string> negotiated;  // capability and token options
        BrokerConnectionMode mode;
        bool waits_out;  // the whole handoff wait passes
    };
    // --caps 3 still has bit 0 set, so the handoff is taken; 0 and 2 lack it.
    const std::vector<Case> cases = {
        {"ack", true, {}, BrokerConnectionMode::Handoff, false},
        {"ack", false, {}, BrokerConnectionMode::BackendPipe, false},
        {"ack", true, {"--caps", "3"}, BrokerConnectionMode::Handoff, false},
        {"ack", true, {"--caps", "0"}, BrokerConnectionMode::BackendPipe, false},
        {"ack", true, {"--caps", "2"}, BrokerConnectionMode::BackendPipe, false},
        {"ack", true, {"--token", ""}, BrokerConnectionMode::BackendPipe, false},
        {"bad-token", true, {}, BrokerConnectionMode::BackendPipe, false},
        {"refused", true, {}, BrokerConnectionMode::BackendPipe, false},
        {"wrong-kind", true, {}, BrokerConnectionMode::BackendPipe, false},
        {"silent", true, {}, BrokerConnectionMode::BackendPipe, true},
        // Not waited for (a wait here would hold the test for the whole
        // handoff wait).
        {"silent", false, {}, BrokerConnectionMode::BackendPipe, false},
        {"silent", true, {"--caps", "0"}, BrokerConnectionMode::BackendPipe, false},
    };
    for (const auto& c : cases) {
        // The trace names the broker's handoff mode, the caller's wish and any capability or token
        // options.
        std::string name = std::string(c.handoff) + (c.want ? " wanted" : " not wanted");
        for (const auto& option : c.negotiated) name += " " + option;
        SCOPED_TRACE(name);
        Scene scene;
        std::vector<std::string> options = {"--backend", kBackend, "--handoff", c.handoff};
        options.insert(options.end(), c.negotiated.begin(), c.negotiated.end());
        FakeBroker& broker = scene.broker(options);
        FakeBroker& backend = scene.backend();
        BrokerConnectParams params = scene.params();
        params.want_handoff = c.want;
        // 200 ms only where the wait is meant to run out; elsewhere kPatience keeps a slow event
        // from looking like a failure.
        params.handoff_wait = c.waits_out ? 200ms : kPatience;
        auto client = connect_broker_client(params);
        ASSERT_TRUE(client.has_value()) << describe(client);
        EXPECT_EQ(client->mode(), c.mode);
        ASSERT_TRUE(client->negotiated().has_value());
        // The token is empty only in the --token "" case, found by its option pair.
        const bool no_token = c.negotiated.size() == 2 && c.negotiated[0] == "--token";
        EXPECT_EQ(client->negotiated()->handle_passed_token, no_token ? "" : "tok-123");
        auto reply = broker_request(*client, kDaemonServiceProtocol, "x");
        ASSERT_TRUE(reply.has_value()) << fmt_frame_error(reply.error());
        // In Handoff mode the broker's own connection carries requests; otherwise the backend
        // does. 78 is to_hex of x.
        FakeBroker& served = c.mode == BrokerConnectionMode::Handoff ? broker : backend;
        EXPECT_TRUE(served.saw("request 1 31820 78"));
        if (c.mode == BrokerConnectionMode::BackendPipe) {
            // A fallback to the backend pipe closes the broker pipe.
            EXPECT_TRUE(broker.saw("eof"));
        }
    }
}

// The client waits for the broker's handoff event as long as the broker
// holds it back, and takes the handoff once it comes.
TEST(BrokerClient, HandoffIsWaitedForUntilTheBrokerSendsIt) {
    Scene scene;
    const auto send = scene.scratch() / "send-handoff";
    FakeBroker& broker =
        scene.broker({"--backend", kBackend, "--handoff", "ack", "--hold-handoff-until", send.string()});
    FakeBroker& backend = scene.backend();
    BrokerConnectParams params = scene.params();
    params.want_handoff = true;
    params.handoff_wait = kPatience;
    // The connect runs on another thread, so the test can look at the broker while the event is
    // held back.
    auto connecting = std::async(std::launch::async, [&] { return connect_broker_client(params); });
    // The greeting is answered and the event held back: the client is still
    // connecting, its broker pipe open.
    ASSERT_TRUE(broker.saw("holding the handoff"));
    EXPECT_EQ(connecting.wait_for(0s), std::future_status::timeout);
    const auto log = broker.log();
    // No eof in the broker's log: the client still holds the broker pipe open.
    EXPECT_EQ(std::count(log.begin(), log.end(), "eof"), 0);
    quor::testing::touch(send);
    auto client = connecting.get();
    ASSERT_TRUE(client.has_value()) << describe(client);
    EXPECT_EQ(client->mode(), BrokerConnectionMode::Handoff);
    auto reply = broker_request(*client, kDaemonServiceProtocol, "x");
    ASSERT_TRUE(reply.has_value()) << fmt_frame_error(reply.error());
    EXPECT_TRUE(broker.saw("request 1 31820 78"));
    // The backend got nothing: the handed-off connection carried the request.
    EXPECT_TRUE(backend.log().empty());
}

// check_handoff_ready judges one read result against the negotiated token. The cases fix the order
// of its checks: read, frame decode, envelope version before kind, kind EVENT, handoff protocol,
// no encoding (any nonzero value, negative too), payload decode, token echo before acceptance,
// then acceptance. The request id and trace fields are not checked.
TEST(BrokerClient, HandoffReadyChecks) {
    const std::string token = "tok-123";
    // Builds a HandoffAck payload by hand. An empty echo or a false acceptance leaves that field
    // out, so an empty payload has no token to match.
    auto ack = [](const std::string& echoed, bool accepted) {
        std::string out;
        if (!echoed.empty()) out += std::string("\x0a", 1) + static_cast<char>(echoed.size()) + echoed;
        if (accepted) out += std::string("\x10\x01", 2);
        return out;
    };
    // A frame that passes every check, which change then spoils in one field, encoded as the body
    // read from the stream.
    auto event = [&](auto change) {
        Frame frame;
        frame.envelope_version = 1;
        frame.kind = static_cast<std::int32_t>(FrameKind::Event);
        frame.payload_protocol = kHandoffProtocol;
        frame.payload = ack(token, true);
        frame.request_id = 9;
        change(frame);
        return std::expected<std::string, FrameError>(frame_to_vec(frame));
    };
    FrameError eof;
    eof.kind = FrameErrorKind::Eof;
    eof.label = "framing byte";
    struct Case {
        const char* name;
        std::expected<std::string, FrameError> body;
        const char* failure;  // nullptr: the handoff is ready
    };
    const std::vector<Case> cases = {
        {"an accepted echo", event([](Frame&) {}), nullptr},
        {"any request id, trace fields", event([](Frame& f) { f.request_id = 0, f.traceparent = "t"; }), nullptr},
        {"the frame could not be read", std::unexpected(eof), "failed to read handoff-ready frame"},
        {"the body is not a Frame", std::string("\xff\xff\xff", 3), "failed to decode handoff-ready Frame"},
        {"envelope version 2", event([](Frame& f) { f.envelope_version = 2; }), "envelope_version is not v1"},
        {"envelope version 0", event([](Frame& f) { f.envelope_version = 0; }), "envelope_version is not v1"},
        {"version checked before kind", event([](Frame& f) { f.envelope_version = 2, f.kind = 1; }),
         "envelope_version is not v1"},
        {"a Response", event([](Frame& f) { f.kind = 1; }), "kind is not EVENT"},
        {"a Request", event([](Frame& f) { f.kind = 0; }), "kind is not EVENT"},
        {"the control plane", event([](Frame& f) { f.payload_protocol = 0; }), "payload_protocol is not handoff"},
        {"the daemon service", event([](Frame& f) { f.payload_protocol = kDaemonServiceProtocol; }),
         "payload_protocol is not handoff"},
        {"compressed", event([](Frame& f) { f.payload_encoding = 1; }), "payload is compressed"},
        {"compressed, negative", event([](Frame& f) { f.payload_encoding = -1; }), "payload is compressed"},
        {"the payload is not a HandoffAck", event([](Frame& f) { f.payload = std::string("\x0a\x05", 2); }),
         "failed to decode handoff-ready HandoffAck payload"},
        {"another token", event([&](Frame& f) { f.payload = ack("tok-999", true); }),
         "handoff-ready token echo does not match the negotiated token"},
        {"a shorter token", event([&](Frame& f) { f.payload = ack("tok-12", true); }),
         "handoff-ready token echo does not match the negotiated token"},
        {"no token", event([&](Frame& f) { f.payload = ack("", true); }),
         "handoff-ready token echo does not match the negotiated token"},
        {"token checked before acceptance", event([&](Frame& f) { f.payload = ack("x", false); }),
         "handoff-ready token echo does not match the negotiated token"},
        {"refused", event([&](Frame& f) { f.payload = ack(token, false); }), "broker relayed a refused handoff"},
        {"an empty HandoffAck", event([&](Frame& f) { f.payload.clear(); }),
         "handoff-ready token echo does not match the negotiated token"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // On failure the error is the plain message string compared below.
        auto checked = check_handoff_ready(c.body, token);
        if (c.failure == nullptr) {
            EXPECT_TRUE(checked.has_value()) << checked.error();
        } else {
            ASSERT_FALSE(checked.has_value());
            EXPECT_EQ(checked.error(), c.failure);
        }
    }
}

// A bad-token handoff falls back to the backend pipe, but this broker negotiates none, so the
// connect ends with EmptyBackendPipe.
TEST(BrokerClient, HandoffWithoutABackendPipe) {
    Scene scene;
    scene.broker({"--handoff", "bad-token"});
    BrokerConnectParams params = scene.params();
    params.want_handoff = true;
    auto client = connect_broker_client(params);
    ASSERT_FALSE(client.has_value());
    EXPECT_EQ(client.error().kind, BrokerConnectErrorKind::EmptyBackendPipe);
}

// Only the exact value 1 disables the broker. 0, true, empty and a leading space are invalid, and
// the error keeps the raw value.
TEST(BrokerClient, DisableSwitch) {
    struct Case {
        std::optional<std::string> value;
        BrokerConnectErrorKind kind;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"1", BrokerConnectErrorKind::Disabled, "broker disabled by TASKMOTE_DISABLE=1"},
        {"0", BrokerConnectErrorKind::DisableValueInvalid, "invalid TASKMOTE_DISABLE value \"0\""},
        {"true", BrokerConnectErrorKind::DisableValueInvalid, "invalid TASKMOTE_DISABLE value \"true\""},
        {"", BrokerConnectErrorKind::DisableValueInvalid, "invalid TASKMOTE_DISABLE value \"\""},
        {" 1", BrokerConnectErrorKind::DisableValueInvalid, "invalid TASKMOTE_DISABLE value \" 1\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(*c.value);
        Scene scene;
        FakeBroker& broker = scene.broker({"--backend", kBackend});
        // Set after the scene, so it sits over the scene's own TASKMOTE_DISABLE with no value.
        ScopedEnv disable("TASKMOTE_DISABLE", c.value);
        auto client = connect_broker_client(scene.params());
        ASSERT_FALSE(client.has_value());
        EXPECT_EQ(client.error().kind, c.kind);
        if (c.kind == BrokerConnectErrorKind::DisableValueInvalid) {
            EXPECT_EQ(client.error().value, *c.value);
        }
        EXPECT_NE(fmt_broker_connect_error(client.error()).find(c.text), std::string::npos)
            << fmt_broker_connect_error(client.error());
        // Nothing was opened: a connection of the test's own, made after
        // the client returned, is the first the broker accepts.
        auto sentinel = platform::open_local_stream(scene.broker_path(), Clock::now() + kPatience);
        ASSERT_TRUE(sentinel.has_value()) << sentinel.error().display();
        Frame mark;
        mark.payload = "sentinel";
        ASSERT_TRUE(write_frame(*sentinel, mark, Clock::now() + kPatience).has_value());
        ASSERT_TRUE(broker.saw("hello "));
        // The broker's log must be exactly that accept and that frame, so the client opened
        // nothing.
        EXPECT_EQ(broker.log(), (std::vector<std::string>{"accept", "hello " + to_hex(frame_to_vec(mark))}));
    }
    EXPECT_EQ(broker_disabled_setting_from(std::nullopt).kind, BrokerDisabledSetting::Kind::Enabled);
    const auto lossy = broker_disabled_setting_from(std::string("\xff"));
    EXPECT_EQ(lossy.kind, BrokerDisabledSetting::Kind::Invalid);
    // A byte that is not UTF-8 comes back replaced by U+FFFD in UTF-8.
    EXPECT_EQ(lossy.value, "\xEF\xBF\xBD");
}

// The variable gives milliseconds. Surrounding ASCII and Unicode spaces are trimmed and one
// leading + is allowed. Zero, a minus sign, a second +, inner spaces, exponents, units, a value
// past the uint64 maximum and text that is not UTF-8 all give the 30 s default.
TEST(BrokerClient, TimeoutSetting) {
    struct Case {
        std::optional<std::string> value;
        std::chrono::milliseconds expected;
    };
    const std::vector<Case> cases = {
        {std::nullopt, 30s},
        {"1500", 1500ms},
        {"  1500\t\n", 1500ms},
        {"\u00a01500\u3000", 1500ms},
        {"+250", 250ms},
        {"1", 1ms},
        {"0", 30s},
        {"+0", 30s},
        {"-5", 30s},
        {"1e3", 30s},
        {"abc", 30s},
        {"12ms", 30s},
        {"", 30s},
        {"+", 30s},
        {"++5", 30s},
        {"1 000", 30s},
        {"18446744073709551616", 30s},
        {std::string("\xff" "100"), 30s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        EXPECT_EQ(broker_client_timeout_from(c.value), c.expected);
    }
    // The uint64 maximum itself is accepted, which is longer than a year.
    EXPECT_GT(broker_client_timeout_from("18446744073709551615"), std::chrono::hours(24 * 365));
    ScopedEnv env("TASKMOTE_BROKER_CLIENT_TIMEOUT_MS", " 42 ");
    // broker_client_timeout reads the variable and trims it the same way.
    EXPECT_EQ(broker_client_timeout(), 42ms);
}

}  // namespace
}  // namespace quor::procsup
