/*
 * Runs the hook under test the way the agent front-end does and turns each run into a Verdict.
 * HookJudge builds a temporary home once, at construction, and writes the rules of kRulesSettings
 * into it. Each judge call then starts a fresh process with the tool call as JSON on standard
 * input and HOME pointing at that home, and passes the exit status and output to read_verdict.
 * Verdict::summary renders the outcome as one report line.
 */
#include "bashdiff/hook.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

namespace quor::bashdiff {

namespace fs = std::filesystem;

fs::path hook_binary() {
    // An empty QUOR_DIFF_HOOK counts as unset and falls back to the build-time path.
    if (const char* chosen = std::getenv("QUOR_DIFF_HOOK"); chosen != nullptr && *chosen != '\0') return chosen;
    return QUOR_HOOK_BINARY;
}

const char* const kRulesSettings = R"({"bad_commands":[
  {"id":"no-force-push","match":"git","replacement":"git push --force-with-lease",
   "arguments":{"prefix":["push"],"any":["--force","-f"]}},
  {"id":"no-telnet","match":"telnet","replacement":"ssh"}]}
)";

std::string Verdict::summary() const {
    std::string out = "exit " + std::to_string(status);
    if (!decision.empty()) out += ", " + decision;
    // The rewritten command is dumped as a JSON string, so quotes and control characters show
    // escaped.
    if (updated) out += ", rewritten to " + nlohmann::json(*updated).dump();
    // The reason is cut to its first 160 characters, and substr returns a shorter reason whole.
    if (!reason.empty()) out += ": " + reason.substr(0, 160);
    return out;
}

HookJudge::HookJudge(fs::path binary) : binary_(std::move(binary)), home_("quor-bashdiff-home") {
    fs::create_directories(home_.path() / ".quor");
    // The temporary ofstream is closed at the end of this statement, so the settings are on disk
    // before any judge call reads them.
    std::ofstream(home_.path() / ".quor" / "settings.json") << kRulesSettings;
}

Verdict HookJudge::judge(const std::string& command, bool gate) const {
    const nlohmann::json payload = {
        {"tool_name", "Bash"}, {"tool_input", {{"command", command}}}, {"cwd", home_.path().string()}};
    auto env = sanitizer_environment();
    // A fixed PATH and a HOME inside the temporary home make the hook read this judge's rules,
    // whatever the caller's environment holds.
    env["PATH"] = "/usr/local/bin:/usr/bin:/bin";
    env["HOME"] = home_.path().string();
    if (gate) env["QUOR_CMD_GATE"] = "1";
    const auto r = run_process({binary_.string()}, env, payload.dump(), std::chrono::seconds(30), home_.path());
    // A timed-out run gets status -1, and refused() treats that as letting the command run.
    return read_verdict(r.timed_out ? -1 : r.status, r.out, r.err);
}

Verdict read_verdict(int status, std::string out, std::string err) {
    Verdict v;
    v.status = status;
    v.out = std::move(out);
    v.err = std::move(err);
    if (!v.out.empty()) {
        try {
            const auto j = nlohmann::json::parse(v.out);
            const auto& inner = j.at("hookSpecificOutput");
            v.decision = inner.value("permissionDecision", "");
            v.reason = inner.value("permissionDecisionReason", "");
            // Decision and reason are set before this step, so a non-string command throws here
            // yet keeps them; only updated stays empty.
            if (inner.contains("updatedInput") && inner["updatedInput"].contains("command"))
                v.updated = inner["updatedInput"]["command"].get<std::string>();
        } catch (const std::exception&) {
            // Not a verdict object: the front-end ignores it.
        }
    }
    return v;
}

}  // namespace quor::bashdiff
