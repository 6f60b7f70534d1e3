// Liveness and tree kill of processes named by a recorded identity.

#include "procsup/process_tree.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "platform/process_info.hpp"

namespace quor::procsup {

namespace {

platform::ProcessTable fresh_snapshot() {
    auto table = platform::ProcessTable::snapshot();
    return table ? std::move(*table) : platform::ProcessTable();
}

// The caller and its ancestors on the table, following parent ids until one
// is missing or repeats.
std::unordered_set<std::uint32_t> ancestry_of(const platform::ProcessTable& table, std::uint32_t caller) {
    std::unordered_set<std::uint32_t> line{caller};
    const platform::ProcessRecord* record = table.find(caller);
    while (record != nullptr && record->parent && line.insert(*record->parent).second) record = table.find(*record->parent);
    return line;
}

void deliver_with_platform(const platform::ProcessRecord& process, std::uint8_t signal) {
    (void)platform::signal_process(process, signal);
    if (signal == platform::kSignalKill) (void)platform::force_end_process(process);
}

}  // namespace

bool same_process(const platform::ProcessTable& table, const ProcessIdentity& identity) {
    const platform::ProcessRecord* record = table.find(identity.pid);
    if (record == nullptr) return false;
    return identity.start_time == 0 || record->start_time == 0 || identity.start_time == record->start_time;
}

bool confirmed_same_process(const platform::ProcessTable& table, const ProcessIdentity& identity) {
    const platform::ProcessRecord* record = table.find(identity.pid);
    return record != nullptr && identity.start_time != 0 && record->start_time == identity.start_time;
}

bool process_identity_alive(const ProcessIdentity& identity) { return same_process(fresh_snapshot(), identity); }

void kill_process_tree_if_same(const ProcessIdentity& identity, std::uint8_t signal) {
    const platform::ProcessTable table = fresh_snapshot();
    if (!confirmed_same_process(table, identity)) return;
    kill_process_tree(table, identity.pid, signal);
}

std::vector<std::uint32_t> process_tree_kill_order(const platform::ProcessTable& table, std::uint32_t root,
                                                   std::uint32_t caller) {
    const auto protected_ids = ancestry_of(table, caller);
    if (protected_ids.contains(root)) return {};

    // Children by parent, in snapshot order. A process never starts
    // before its parent: a listed parent that started after the process is
    // a later holder of the parent's id (the table is read one process at a
    // time, so the parent can end and its id be reused while it is read),
    // and the process is not its child.
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> children;
    for (const auto& process : table.processes()) {
        if (!process.parent) continue;
        const platform::ProcessRecord* parent = table.find(*process.parent);
        if (parent != nullptr && parent->start_mark > process.start_mark) continue;
        children[*process.parent].push_back(process.pid);
    }

    // Descendants, depth first from a stack; each id once.
    std::vector<std::uint32_t> order;
    std::unordered_set<std::uint32_t> seen{root};
    std::vector<std::uint32_t> stack{root};
    while (!stack.empty()) {
        const std::uint32_t id = stack.back();
        stack.pop_back();
        const auto found = children.find(id);
        if (found == children.end()) continue;
        for (const std::uint32_t child : found->second) {
            if (!seen.insert(child).second) continue;
            order.push_back(child);
            stack.push_back(child);
        }
    }

    // Each process before its parent, the root last. A descendant of the
    // root has the root on its line of parents, so the caller's line cannot
    // be below the root here; it is dropped once more as a last guard.
    std::reverse(order.begin(), order.end());
    order.push_back(root);
    std::erase_if(order, [&](std::uint32_t id) { return protected_ids.contains(id); });
    return order;
}

void kill_process_tree(const platform::ProcessTable& table, std::uint32_t root, std::uint8_t signal,
                       std::uint32_t caller, const TreeSignalDelivery& deliver) {
    for (const std::uint32_t id : process_tree_kill_order(table, root, caller)) {
        const platform::ProcessRecord* process = table.find(id);
        if (process != nullptr) deliver(*process, signal);
    }
}

void kill_process_tree(const platform::ProcessTable& table, std::uint32_t root, std::uint8_t signal) {
    kill_process_tree(table, root, signal, platform::current_process_id(), deliver_with_platform);
}

}  // namespace quor::procsup
