// A large block the process frees goes back to the system, whatever larger
// block was freed before it.

#include "platform/memory.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace quor::platform {
namespace {

// The pages the process holds resident, in bytes.
std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0;
    std::size_t resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

TEST(ReturnLargeBlocks, AFreedLargeBlockLeavesNothingResident) {
#if defined(__SANITIZE_ADDRESS__) || !defined(__GLIBC__)
    GTEST_SKIP() << "the C library's own heap is not the one in use";
#endif
    return_large_blocks();
    constexpr std::size_t kMiB = 1024 * 1024;
    // A long text's first large list, written and let go.
    char* first = static_cast<char*>(std::malloc(16 * kMiB));
    ASSERT_NE(first, nullptr);
    std::memset(first, 1, 16 * kMiB);
    std::free(first);

    const std::size_t before = resident_bytes();
    char* block = static_cast<char*>(std::malloc(4 * kMiB));
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, 4 * kMiB);
    // A small block after it keeps it off the heap's top, where free room is
    // given back in any case.
    void* after_it = std::malloc(64);
    EXPECT_GE(resident_bytes(), before + 3 * kMiB);
    std::free(block);
    EXPECT_LT(resident_bytes(), before + kMiB);
    std::free(after_it);
}

}  // namespace
}  // namespace quor::platform
