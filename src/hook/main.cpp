/*
 * Hands the arguments after the program name to the hook dispatcher and exits with its status.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "hook/dispatcher.hpp"
#include "platform/stdio.hpp"

int main(int argc, char** argv) {
    quor::platform::open_missing_standard_streams();
    quor::platform::ignore_broken_pipes();
    std::vector<std::string> args;
    // With an argc of 0 nothing is reserved, so argc - 1 is never negative.
    args.reserve(argc > 0 ? static_cast<std::size_t>(argc - 1) : 0);
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    const auto status = quor::hook::hook_main(args);
    std::fflush(stdout);
    return static_cast<int>(status);
}
