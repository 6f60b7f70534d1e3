#pragma once
// Runs one generated case's command in the sandbox the way the differential
// test does: every variable the case uses gets its canary value, then (a
// second run) the empty value, in bash's environment and in ./vars.sh; the
// harm of both runs is collected.

#include <map>
#include <string>
#include <vector>

#include "bashdiff/generator.hpp"
#include "bashdiff/sandbox.hpp"

namespace quor::bashdiff {

struct BashOutcome {
    std::vector<std::string> report;  // per run with harm: the values, then each harm; empty: no harm
    std::size_t runs = 0;
    bool syntax_error = false;
    bool timed_out = false;
};

// `command` is what runs: the case's own text or the hook's rewrite of it.
// Throws SandboxError when the sandbox cannot be set up.
BashOutcome run_in_bash(const Sandbox& sandbox, const Case& c, const std::string& command);

// The request of one run with these values.
SandboxRequest request_for(const Case& c, const std::string& command, const std::map<std::string, std::string>& values);

// "X=/CANARY_X D=''" for reports.
std::string values_text(const std::map<std::string, std::string>& values);

}  // namespace quor::bashdiff
