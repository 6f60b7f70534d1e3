#pragma once
// Processes named by a recorded identity (an id with its start time) that
// this program holds no handle to: whether one still runs, and ending it
// together with all its descendants. Each call reads a fresh snapshot of the
// process table; nothing is cached between calls.
//
// Two safety rules stand above the plain same-process test:
// - A kill needs the identity confirmed: a recorded start time (not 0) that
//   equals the listed one. Liveness takes an unrecorded start time as a
//   match; a kill never does.
// - A tree kill never signals the calling process or any of its ancestors:
//   when the caller descends from the root (or is the root), nothing is
//   signalled at all.

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/process_table.hpp"

namespace quor::procsup {

struct ProcessIdentity {
    std::uint32_t pid = 0;
    // Seconds since the Unix epoch, as the process table reports it
    // (platform/process_start_time.hpp); 0 when not recorded.
    std::uint64_t start_time = 0;

    friend bool operator==(const ProcessIdentity&, const ProcessIdentity&) = default;
};

// The same-process test on a snapshot: the id is listed, and either start
// time is 0 or the two are equal.
bool same_process(const platform::ProcessTable& table, const ProcessIdentity& identity);

// The test a kill needs: the id is listed and both start times are recorded
// and equal.
bool confirmed_same_process(const platform::ProcessTable& table, const ProcessIdentity& identity);

// True when the identified process runs now (a fresh snapshot; a snapshot
// that cannot be read lists nothing).
bool process_identity_alive(const ProcessIdentity& identity);

// When the identity is confirmed on a fresh snapshot, signals its tree with
// `signal` (9 kill, 15 terminate): the descendants first, deepest before
// their parents, the process itself last. Otherwise does nothing. Failures
// are not reported.
void kill_process_tree_if_same(const ProcessIdentity& identity, std::uint8_t signal);

// Signals the tree of `root` on `table`, in `process_tree_kill_order`; ids
// the table does not list are skipped, and with signal 9 each process is
// also ended forcibly once more. Failures are not reported.
void kill_process_tree(const platform::ProcessTable& table, std::uint32_t root, std::uint8_t signal);

// The ids to signal for the tree of `root`, each before its parent and the
// root last: the descendants found through the parent ids of `table`
// (collected depth first from a stack, then reversed), each id once however
// the parent ids loop; a process is not taken for the child of a listed
// parent that started after it. Empty when `caller` is the root or descends from it;
// never holds `caller` or an ancestor of it.
std::vector<std::uint32_t> process_tree_kill_order(const platform::ProcessTable& table, std::uint32_t root,
                                                   std::uint32_t caller);

// How one process of a tree is signalled: the platform's delivery (with the
// second, forced end for signal 9) in `kill_process_tree`; tests watch the
// order through their own.
using TreeSignalDelivery = std::function<void(const platform::ProcessRecord& process, std::uint8_t signal)>;

void kill_process_tree(const platform::ProcessTable& table, std::uint32_t root, std::uint8_t signal,
                       std::uint32_t caller, const TreeSignalDelivery& deliver);

}  // namespace quor::procsup
