#pragma once
// How the process's heap hands back memory.

namespace quor::platform {

// Every block of 256 KiB or more is mapped on its own and given back to the
// system when it is freed, whatever the process freed before. Called once,
// when the process comes to a long input: an ordinary run makes no such
// block.
//
// (The C library's own policy moves its threshold up to the largest block
// freed so far: after a long text's first large list is freed, the next ones
// are cut from the heap, and the lists of a long judging that grow and are
// let go leave holes there that stay resident.)
void return_large_blocks();

}  // namespace quor::platform
