// The readers of shell text over PowerShell text.

#include "fuzz_input.hpp"
#include "shell_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quor::fuzz::read_shell_text(quor::fuzz::as_text(data, size), quor::shell::ShellDialect::PowerShell);
    return 0;
}
