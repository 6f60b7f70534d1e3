/*
 * Checks the POSIX side of the process table: parsing a /proc stat line and the btime line,
 * turning boot seconds, tick rate and start ticks into start seconds, taking a snapshot of live
 * processes, and sending signals through a record. Start seconds are boot seconds plus start ticks
 * divided by the tick rate, truncated. Records made by make_process_record and by the snapshot
 * must agree with process_start_time and with an independent /proc reading. A record keeps a start
 * mark beside its id, and signal_process and force_end_process must fail with ESRCH when the mark
 * does not match the running holder of that id. Tests that need a live target start a sleeping
 * test child inside a kill-on-close job.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <string>

#include "helpers/detached_checks.hpp"
#include "helpers/process_checks.hpp"
#include "platform/child_process.hpp"
#include "platform/proc_stat.hpp"
#include "platform/process_start_time.hpp"
#include "platform/process_table.hpp"

namespace quor::platform {
namespace {

using namespace std::chrono_literals;
using quor::testing::kPatience;
using quor::testing::start_seconds_from_proc;
using quor::testing::test_child;
using quor::testing::ZombieChild;

// A sleeping test child, started under its own job (which ends it when the
// test ends).
struct SleepingChild {
    // Members are destroyed in reverse order, so the job goes before the child when a
    // SleepingChild leaves scope.
    ChildProcess child;
    KillOnCloseJob job;
    // Narrows child.id() to int so it can be cast and compared like the values of ::getpid()
    // elsewhere in the file.
    int pid() const { return static_cast<int>(child.id()); }
};

// Uses EXPECT_TRUE rather than ASSERT_TRUE because gtest's ASSERT macros return void and cannot be
// used in a function that returns SleepingChild.
SleepingChild start_sleeping_child() {
    ProcessRequest request;
    request.program = test_child();
    // Asks the test child to sleep, so it is still alive when the test takes a snapshot and
    // signals it.
    request.args.push_back(CommandArg{"sleep:600000"});
    request.stdin_mode = StdioMode::Null;
    auto child = spawn_process(request);
    EXPECT_TRUE(child.has_value());
    // The job is made only after the spawn, and both results are moved into the returned struct,
    // so the caller owns the child and its job.
    auto job = place_in_kill_on_close_job(*child);
    EXPECT_TRUE(job.has_value());
    return SleepingChild{std::move(*child), std::move(*job)};
}

// ---- the stat line ------------------------------------------------------------

// 19 fields after the state; field 22 (start ticks) is the last here.
std::string stat_tail(const std::string& ppid, const std::string& start) {
    // Starts with the space after the closing parenthesis; the parser must read state S, the
    // parent, process group 50, session 60 and tty 0, and take the last value as start ticks, so a
    // case varies only the parent and the start.
    return " S " + ppid + " 50 60 0 -1 4194560 10 0 0 0 1 2 0 0 20 0 1 0 " + start + "\n";
}

// The name runs from the first '(' to the last ')', so spaces, inner parentheses and even a fake
// state and fields stay in comm: "42 ((x) (y) S 1 2 3)" gives comm "(x) (y) S 1 2 3" and the
// parent 8 that follows.
TEST(ProcStatLine, CommandNameRunsToTheLastParenthesis) {
    struct Case {
        std::string text;
        std::optional<std::string> comm;  // none: the line does not parse
        // These defaults fill the rejected cases, whose fields are never compared because the loop
        // skips lines that fail to parse.
        std::uint32_t pid = 42;
        std::uint32_t parent = 0;
        std::uint64_t start = 0;
    };
    const Case cases[] = {
        {"42 (sleep)" + stat_tail("7", "12345"), "sleep", 42, 7, 12345},
        {"42 (a b) c)" + stat_tail("7", "9"), "a b) c", 42, 7, 9},
        {"42 ((x) (y) S 1 2 3)" + stat_tail("8", "10"), "(x) (y) S 1 2 3", 42, 8, 10},
        {"42 ()" + stat_tail("1", "3"), "", 42, 1, 3},
        {"1 (init)" + stat_tail("0", "1"), "init", 1, 0, 1},
        {"42 (sleep) S 7 50 60 0", std::nullopt},           // too few fields
        {"42 (sleep)" + stat_tail("x", "1"), std::nullopt},  // parent not a number
        {"42 (sleep)" + stat_tail("7", "-1"), std::nullopt},
        {"(sleep)" + stat_tail("7", "1"), std::nullopt},     // no pid
        {"42 sleep" + stat_tail("7", "1"), std::nullopt},    // no parentheses
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto line = procfs::parse_stat_line(c.text);
        // Parsing must succeed exactly when a comm is expected; a failed ASSERT here ends the
        // whole test, not just this case.
        ASSERT_EQ(line.has_value(), c.comm.has_value());
        if (!line) continue;
        EXPECT_EQ(line->pid, c.pid);
        EXPECT_EQ(line->comm, *c.comm);
        // These fields come from stat_tail and are the same in every case.
        EXPECT_EQ(line->state, 'S');
        EXPECT_EQ(line->parent, c.parent);
        EXPECT_EQ(line->process_group, 50);
        EXPECT_EQ(line->session, 60);
        EXPECT_EQ(line->tty, 0);
        EXPECT_EQ(line->start_ticks, c.start);
    }
}

// parse_boot_time needs a line whose first word is btime followed by a number: "xbtime 5" and
// "btime x" are refused, while the extra spaces in "btime  99 " are accepted.
TEST(ProcStatLine, BootTimeAndStartSeconds) {
    struct BootCase {
        std::string text;
        std::optional<std::uint64_t> btime;
    };
    const BootCase boots[] = {
        {"cpu  1 2 3\nintr 5\nbtime 1700000000\nprocesses 9\n", 1700000000},
        {"btime 17\n", 17},
        {"cpu 1\nbtime  99 \n", 99},
        {"cpu 1\nprocesses 9\n", std::nullopt},
        {"xbtime 5\n", std::nullopt},
        {"btime x\n", std::nullopt},
    };
    for (const auto& c : boots) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(procfs::parse_boot_time(c.text), c.btime);
    }

    struct StartCase {
        std::uint64_t boot, rate, ticks, seconds;
    };
    // Integer division truncates: 12345 ticks at 100 per second add 123 seconds, giving 1123; at
    // 250 per second, 12345 / 250 = 49.38 becomes 49, giving 1049.
    const StartCase starts[] = {
        {1000, 100, 0, 1000},
        {1000, 100, 99, 1000},  // truncated, not rounded
        {1000, 100, 100, 1001},
        {1000, 100, 12345, 1123},
        {1000, 250, 12345, 1049},
    };
    for (const auto& c : starts) {
        SCOPED_TRACE(c.ticks);
        EXPECT_EQ(procfs::start_time_seconds({c.boot, c.rate}, c.ticks), c.seconds);
    }
}

// ---- the snapshot -------------------------------------------------------------

TEST(ProcessTable, ListsThisProgramWithItsParentAndStartTime) {
    auto table = ProcessTable::snapshot();
    ASSERT_TRUE(table.has_value()) << table.error().display();
    // Looks up this test program itself, which is alive and has a parent while the test runs.
    const ProcessRecord* self = table->find(static_cast<std::uint32_t>(::getpid()));
    ASSERT_NE(self, nullptr);
    ASSERT_TRUE(self->parent.has_value());
    EXPECT_EQ(*self->parent, static_cast<std::uint32_t>(::getppid()));
    // The same value as btime + field 22 / ticks computed independently, and
    // as the start-time lookup; a sensible moment in the past.
    EXPECT_EQ(self->start_time, start_seconds_from_proc(::getpid()));
    EXPECT_EQ(process_start_time(static_cast<std::uint32_t>(::getpid())), self->start_time);
    // Whole seconds from two sources: the start may be at most one second past now, and must lie
    // within the last 3600 seconds.
    const auto now = static_cast<std::uint64_t>(std::time(nullptr));
    EXPECT_LE(self->start_time, now + 1);
    EXPECT_GE(self->start_time + 3600, now);
    // Records come sorted; lookups of absent ids give nothing.
    for (std::size_t i = 1; i < table->processes().size(); ++i)
        EXPECT_LT(table->processes()[i - 1].pid, table->processes()[i].pid);
    // Neither 0 nor 0x7fffffff is expected in the table, so find must return null for them.
    EXPECT_EQ(table->find(0), nullptr);
    EXPECT_EQ(table->find(0x7fffffffu), nullptr);
}

TEST(ProcessTable, AZombieCountsAsEnded) {
    // The test goes on only once ready() reports that the zombie child is set up.
    ZombieChild zombie;
    ASSERT_TRUE(zombie.ready());
    auto table = ProcessTable::snapshot();
    ASSERT_TRUE(table.has_value());
    EXPECT_EQ(table->find(static_cast<std::uint32_t>(zombie.pid())), nullptr);
    EXPECT_EQ(process_start_time(static_cast<std::uint32_t>(zombie.pid())), std::nullopt);
    // /proc still shows it, so it is the table that leaves it out.
    EXPECT_TRUE(start_seconds_from_proc(zombie.pid()).has_value());
}

// Records given in any order come out sorted, and a repeated id keeps the first one: pid 5 with
// start 50 and parent 1 wins over 99 and parent 2, leaving three records. With clock {0, 1}, the
// start time equals the ticks passed.
TEST(ProcessTable, GivenRecordsKeepTheFirstOfAnId) {
    const procfs::BootClock clock{0, 1};
    const ProcessTable table({make_process_record(5, 1, 50, clock), make_process_record(3, std::nullopt, 30, clock),
                              make_process_record(5, 2, 99, clock), make_process_record(7, 0, 70, clock)});
    ASSERT_EQ(table.processes().size(), 3u);
    EXPECT_EQ(table.processes()[0].pid, 3u);
    EXPECT_FALSE(table.find(3)->parent.has_value());
    EXPECT_FALSE(table.find(7)->parent.has_value());  // parent id 0: none
    EXPECT_EQ(table.find(5)->start_time, 50u);
    EXPECT_EQ(table.find(5)->parent, std::optional<std::uint32_t>(1));
    EXPECT_EQ(table.find(4), nullptr);
}

// make_process_record must take start_time from start_time_seconds and keep the raw ticks as
// start_mark: 123456 ticks at 1000 per second add 123 seconds to the boot time.
TEST(ProcessTable, RecordsTakeTheirStartTimeFromTheOneComputation) {
    struct Case {
        procfs::BootClock clock;
        std::uint64_t ticks;
        std::uint64_t seconds;
    };
    const Case cases[] = {
        {{1'700'000'000, 100}, 0, 1'700'000'000},
        {{1'700'000'000, 100}, 199, 1'700'000'001},  // truncated
        {{1'700'000'000, 100}, 200, 1'700'000'002},
        {{1'700'000'000, 1000}, 123'456, 1'700'000'123},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ticks);
        const ProcessRecord record = make_process_record(42, 1, c.ticks, c.clock);
        EXPECT_EQ(record.start_time, c.seconds);
        EXPECT_EQ(record.start_time, procfs::start_time_seconds(c.clock, c.ticks));
        EXPECT_EQ(record.start_mark, c.ticks);
    }
}

// ---- signals ------------------------------------------------------------------

TEST(ProcessTableSignal, ReachesTheRecordedProcess) {
    struct Case {
        const char* name;
        bool forced;  // force_end_process, else signal_process with 15
    };
    // Each way of ending runs against a fresh child; the exit code is expected to be 128 plus the
    // signal number, which tells SIGTERM and SIGKILL apart.
    for (const Case c : {Case{"terminate", false}, Case{"forced end", true}}) {
        SCOPED_TRACE(c.name);
        auto child = start_sleeping_child();
        auto table = ProcessTable::snapshot();
        ASSERT_TRUE(table.has_value());
        const ProcessRecord* record = table->find(static_cast<std::uint32_t>(child.pid()));
        ASSERT_NE(record, nullptr);
        const auto sent = c.forced ? force_end_process(*record) : signal_process(*record, kSignalTerminate);
        EXPECT_TRUE(sent.has_value());
        const auto code = child.child.wait_for(kPatience);
        // Both layers of the wait result must hold a value before the code is read.
        ASSERT_TRUE(code.has_value() && code->has_value());
        EXPECT_EQ(**code, 128 + (c.forced ? SIGKILL : SIGTERM));
    }
}

// Copies of the live record that differ only in start_mark (one below, one above, and zero) must
// each be refused, by signal_process with ESRCH and by force_end_process.
TEST(ProcessTableSignal, AnIdHeldByAnotherProcessIsNotSignalled) {
    auto child = start_sleeping_child();
    auto table = ProcessTable::snapshot();
    ASSERT_TRUE(table.has_value());
    const ProcessRecord* record = table->find(static_cast<std::uint32_t>(child.pid()));
    ASSERT_NE(record, nullptr);
    // What a record of an earlier holder of the same id looks like: a start
    // that differs from the running process's.
    for (const std::uint64_t mark : {record->start_mark - 1, record->start_mark + 1, std::uint64_t{0}}) {
        ProcessRecord stale = *record;
        stale.start_mark = mark;
        const auto sent = signal_process(stale, kSignalKill);
        ASSERT_FALSE(sent.has_value());
        EXPECT_EQ(sent.error().code, ESRCH);
        EXPECT_FALSE(force_end_process(stale).has_value());
    }
    // None of them reached it: it ends by the signal sent now (a kill sent
    // before would have ended it already, and this one would not count).
    ASSERT_TRUE(signal_process(*record, kSignalTerminate).has_value());
    const auto code = child.child.wait_for(kPatience);
    ASSERT_TRUE(code.has_value() && code->has_value());
    EXPECT_EQ(**code, 128 + SIGTERM);
}

TEST(ProcessTableSignal, AnEndedProcessIsNotSignalled) {
    ZombieChild zombie;
    ASSERT_TRUE(zombie.ready());
    // The record is built from the zombie's own start ticks at index 19, so only its ended state,
    // not a wrong mark, can make the signal fail.
    const auto fields = quor::testing::stat_fields(zombie.pid());
    ASSERT_GE(fields.size(), 20u);
    const auto clock = procfs::read_boot_clock();
    ASSERT_TRUE(clock.has_value());
    const ProcessRecord record = make_process_record(static_cast<std::uint32_t>(zombie.pid()),
                                                     static_cast<std::uint32_t>(::getpid()), std::stoull(fields[19]), *clock);
    const auto sent = signal_process(record, kSignalKill);
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().code, ESRCH);
    // Ids 0 and 0x80000000 with a start mark of 0 must also fail with ESRCH.
    for (const std::uint32_t pid : {0u, 0x80000000u}) {
        const auto odd = signal_process(make_process_record(pid, std::nullopt, 0, *clock), kSignalKill);
        ASSERT_FALSE(odd.has_value());
        EXPECT_EQ(odd.error().code, ESRCH);
    }
}

}  // namespace
}  // namespace quor::platform
