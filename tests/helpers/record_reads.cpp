#include "helpers/record_reads.hpp"

#include <atomic>

#include "shell/record.hpp"

// The linker sends every call of read_shell_record made from another file
// to `counted_read` (--wrap of its symbol), which counts it and reads the
// text with the real one. The names are the symbols the linker pairs.
#define QUOR_READ_SYMBOL "_ZN4quor5shell17read_shell_recordESt17basic_string_viewIcSt11char_traitsIcEENS0_12ShellDialectENS0_11ReadOptionsE"

namespace quor::test {
namespace {

std::atomic<std::size_t> reads{0};

}  // namespace

shell::ShellRecord real_read(std::string_view text, shell::ShellDialect dialect, shell::ReadOptions options)
    __asm__("__real_" QUOR_READ_SYMBOL);
shell::ShellRecord counted_read(std::string_view text, shell::ShellDialect dialect, shell::ReadOptions options)
    __asm__("__wrap_" QUOR_READ_SYMBOL);

shell::ShellRecord counted_read(std::string_view text, shell::ShellDialect dialect, shell::ReadOptions options) {
    reads.fetch_add(1, std::memory_order_relaxed);
    return real_read(text, dialect, options);
}

std::size_t record_reads() { return reads.load(std::memory_order_relaxed); }

}  // namespace quor::test
