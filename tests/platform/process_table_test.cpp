// The process table and the forced end on every system (a /proc walk on
// Linux, a toolhelp snapshot with creation times on Windows), seen through a
// child this program starts; and the kill-on-close job around a child and
// its descendants.

#include "platform/process_table.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "helpers/process_checks.hpp"
#include "helpers/test_os.hpp"
#include "platform/child_process.hpp"
#include "platform/process_start_time.hpp"

QUOR_REGISTER_NO_LEFTOVER_CHECK();

namespace quor::platform {
namespace {

using namespace std::chrono_literals;
using quor::testing::answers_ping;
using quor::testing::eventually;
using quor::testing::kPatience;
using quor::testing::process_alive;
using quor::testing::read_pid_file;
using quor::testing::TempDir;
using quor::testing::test_child;

std::uint64_t now_seconds() { return static_cast<std::uint64_t>(std::time(nullptr)); }

// A test child running `steps`, under its own job (which ends it, and what
// it started, when the test ends).
struct JobChild {
    ChildProcess child;
    KillOnCloseJob job;
    std::uint32_t pid() const { return child.id(); }
};

std::optional<JobChild> start_child(std::vector<std::string> steps) {
    ProcessRequest request;
    request.program = test_child();
    for (auto& step : steps) request.args.push_back(CommandArg{std::move(step)});
    request.stdin_mode = StdioMode::Null;
    auto child = spawn_process(request);
    EXPECT_TRUE(child.has_value()) << (child ? "" : child.error().display());
    if (!child) return std::nullopt;
    auto job = place_in_kill_on_close_job(*child);
    EXPECT_TRUE(job.has_value()) << (job ? "" : job.error().display());
    if (!job) return std::nullopt;
    return JobChild{std::move(*child), std::move(*job)};
}

TEST(ProcessTableSnapshot, ListsAChildWithThisProgramAsParentAndItsStartTime) {
    const std::uint64_t before = now_seconds();
    auto child = start_child({"sleep:600000"});
    ASSERT_TRUE(child);
    const std::uint64_t after = now_seconds();

    auto table = ProcessTable::snapshot();
    ASSERT_TRUE(table.has_value()) << table.error().display();
    const ProcessRecord* record = table->find(child->pid());
    ASSERT_NE(record, nullptr);
    // Its parents lead to this program (on POSIX through the keeper that
    // started it, on Windows at once).
    const auto self = static_cast<std::uint32_t>(test_os::current_pid());
    const ProcessRecord* up = record;
    for (int step = 0; step < 3 && up != nullptr && up->pid != self; ++step)
        up = up->parent ? table->find(*up->parent) : nullptr;
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(up->pid, self);
    // Started while this test looked at the clock (whole seconds, so one
    // second either side).
    EXPECT_GE(record->start_time + 1, before);
    EXPECT_LE(record->start_time, after + 1);
    EXPECT_NE(record->start_mark, 0u);
    EXPECT_EQ(process_start_time(child->pid()), record->start_time);
    // The records come sorted by id.
    for (std::size_t i = 1; i < table->processes().size(); ++i)
        EXPECT_LT(table->processes()[i - 1].pid, table->processes()[i].pid);
    EXPECT_EQ(table->find(0), nullptr);
}

TEST(ProcessTableSnapshot, AnEndedChildIsNotListed) {
    auto child = start_child({"exit:0"});
    ASSERT_TRUE(child);
    const auto code = child->child.wait_for(kPatience);
    ASSERT_TRUE(code.has_value() && code->has_value());
    EXPECT_TRUE(eventually([&] {
        auto table = ProcessTable::snapshot();
        return table.has_value() && table->find(child->pid()) == nullptr;
    }));
    EXPECT_EQ(process_start_time(child->pid()), std::nullopt);
}

// A record whose start differs from the running process's (what a record of
// an earlier holder of the same id looks like) ends nothing; the record the
// snapshot made ends the child.
TEST(ProcessTableForcedEnd, OnlyTheRecordedProcessIsEnded) {
    TempDir dir;
    auto child = start_child({"pidfile:" + (dir / "child").string(), "sleep:600000"});
    ASSERT_TRUE(child);
    const auto pid = read_pid_file(dir / "child");
    ASSERT_TRUE(pid.has_value());
    auto table = ProcessTable::snapshot();
    ASSERT_TRUE(table.has_value());
    const ProcessRecord* record = table->find(child->pid());
    ASSERT_NE(record, nullptr);
    for (const std::uint64_t mark : {record->start_mark - 1, record->start_mark + 1, std::uint64_t{0}}) {
        SCOPED_TRACE(mark);
        ProcessRecord stale = *record;
        stale.start_mark = mark;
        EXPECT_FALSE(force_end_process(stale).has_value());
        EXPECT_FALSE(signal_process(stale, kSignalKill).has_value());
    }
    // It still runs after them: it answers.
    EXPECT_TRUE(answers_ping(dir / "child", *pid));

    ASSERT_TRUE(force_end_process(*record).has_value());
    const auto code = child->child.wait_for(kPatience);
    ASSERT_TRUE(code.has_value());
    EXPECT_TRUE(code->has_value());
}

// The child starts a grandchild and ends; the grandchild lives on while the
// job is held and ends when it is released.
TEST(KillOnCloseJob, ReleasingItEndsWhatTheChildStarted) {
    TempDir dir;
    auto child = start_child({"grandchild:" + (dir / "gc").string()});
    ASSERT_TRUE(child);
    const auto code = child->child.wait_for(kPatience);
    ASSERT_TRUE(code.has_value() && code->has_value());
    EXPECT_EQ(**code, 0);
    const auto grandchild = read_pid_file(dir / "gc");
    ASSERT_TRUE(grandchild.has_value());
    EXPECT_TRUE(process_alive(*grandchild));
    child->job.release();
    EXPECT_TRUE(eventually([&] { return !process_alive(*grandchild); }));
}

}  // namespace
}  // namespace quor::platform
