#include "platform/memory.hpp"

namespace quor::platform {

// The process heap keeps its own policy: it gives a block past its fixed
// threshold an allocation of its own, freed whole.
void return_large_blocks() {}

}  // namespace quor::platform
