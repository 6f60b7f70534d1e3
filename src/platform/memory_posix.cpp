#include "platform/memory.hpp"

#include <cstdlib>  // (the C library's own macros, __GLIBC__ among them)

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quor::platform {

void return_large_blocks() {
#if defined(__GLIBC__)
    // A fixed threshold also keeps the trim threshold at its default: free
    // room at the heap's top goes back too.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
}

}  // namespace quor::platform
