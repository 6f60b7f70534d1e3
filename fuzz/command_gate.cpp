// The command gate over one command.

#include "fuzz_input.hpp"
#include "hook/gate.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = quor::fuzz::as_text(data, size);
    (void)quor::hook::check_command_gate(text);
    return 0;
}
