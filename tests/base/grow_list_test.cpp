/*
 * Checks GrowList against std::vector: a fixed series of steps is applied to one list and one
 * vector, and after each step their contents and emptiness must match, with SCOPED_TRACE naming
 * the step that failed. A second test fills 2^22 entries, then checks that a copy is independent,
 * a move leaves its source empty, swap exchanges contents, an empty list after shrink_to_fit has a
 * null data pointer and equal lists compare equal.
 */
#include "base/grow_list.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quor {
namespace {

// Two fields of different widths with defaulted equality, so whole lists of entries compare
// element by element against the vector.
struct Entry {
    std::uint32_t a = 0;
    std::uint16_t b = 0;
    bool operator==(const Entry&) const = default;
};

// Builds the vector from the list's iterators, so every comparison also walks begin to end.
std::vector<Entry> as_vector(const GrowList<Entry>& list) { return {list.begin(), list.end()}; }

// Each step done to a list and to a std::vector alike: the two hold the same
// entries after every step.
TEST(GrowList, DoesWhatAVectorDoes) {
    using Step = std::function<void(GrowList<Entry>&, std::vector<Entry>&)>;
    // The steps act on the same two containers in array order, each starting from what the
    // previous step left, so reordering them changes what is tested.
    const std::pair<const char*, Step> steps[] = {
        {"push", [](auto& l, auto& v) { for (std::uint32_t i = 0; i < 100; ++i) { l.push_back({i, 1}); v.push_back({i, 1}); } }},
        {"emplace", [](auto& l, auto& v) { l.emplace_back(Entry{7, 7}); v.emplace_back(Entry{7, 7}); }},
        {"push its own entry", [](auto& l, auto& v) { l.shrink_to_fit(); l.push_back(l[0]); v.push_back(v[0]); }},
        {"insert", [](auto& l, auto& v) { l.insert(l.begin() + 3, Entry{9, 9}); v.insert(v.begin() + 3, Entry{9, 9}); }},
        {"insert a range", [](auto& l, auto& v) {
             const Entry more[] = {{1, 2}, {3, 4}};
             l.insert(l.begin() + 1, std::begin(more), std::end(more));
             v.insert(v.begin() + 1, std::begin(more), std::end(more));
         }},
        {"erase", [](auto& l, auto& v) { l.erase(l.begin() + 2, l.begin() + 5); v.erase(v.begin() + 2, v.begin() + 5); }},
        {"erase one", [](auto& l, auto& v) { l.erase(l.begin()); v.erase(v.begin()); }},
        {"pop", [](auto& l, auto& v) { l.pop_back(); v.pop_back(); }},
        {"resize up", [](auto& l, auto& v) { l.resize(200, Entry{5, 5}); v.resize(200, Entry{5, 5}); }},
        {"resize down", [](auto& l, auto& v) { l.resize(50); v.resize(50); }},
        {"resize with its own entry", [](auto& l, auto& v) {
             // After shrinking, capacity equals size, so growing to 5000 cannot fit in spare room
             // left by earlier steps while the fill value is itself an entry of the list.
             l.shrink_to_fit();
             l.resize(5000, l[1]);
             v.resize(5000, v[1]);
         }},
        {"shrink", [](auto& l, auto& v) { l.shrink_to_fit(); v.shrink_to_fit(); EXPECT_EQ(l.capacity(), l.size()); }},
        {"assign", [](auto& l, auto& v) { l.assign(4, Entry{2, 2}); v.assign(4, Entry{2, 2}); }},
        {"clear", [](auto& l, auto& v) { l.clear(); v.clear(); }},
        {"reserve", [](auto& l, auto& v) { l.reserve(1000); v.reserve(1000); EXPECT_GE(l.capacity(), 1000u); }},
    };
    GrowList<Entry> list;
    std::vector<Entry> vector;
    for (const auto& [name, step] : steps) {
        SCOPED_TRACE(name);
        step(list, vector);
        EXPECT_EQ(as_vector(list), vector);
        EXPECT_EQ(list.empty(), vector.empty());
    }
}

// Copies are lists of their own; a move leaves the list it came from empty;
// a list grown past many pages keeps every entry.
TEST(GrowList, CopiesMovesAndLongLists) {
    GrowList<std::uint32_t> list;
    // 2^22 is 4194304 entries, enough to cross many pages.
    for (std::uint32_t i = 0; i < (1u << 22); ++i) list.push_back(i);
    bool kept = true;
    // Folds every check into one flag, so four million comparisons report a single failure, not
    // millions.
    for (std::uint32_t i = 0; i < list.size(); ++i) kept = kept && list[i] == i;
    EXPECT_TRUE(kept);
    GrowList<std::uint32_t> copy = list;
    copy[0] = 42;
    EXPECT_EQ(list[0], 0u);
    EXPECT_FALSE(copy == list);
    GrowList<std::uint32_t> moved = std::move(list);
    EXPECT_TRUE(list.empty());  // NOLINT(bugprone-use-after-move): the state a move leaves
    EXPECT_EQ(moved.size(), std::size_t{1} << 22);
    moved.swap(copy);
    EXPECT_EQ(moved[0], 42u);
    GrowList<std::uint32_t> none;
    none.shrink_to_fit();
    // A list that never stored anything has no storage, so data() stays null even after
    // shrink_to_fit.
    EXPECT_EQ(none.data(), nullptr);
    EXPECT_TRUE((GrowList<std::uint32_t>{1, 2} == GrowList<std::uint32_t>{1, 2}));
}

}  // namespace
}  // namespace quor
