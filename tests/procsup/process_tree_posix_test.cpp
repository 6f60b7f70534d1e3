#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "helpers/detached_checks.hpp"
#include "helpers/process_checks.hpp"
#include "platform/process_start_time.hpp"
#include "platform/process_table.hpp"
#include "procsup/native_process.hpp"
#include "procsup/process_tree.hpp"

namespace quor::procsup {
namespace {

using namespace std::chrono_literals;
using platform::ProcessRecord;
using platform::ProcessTable;
using quor::testing::answers_ping;
using quor::testing::eventually;
using quor::testing::kPatience;
using quor::testing::process_alive;
using quor::testing::read_pid_file;
using quor::testing::TempDir;
using quor::testing::test_child;
using quor::testing::ZombieChild;

constexpr auto kLong = std::chrono::nanoseconds(kPatience);

// ---- on given tables ----------------------------------------------------------

// Records made as the snapshot makes them: start ticks turned into seconds
// by the platform's one computation, here on a made-up boot clock (booted at
// 900, 100 ticks a second): ticks 10000 to 10099 are second 1000.
constexpr platform::procfs::BootClock kClock{900, 100};

ProcessRecord rec(std::uint32_t pid, std::optional<std::uint32_t> parent, std::uint64_t ticks = 10'000) {
    return platform::make_process_record(pid, parent, ticks, kClock);
}

TEST(ProcessIdentity, SameProcessAndConfirmedIdentity) {
    // 5 started at second 1000 (ticks truncated); 6 has no start time: a
    // clock that reads 0 and a start within its first second.
    const ProcessTable table({rec(5, 1, 10'099), platform::make_process_record(6, 1, 99, {0, 100})});
    ASSERT_EQ(table.find(5)->start_time, 1000u);
    ASSERT_EQ(table.find(6)->start_time, 0u);
    struct Case {
        ProcessIdentity identity;
        bool same;       // liveness
        bool confirmed;  // what a kill needs
    };
    const Case cases[] = {
        {{5, 1000}, true, true},
        {{5, 0}, true, false},      // not recorded: alive, never killed
        {{5, 999}, false, false},   // another start: another process
        {{5, 1001}, false, false},
        {{6, 1000}, true, false},   // the table knows no start
        {{6, 0}, true, false},
        {{7, 1000}, false, false},  // not listed
        {{7, 0}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.identity.pid) + "@" + std::to_string(c.identity.start_time));
        EXPECT_EQ(same_process(table, c.identity), c.same);
        EXPECT_EQ(confirmed_same_process(table, c.identity), c.confirmed);
    }
}

TEST(ProcessTreeOrder, DescendantsBeforeTheirParentsRootLastNeverTheCallersLine) {
    // 1 ── 10 ── 11 (the caller)
    //   └─ 20 ── 21 ── 23 ── 26
    //        │     └─ 24
    //        └─ 22 ── 25
    // 31 belongs to 30, which is not listed; 40, 41 and 42 name each other
    // as parents in a loop.
    const ProcessTable table({rec(1, std::nullopt), rec(10, 1), rec(11, 10), rec(20, 1), rec(21, 20), rec(22, 20),
                              rec(23, 21), rec(24, 21), rec(25, 22), rec(26, 23), rec(31, 30), rec(40, 41),
                              rec(41, 40), rec(42, 41)});
    struct Case {
        std::uint32_t root;
        std::uint32_t caller;
        std::vector<std::uint32_t> order;
    };
    const Case cases[] = {
        {20, 11, {26, 24, 23, 25, 22, 21, 20}},  // the stack walk of the tree, reversed
        {21, 11, {26, 24, 23, 21}},
        {26, 11, {26}},
        {99, 11, {99}},               // unknown root: only itself (skipped when signalled)
        {30, 11, {31, 30}},           // children of an unlisted root still count
        {40, 11, {42, 41, 40}},       // a loop of parent ids ends
        {11, 11, {}},                 // the caller itself
        {10, 11, {}},                 // the caller's parent
        {1, 11, {}},                  // an ancestor of everything
        {20, 26, {}},                 // the caller descends from the root
        {21, 24, {}},
        {22, 24, {25, 22}},           // a cousin's tree is fair game
        {40, 42, {}},                 // the caller inside the loop
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("root " + std::to_string(c.root) + " caller " + std::to_string(c.caller));
        EXPECT_EQ(process_tree_kill_order(table, c.root, c.caller), c.order);
    }
}

TEST(ProcessTreeOrder, AParentThatStartedAfterTheProcessIsNotItsParent) {
    // 50 was given the id of the parent of 51 and 52 after they started: it
    // is not their parent. 53 started in the same tick as 50, 54 later.
    const ProcessTable table({rec(1, std::nullopt, 0), rec(11, 1), rec(50, 1, 20'000), rec(51, 50, 10'000),
                              rec(52, 50, 19'999), rec(53, 50, 20'000), rec(54, 50, 20'001), rec(55, 51, 30'000)});
    EXPECT_EQ(process_tree_kill_order(table, 50, 11), (std::vector<std::uint32_t>{54, 53, 50}));
    EXPECT_EQ(process_tree_kill_order(table, 51, 11), (std::vector<std::uint32_t>{55, 51}));
}

TEST(ProcessTreeOrder, OnlyListedProcessesAreSignalledWithTheGivenSignal) {
    const ProcessTable table({rec(1, std::nullopt), rec(11, 1), rec(31, 30), rec(32, 31)});
    for (const std::uint8_t signal : {std::uint8_t{9}, std::uint8_t{15}}) {
        std::vector<std::pair<std::uint32_t, std::uint8_t>> seen;
        kill_process_tree(table, 30, signal, 11,
                          [&](const ProcessRecord& process, std::uint8_t sig) { seen.emplace_back(process.pid, sig); });
        const std::vector<std::pair<std::uint32_t, std::uint8_t>> expected{{32, signal}, {31, signal}};
        EXPECT_EQ(seen, expected);
    }
}

// ---- on real process trees ----------------------------------------------------

// A tree of test children two levels deep, each inner node with two
// children and a grandchild in a session of its own (named with "s"):
//   r ── ra ── raa, rab, ras
//     ├─ rb ── rba, rbb, rbs
//     └─ rs
// Every node writes its pid to a file of its name. The tree lives in the job
// of a supervised process, which ends whatever is left when it goes.
class ProcessTree {
   public:
    static inline const std::vector<std::string> kNames{"r",   "ra",  "rb",  "rs",  "raa",
                                                        "rab", "ras", "rba", "rbb", "rbs"};

    ProcessTree() {
        const auto script = dir_ / "node.sh";
        std::ofstream(script) << "dir=$1 name=$2 depth=$3 child=$4\n"
                                 "if [ \"$depth\" -gt 0 ]; then\n"
                                 "  sh \"$0\" \"$dir\" \"${name}a\" $((depth - 1)) \"$child\" &\n"
                                 "  sh \"$0\" \"$dir\" \"${name}b\" $((depth - 1)) \"$child\" &\n"
                                 "  exec \"$child\" \"setsid-grandchild:$dir/${name}s\" \"pidfile:$dir/$name\" "
                                 "sleep:600000\n"
                                 "fi\n"
                                 "exec \"$child\" \"pidfile:$dir/$name\" sleep:600000\n";
        ProcessConfig config;
        config.command = ProcessCommand::argv({"/bin/sh", script.string(), dir_.path().string(), "r", "2", test_child()});
        config.stdin_mode = StdinMode::Null;
        process_ = std::make_unique<NativeProcess>(std::move(config));
        started_ = process_->start().has_value();
        for (const auto& name : kNames) {
            const auto pid = read_pid_file(dir_ / name);
            if (pid) pids_[name] = *pid;
        }
    }
    ~ProcessTree() {
        (void)process_->kill();
        process_.reset();
        for (const auto& [name, pid] : pids_) EXPECT_TRUE(eventually([&] { return !process_alive(pid); })) << name;
    }

    bool complete() const { return started_ && pids_.size() == kNames.size(); }
    int pid(const std::string& name) const { return pids_.at(name); }
    std::optional<std::string> name_of(std::uint32_t pid) const {
        for (const auto& [name, id] : pids_)
            if (static_cast<std::uint32_t>(id) == pid) return name;
        return std::nullopt;
    }
    ProcessIdentity identity() const {
        const auto start = platform::process_start_time(static_cast<std::uint32_t>(pid("r")));
        return ProcessIdentity{static_cast<std::uint32_t>(pid("r")), start.value_or(0)};
    }
    std::vector<std::string> alive() const {
        std::vector<std::string> out;
        for (const auto& name : kNames)
            if (process_alive(pid(name))) out.push_back(name);
        return out;
    }
    // The processes that answer a ping: those that still run, and that no
    // signal sent before the ping reached.
    std::vector<std::string> answering() const {
        std::vector<std::string> out;
        for (const auto& name : kNames)
            if (answers_ping(dir_ / name, pid(name))) out.push_back(name);
        return out;
    }
    bool all_ended() const {
        return eventually([&] { return alive().empty(); });
    }

   private:
    TempDir dir_;
    std::unique_ptr<NativeProcess> process_;
    bool started_ = false;
    std::map<std::string, int> pids_;
};

TEST(ProcessTreeKill, EachProcessIsSignalledAfterAllItsDescendantsEndedTheRootLast) {
    ProcessTree tree;
    ASSERT_TRUE(tree.complete());
    const auto table = ProcessTable::snapshot();
    ASSERT_TRUE(table.has_value());

    // Each delivery really kills and waits until the process has ended, and
    // checks the tree at that step: the target still runs, everything below
    // it has ended, its parent still runs.
    std::vector<std::string> order;
    kill_process_tree(*table, static_cast<std::uint32_t>(tree.pid("r")), platform::kSignalKill,
                      static_cast<std::uint32_t>(::getpid()), [&](const ProcessRecord& process, std::uint8_t signal) {
                          const auto name = tree.name_of(process.pid);
                          ASSERT_TRUE(name.has_value()) << "not a process of the tree: " << process.pid;
                          SCOPED_TRACE(*name);
                          EXPECT_TRUE(process_alive(process.pid));
                          for (const auto& other : ProcessTree::kNames) {
                              const bool below = other.size() > name->size() && other.starts_with(*name);
                              if (below) {
                                  EXPECT_FALSE(process_alive(tree.pid(other))) << other << " still runs";
                              }
                          }
                          if (name->size() > 1) {
                              EXPECT_TRUE(process_alive(tree.pid(name->substr(0, name->size() - 1))));
                          }
                          order.push_back(*name);
                          EXPECT_TRUE(platform::signal_process(process, signal).has_value());
                          EXPECT_TRUE(eventually([&] { return !process_alive(process.pid); }));
                      });
    ASSERT_EQ(order.size(), ProcessTree::kNames.size());
    EXPECT_EQ(order.back(), "r");
    EXPECT_EQ(std::set<std::string>(order.begin(), order.end()),
              std::set<std::string>(ProcessTree::kNames.begin(), ProcessTree::kNames.end()));
    EXPECT_TRUE(tree.all_ended());
}

TEST(ProcessTreeKill, ARecordedIdentityEndsTheWholeTree) {
    for (const std::uint8_t signal : {platform::kSignalTerminate, platform::kSignalKill}) {
        SCOPED_TRACE(static_cast<int>(signal));
        ProcessTree tree;
        ASSERT_TRUE(tree.complete());
        const ProcessIdentity identity = tree.identity();
        ASSERT_NE(identity.start_time, 0u);
        EXPECT_TRUE(process_identity_alive(identity));
        kill_process_tree_if_same(identity, signal);
        EXPECT_TRUE(tree.all_ended()) << "still running: " << ::testing::PrintToString(tree.alive());
        EXPECT_FALSE(process_identity_alive(identity));
    }
}

TEST(ProcessTreeKill, AnotherStartTimeLeavesTheTreeRunning) {
    ProcessTree tree;
    ASSERT_TRUE(tree.complete());
    const ProcessIdentity real = tree.identity();
    for (const std::uint64_t other : {real.start_time - 1, real.start_time + 1, real.start_time + 86400}) {
        const ProcessIdentity stale{real.pid, other};
        EXPECT_FALSE(process_identity_alive(stale));
        kill_process_tree_if_same(stale, platform::kSignalKill);
    }
    EXPECT_EQ(tree.answering(), ProcessTree::kNames);
    // The recorded start time does end it.
    kill_process_tree_if_same(real, platform::kSignalKill);
    EXPECT_TRUE(tree.all_ended());
}

TEST(ProcessTreeKill, AnUnrecordedStartTimeIsAliveButNeverKilled) {
    ProcessTree tree;
    ASSERT_TRUE(tree.complete());
    const ProcessIdentity unrecorded{static_cast<std::uint32_t>(tree.pid("r")), 0};
    EXPECT_TRUE(process_identity_alive(unrecorded));
    for (const std::uint8_t signal : {platform::kSignalKill, platform::kSignalTerminate})
        kill_process_tree_if_same(unrecorded, signal);
    EXPECT_EQ(tree.answering(), ProcessTree::kNames);
}

TEST(ProcessTreeKill, AZombieOrAnUnlistedIdIsNotAlive) {
    ZombieChild zombie;
    ASSERT_TRUE(zombie.ready());
    const auto start = quor::testing::start_seconds_from_proc(zombie.pid());
    ASSERT_TRUE(start.has_value());
    for (const ProcessIdentity identity : {ProcessIdentity{static_cast<std::uint32_t>(zombie.pid()), 0},
                                           ProcessIdentity{static_cast<std::uint32_t>(zombie.pid()), *start},
                                           ProcessIdentity{0x7fffffffu, 0}, ProcessIdentity{0, 0}}) {
        SCOPED_TRACE(identity.pid);
        EXPECT_FALSE(process_identity_alive(identity));
        kill_process_tree_if_same(identity, platform::kSignalKill);  // nothing to do, and no harm
    }
    EXPECT_TRUE(process_alive(::getpid()));
}

// The tree kill run from inside a tree: a shell starts a sibling and then
// the tool, which kills the tree of TARGET with signal 9 and reports back.
TEST(ProcessTreeKill, NeverSignalsTheCallerOrItsAncestors) {
    struct Case {
        const char* name;
        std::string target;       // a shell word
        bool sibling_ends;
    };
    const Case cases[] = {
        {"the caller's parent", "$$", false},
        {"the caller itself", "self", false},
        {"the supervisor's keeper above the shell", "$PPID", false},
        {"the test program", std::to_string(::getpid()), false},
        {"a process beside the caller", "$sibling", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto quoted = [](const std::string& word) { return "'" + word + "'"; };
        std::string script;
        script.append(quoted(test_child())).append(" ").append(quoted("pidfile:" + (dir / "sibling").string()));
        script.append(" sleep:600000 & sibling=$!\n");
        script.append(quoted(test_child())).append(" ").append(quoted("wait-file:" + (dir / "sibling").string()));
        script.append("\n");
        script.append("echo $$ > ").append(quoted((dir / "shell").string())).append("\n");
        script.append(quoted(QUOR_PROCSUP_TOOL)).append(" kill-tree ").append(c.target).append(" 9\n");
        script.append("echo \"tool:$?\"\n");
        script.append("exec ").append(quoted(test_child())).append(" out:survived sleep:600000\n");
        ProcessConfig config;
        config.command = ProcessCommand::argv({"/bin/sh", "-c", script});
        config.capture = true;
        config.separate_stderr = true;
        config.stdin_mode = StdinMode::Null;
        NativeProcess process(std::move(config));
        struct KillAtEnd {
            const NativeProcess& process;
            ~KillAtEnd() { (void)process.kill(); }
        } kill_at_end{process};
        ASSERT_TRUE(process.start().has_value());
        const auto sibling = read_pid_file(dir / "sibling");
        const auto shell = read_pid_file(dir / "shell");
        ASSERT_TRUE(sibling && shell);

        std::vector<std::string> lines;
        for (int i = 0; i < 3; ++i) {
            const auto line = process.read_stream_line(0, kLong);
            if (line.kind != ReadOutcome::Kind::Line) break;
            lines.push_back(line.line);
        }
        EXPECT_EQ(lines, (std::vector<std::string>{"returned", "tool:0", "survived"}));
        EXPECT_TRUE(process_alive(*shell));
        if (c.sibling_ends) {
            EXPECT_TRUE(eventually([&] { return !process_alive(*sibling); }));
        } else {
            EXPECT_TRUE(answers_ping(dir / "sibling", *sibling));
        }
    }
}

}  // namespace
}  // namespace quor::procsup
