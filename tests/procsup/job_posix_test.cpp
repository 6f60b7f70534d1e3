#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "helpers/process_checks.hpp"
#include "procsup/native_process.hpp"

namespace quor::procsup {
namespace {

using namespace std::chrono_literals;
using quor::testing::eventually;
using quor::testing::process_alive;
using quor::testing::read_pid_file;
using quor::testing::TempDir;
using quor::testing::test_child;
using quor::testing::touch;

constexpr auto kLong = std::chrono::nanoseconds(20s);

ProcessConfig child_config(std::vector<std::string> steps) {
    std::vector<std::string> argv{test_child()};
    for (auto& step : steps) argv.push_back(std::move(step));
    ProcessConfig config;
    config.command = ProcessCommand::argv(std::move(argv));
    config.capture = true;
    config.separate_stderr = true;
    config.stdin_mode = StdinMode::Null;
    return config;
}

std::vector<int> pids_of(const TempDir& dir, const std::vector<std::string>& names) {
    std::vector<int> pids;
    for (const auto& name : names) {
        auto pid = read_pid_file(dir / name);
        EXPECT_TRUE(pid.has_value()) << name;
        if (pid) pids.push_back(*pid);
    }
    return pids;
}

TEST(KillOnCloseJob, GrandchildEndsWhenTheProcessIsDroppedAfterTheChildExited) {
    TempDir dir;
    std::vector<int> pids;
    {
        NativeProcess process(child_config({"grandchild:" + (dir / "same").string(),
                                            "setsid-grandchild:" + (dir / "setsid").string(),
                                            "daemon-grandchild:" + (dir / "daemon").string(), "exit:0"}));
        ASSERT_TRUE(process.start().has_value());
        ASSERT_EQ(process.wait(kLong).value(), 0);
        pids = pids_of(dir, {"same", "setsid", "daemon"});
        for (int pid : pids) EXPECT_TRUE(process_alive(pid)) << pid;
    }
    for (int pid : pids) EXPECT_TRUE(eventually([&] { return !process_alive(pid); })) << pid;
}

TEST(KillOnCloseJob, KillEndsTheChildOnlyAndReleaseEndsTheRest) {
    TempDir dir;
    std::vector<int> pids;
    {
        NativeProcess process(child_config({"setsid-grandchild:" + (dir / "setsid").string(),
                                            "daemon-grandchild:" + (dir / "daemon").string(),
                                            "pidfile:" + (dir / "child").string(), "sleep:60000"}));
        ASSERT_TRUE(process.start().has_value());
        pids = pids_of(dir, {"child", "setsid", "daemon"});
        ASSERT_TRUE(process.kill().has_value());
        EXPECT_EQ(process.wait(std::nullopt).value(), 1);
        EXPECT_FALSE(process_alive(pids[0]));
        // The descendants stay in the job until it is released.
        EXPECT_TRUE(process_alive(pids[1]));
        EXPECT_TRUE(process_alive(pids[2]));
    }
    for (int pid : pids) EXPECT_TRUE(eventually([&] { return !process_alive(pid); })) << pid;
}

TEST(KillOnCloseJob, RunningChildKeepsItsJobAfterTheObjectIsDropped) {
    TempDir dir;
    int child = 0;
    int grandchild = 0;
    {
        NativeProcess process(child_config({"setsid-grandchild:" + (dir / "gc").string(),
                                            "pidfile:" + (dir / "child").string(),
                                            "wait-file:" + (dir / "go").string()}));
        ASSERT_TRUE(process.start().has_value());
        child = *read_pid_file(dir / "child");
        grandchild = *read_pid_file(dir / "gc");
    }
    // Dropping never kills: the child runs on and its job with it.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(process_alive(child));
    EXPECT_TRUE(process_alive(grandchild));
    touch(dir / "go");
    EXPECT_TRUE(eventually([&] { return !process_alive(child); }));
    EXPECT_TRUE(eventually([&] { return !process_alive(grandchild); }));
}

struct Collected {
    std::vector<ProcessEvent> events;
    std::size_t count(ProcessEventKind kind) const {
        std::size_t n = 0;
        for (const auto& e : events) n += e.event == kind;
        return n;
    }
};

// Receives events until `enough` holds (bounded).
void collect(Channel<ProcessEvent>::Receiver& receiver, Collected& into, const std::function<bool()>& enough) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!enough() && std::chrono::steady_clock::now() < deadline) {
        std::optional<ProcessEvent> event;
        if (receiver.recv_until(std::chrono::steady_clock::now() + 50ms, event) == RecvStatus::Value)
            into.events.push_back(*event);
    }
}

TEST(ProcessEvents, ChildAndDescendantEventsWithBothKinds) {
    TempDir dir;
    auto [sender, receiver] = Channel<ProcessEvent>::make();
    const std::string go = (dir / "go").string();
    NativeProcess process(child_config({"waiting-grandchild:" + (dir / "g1").string() + ":" + go,
                                        "waiting-grandchild:" + (dir / "g2").string() + ":" + go, "wait-file:" + go,
                                        "exit:6"}),
                          ProcessEventSink{sender, {kChildEvents, kDescendantEvents}}, std::nullopt, std::nullopt);
    sender.close();
    ASSERT_TRUE(process.start().has_value());
    const auto grandchildren = pids_of(dir, {"g1", "g2"});
    Collected got;
    collect(receiver, got, [&] { return got.count(ProcessEventKind::DescendantStarted) >= 2; });
    touch(dir / "go");
    EXPECT_EQ(process.wait(kLong).value(), 6);
    collect(receiver, got, [&] {
        return got.count(ProcessEventKind::DescendantExited) >= 2 && got.count(ProcessEventKind::Exited) >= 1;
    });
    // Once the job has no process left the pump ends and drops its sender;
    // the process object still holds one, so the channel stays open.
    std::optional<ProcessEvent> extra;
    EXPECT_EQ(receiver.recv_until(std::chrono::steady_clock::now() + 200ms, extra), RecvStatus::Timeout);

    const std::uint32_t child = *process.pid();
    EXPECT_EQ(got.count(ProcessEventKind::Started), 1u);
    EXPECT_EQ(got.count(ProcessEventKind::Exited), 1u);
    std::set<std::uint32_t> started, exited;
    for (const auto& e : got.events) {
        if (e.event == ProcessEventKind::DescendantStarted) started.insert(e.pid);
        if (e.event == ProcessEventKind::DescendantExited) exited.insert(e.pid);
        if (e.event == ProcessEventKind::Started || e.event == ProcessEventKind::Exited) {
            EXPECT_EQ(e.pid, child);
            EXPECT_EQ(e.kind, kChildEvents);
        } else {
            EXPECT_EQ(e.kind, kDescendantEvents);
        }
        if (e.event == ProcessEventKind::Exited) {
            EXPECT_EQ(e.exit_code, 6);
        }
    }
    const std::set<std::uint32_t> expected{static_cast<std::uint32_t>(grandchildren[0]),
                                           static_cast<std::uint32_t>(grandchildren[1])};
    EXPECT_EQ(started, expected);
    EXPECT_EQ(exited, expected);
    EXPECT_EQ(got.events.front().event, ProcessEventKind::Started);
}

TEST(ProcessEvents, DescendantKindOnlyReportsNoChildEvents) {
    TempDir dir;
    auto [sender, receiver] = Channel<ProcessEvent>::make();
    const std::string go = (dir / "go").string();
    NativeProcess process(child_config({"waiting-grandchild:" + (dir / "g1").string() + ":" + go, "wait-file:" + go}),
                          ProcessEventSink{sender, {kDescendantEvents}}, std::nullopt, std::nullopt);
    sender.close();
    ASSERT_TRUE(process.start().has_value());
    Collected got;
    collect(receiver, got, [&] { return got.count(ProcessEventKind::DescendantStarted) >= 1; });
    touch(dir / "go");
    EXPECT_EQ(process.wait(kLong).value(), 0);
    collect(receiver, got, [&] { return got.count(ProcessEventKind::DescendantExited) >= 1; });
    EXPECT_EQ(got.count(ProcessEventKind::Started), 0u);
    EXPECT_EQ(got.count(ProcessEventKind::Exited), 0u);
    EXPECT_EQ(got.count(ProcessEventKind::DescendantStarted), 1u);
    EXPECT_EQ(got.count(ProcessEventKind::DescendantExited), 1u);
}

TEST(ProcessEvents, DroppedReceiverChangesNothing) {
    TempDir dir;
    auto [sender, receiver] = Channel<ProcessEvent>::make();
    receiver.close();
    NativeProcess process(child_config({"grandchild:" + (dir / "g").string(), "exit:0"}),
                          ProcessEventSink{sender, {kChildEvents, kDescendantEvents}}, std::nullopt, std::nullopt);
    ASSERT_TRUE(process.start().has_value());
    EXPECT_EQ(process.wait(kLong).value(), 0);
    ASSERT_TRUE(read_pid_file(dir / "g").has_value());
    EXPECT_TRUE(process.kill().has_value());
}

}  // namespace
}  // namespace quor::procsup
