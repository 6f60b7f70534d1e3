/*
 * Tests the job that NativeProcess keeps around its child on POSIX, and the process events it
 * reports. A test child is started with steps that fork grandchildren of several kinds, write pids
 * to files in a temporary directory and wait on marker files. This lets each test tell which
 * processes live after the child exits, after kill, and after the NativeProcess object is dropped.
 * Event tests give the process a sink holding a channel sender, close the test's own sender, and
 * read events until the channel reports that every sender is gone.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "helpers/process_checks.hpp"
#include "procsup/native_process.hpp"

namespace quor::procsup {
namespace {

using namespace std::chrono_literals;
using quor::testing::answers_ping;
using quor::testing::eventually;
using quor::testing::kPatience;
using quor::testing::process_alive;
using quor::testing::read_pid_file;
using quor::testing::TempDir;
using quor::testing::test_child;
using quor::testing::touch;

// kPatience converted to nanoseconds, the unit that wait and the line readers take.
constexpr auto kLong = std::chrono::nanoseconds(kPatience);

// Output is captured with standard error kept apart, and standard input is the null device; each
// step goes to the test child as one argument after its path.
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

// A missing file is reported as a failure for that name and skipped, so callers compare the count
// to know whether every pid was read.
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
        // The grandchild, setsid-grandchild and daemon-grandchild steps each leave a process
        // behind, detached to a different degree. All three live on while the object exists and
        // end once it is dropped after the child exited.
        NativeProcess process(child_config({"grandchild:" + (dir / "same").string(),
                                            "setsid-grandchild:" + (dir / "setsid").string(),
                                            "daemon-grandchild:" + (dir / "daemon").string(), "exit:0"}));
        ASSERT_TRUE(process.start().has_value());
        // The child exits 0 at once, so wait returns before the grandchildren are checked.
        ASSERT_EQ(process.wait(kLong).value(), 0);
        pids = pids_of(dir, {"same", "setsid", "daemon"});
        ASSERT_EQ(pids.size(), 3u);
        // The child has ended; what it started lives on while the job is held.
        EXPECT_TRUE(answers_ping(dir / "same", pids[0]));
        EXPECT_TRUE(answers_ping(dir / "setsid", pids[1]));
        EXPECT_TRUE(answers_ping(dir / "daemon", pids[2]));
    }
    // Checked with eventually, since ending and reaping the rest of the job takes time after the
    // drop.
    for (int pid : pids) EXPECT_TRUE(eventually([&] { return !process_alive(pid); })) << pid;
}

TEST(KillOnCloseJob, KillEndsTheChildOnlyAndReleaseEndsTheRest) {
    TempDir dir;
    std::vector<int> pids;
    {
        NativeProcess process(child_config({"setsid-grandchild:" + (dir / "setsid").string(),
                                            "daemon-grandchild:" + (dir / "daemon").string(),
                                            "pidfile:" + (dir / "child").string(), "sleep:600000"}));
        ASSERT_TRUE(process.start().has_value());
        pids = pids_of(dir, {"child", "setsid", "daemon"});
        ASSERT_EQ(pids.size(), 3u);
        // kill ends only the child; wait then reports 1, the code a kill gives.
        ASSERT_TRUE(process.kill().has_value());
        EXPECT_EQ(process.wait(std::nullopt).value(), 1);
        EXPECT_FALSE(process_alive(pids[0]));
        // The descendants stay in the job until it is released.
        EXPECT_TRUE(answers_ping(dir / "setsid", pids[1]));
        EXPECT_TRUE(answers_ping(dir / "daemon", pids[2]));
    }
    for (int pid : pids) EXPECT_TRUE(eventually([&] { return !process_alive(pid); })) << pid;
}

// The child is still running when the object goes away, so neither it nor its grandchild is
// killed. Both end only after the go file lets the child exit.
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
    // Dropping never kills: the child runs on and its job with it; both
    // answer once the object is gone.
    EXPECT_TRUE(answers_ping(dir / "child", child));
    EXPECT_TRUE(answers_ping(dir / "gc", grandchild));
    touch(dir / "go");
    // The grandchild is expected to end once the child has exited, with no object left to release
    // the job.
    EXPECT_TRUE(eventually([&] { return !process_alive(child); }));
    EXPECT_TRUE(eventually([&] { return !process_alive(grandchild); }));
}

// Events in arrival order, with a count per kind for the waiting conditions.
struct Collected {
    std::vector<ProcessEvent> events;
    std::size_t count(ProcessEventKind kind) const {
        std::size_t n = 0;
        for (const auto& e : events) n += e.event == kind;
        return n;
    }
};

// Receives events until `enough` holds or every sender is gone.
void collect(Channel<ProcessEvent>::Receiver& receiver, Collected& into, const std::function<bool()>& enough) {
    // Each wait is bounded by kPatience. A timeout or a closed channel returns quietly and leaves
    // the following expectations to fail.
    while (!enough()) {
        std::optional<ProcessEvent> event;
        const auto status = receiver.recv_until(std::chrono::steady_clock::now() + kPatience, event);
        if (status != RecvStatus::Value) return;
        into.events.push_back(*event);
    }
}

// Receives the events that are left, until every sender is gone (the
// process object dropped, the pump of its job ended).
void collect_rest(Channel<ProcessEvent>::Receiver& receiver, Collected& into) {
    // Unlike collect, a timeout here fails the test: a channel that never disconnects means some
    // sender outlived the process object.
    for (;;) {
        std::optional<ProcessEvent> event;
        const auto status = receiver.recv_until(std::chrono::steady_clock::now() + kPatience, event);
        if (status != RecvStatus::Value) {
            EXPECT_EQ(status, RecvStatus::Disconnected) << "a sender is still held";
            return;
        }
        into.events.push_back(*event);
    }
}

TEST(ProcessEvents, ChildAndDescendantEventsWithBothKinds) {
    TempDir dir;
    auto [sender, receiver] = Channel<ProcessEvent>::make();
    const std::string go = (dir / "go").string();
    std::optional<NativeProcess> process;
    process.emplace(child_config({"waiting-grandchild:" + (dir / "g1").string() + ":" + go,
                                  "waiting-grandchild:" + (dir / "g2").string() + ":" + go, "wait-file:" + go,
                                  "exit:6"}),
                    ProcessEventSink{sender, {kChildEvents, kDescendantEvents}}, std::nullopt, std::nullopt);
    // The sink holds its own copy of the sender. Closing the test's copy at once means the channel
    // disconnects only when the process and its job pump let go of theirs.
    sender.close();
    ASSERT_TRUE(process->start().has_value());
    // Both grandchildren and the child wait on the same go file, so all three are alive until it
    // is touched.
    const auto grandchildren = pids_of(dir, {"g1", "g2"});
    ASSERT_EQ(grandchildren.size(), 2u);
    Collected got;
    // Both descendant starts are collected before go is touched, so the later exits cannot be
    // confused with them.
    collect(receiver, got, [&] { return got.count(ProcessEventKind::DescendantStarted) >= 2; });
    touch(dir / "go");
    EXPECT_EQ(process->wait(kLong).value(), 6);
    collect(receiver, got, [&] {
        return got.count(ProcessEventKind::DescendantExited) >= 2 && got.count(ProcessEventKind::Exited) >= 1;
    });
    // The process object holds a sender of its own: the channel stays open
    // while it lives, whether or not the pump of its job has ended.
    std::optional<ProcessEvent> extra;
    // A deadline of now makes this a poll. Disconnected here would mean the living process object
    // held no sender.
    const auto status = receiver.recv_until(std::chrono::steady_clock::now(), extra);
    EXPECT_NE(status, RecvStatus::Disconnected);
    if (status == RecvStatus::Value) got.events.push_back(*extra);
    const std::uint32_t child = *process->pid();
    // Dropped, it lets go of it: what came until then is every event.
    process.reset();
    collect_rest(receiver, got);

    EXPECT_EQ(got.count(ProcessEventKind::Started), 1u);
    EXPECT_EQ(got.count(ProcessEventKind::Exited), 1u);
    // Child events must carry the child's pid, the child kind and, for the exit, code 6 from the
    // exit step. Descendant events carry the descendant kind, and the sets of started and exited
    // pids must both equal the two grandchildren.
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
    // Started is the very first event, before any descendant event.
    EXPECT_EQ(got.events.front().event, ProcessEventKind::Started);
}

// With only the descendant kind subscribed, the child's own start and exit are not sent, while the
// one grandchild's start and exit each come exactly once.
TEST(ProcessEvents, DescendantKindOnlyReportsNoChildEvents) {
    TempDir dir;
    auto [sender, receiver] = Channel<ProcessEvent>::make();
    const std::string go = (dir / "go").string();
    std::optional<NativeProcess> process;
    process.emplace(child_config({"waiting-grandchild:" + (dir / "g1").string() + ":" + go, "wait-file:" + go}),
                    ProcessEventSink{sender, {kDescendantEvents}}, std::nullopt, std::nullopt);
    sender.close();
    ASSERT_TRUE(process->start().has_value());
    Collected got;
    collect(receiver, got, [&] { return got.count(ProcessEventKind::DescendantStarted) >= 1; });
    touch(dir / "go");
    EXPECT_EQ(process->wait(kLong).value(), 0);
    collect(receiver, got, [&] { return got.count(ProcessEventKind::DescendantExited) >= 1; });
    // And every event that came besides, once the process object is dropped.
    process.reset();
    collect_rest(receiver, got);
    EXPECT_EQ(got.count(ProcessEventKind::Started), 0u);
    EXPECT_EQ(got.count(ProcessEventKind::Exited), 0u);
    EXPECT_EQ(got.count(ProcessEventKind::DescendantStarted), 1u);
    EXPECT_EQ(got.count(ProcessEventKind::DescendantExited), 1u);
}

// The receiver is closed before the process exists, so every send fails; start, wait and kill must
// still succeed as if no sink were given.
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
