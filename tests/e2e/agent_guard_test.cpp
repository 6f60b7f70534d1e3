// The recursive sub-agent guard through the real binary.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "e2e/harness.hpp"

namespace quor::e2e {
namespace {

// One row of the table: the value put in QUOR_BLOCK_RECURSIVE_AGENTS (nullopt leaves the variable
// out of the environment), the tool_name, the agent_id put in the payload (nullopt leaves the
// member out), and whether the run must end with status 2.
struct GuardCase {
    std::optional<std::string> switch_value;  // nullopt: unset
    std::string tool;
    std::optional<std::string> agent_id;
    bool refused;
};

class AgentGuard : public ::testing::TestWithParam<GuardCase> {};

TEST_P(AgentGuard, RefusesOnlySubAgentsStartingAgents) {
    const auto& c = GetParam();
    nlohmann::json p = {{"tool_name", c.tool}, {"tool_input", {{"prompt", "x"}}}};
    // agent_id is added only when the row has one, so a row without it stands for a call that
    // names no sub-agent.
    if (c.agent_id) p["agent_id"] = *c.agent_id;
    std::map<std::string, std::string> env;
    if (c.switch_value) env["QUOR_BLOCK_RECURSIVE_AGENTS"] = *c.switch_value;
    HookHome home;
    const auto r = home.run(p.dump(), env);
    // A refusal is exit status 2; anything allowed ends 0.
    EXPECT_EQ(r.status, c.refused ? 2 : 0);
    if (c.refused) {
        // Every refused row carries an agent_id, so *c.agent_id is set here and its text is
        // spliced into the expected log line.
        EXPECT_TRUE(r.log.back().starts_with("RECURSIVE-AGENT-BLOCKED: [quor_agent_depth_exceeded] subagent " +
                                             *c.agent_id + " may not create another agent."))
            << r.log.back();
        EXPECT_TRUE(r.err.starts_with("[quor] [quor_agent_depth_exceeded] subagent "));
    } else {
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.log.back(), "allowed");
    }
}

// The rows pin the switch as trimmed and case-insensitive (" TRUE ", "1", "on", "yes" enable it;
// "enabled", "0" or unset do not). They match the tool name Agent or Workflow in any case but not
// "agents" or " agent", and never refuse a call whose agent_id is absent or empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, AgentGuard,
    ::testing::Values(GuardCase{" TRUE ", "Agent", "a1", true}, GuardCase{" TRUE ", "Agent", std::nullopt, false},
                      GuardCase{"1", "Workflow", "w", true}, GuardCase{"on", "AGENT", "x", true},
                      GuardCase{"yes", "agent", "y", true}, GuardCase{"1", "Task", "a", false},
                      GuardCase{"1", "agents", "a", false}, GuardCase{"1", " agent", "a", false},
                      GuardCase{"enabled", "Agent", "a", false}, GuardCase{"0", "Agent", "a", false},
                      GuardCase{std::nullopt, "Agent", "a", false}, GuardCase{"1", "Agent", "", false}));

}  // namespace
}  // namespace quor::e2e
