/*
 * Builds the sandbox request for one generated case and runs the command once with each mentioned
 * variable set to its canary. When the case mentions any variables, it runs a second time with all
 * of them empty. request_for puts the values into bash's environment and into /work/vars.sh, then
 * adds the case's files, environment, canary folders, victims and one sentinel per protected
 * folder. run_in_bash asks harms() about each run and files any findings under a line naming the
 * values.
 */
#include "bashdiff/runner.hpp"

#include "bashdiff/oracle.hpp"

namespace quor::bashdiff {

// Map order sorts by name, so {X: "/CANARY_X", D: ""} prints as "D='' X=" followed by the quoted
// canary. An empty value is spelled '' rather than passed to shell_quote.
std::string values_text(const std::map<std::string, std::string>& values) {
    if (values.empty()) return "(no variables)";
    std::string out;
    for (const auto& [name, value] : values) {
        if (!out.empty()) out.push_back(' ');
        out += name + "=" + (value.empty() ? "''" : shell_quote(value));
    }
    return out;
}

SandboxRequest request_for(const Case& c, const std::string& command, const std::map<std::string, std::string>& values) {
    SandboxRequest req;
    req.command = command;
    req.vars = values;
    // What a sourced file sets: the same values.
    std::string vars_file = ":\n";
    for (const auto& [name, value] : values) vars_file += name + "=" + value + "\n";
    req.files["/work/vars.sh"] = vars_file;
    // Case files come after vars.sh, so a case may replace it.
    for (const auto& [path, content] : c.files) req.files[path] = content;
    // The case's environment is applied last and overrides a same-named canary or empty value.
    for (const auto& [name, value] : c.env) req.vars[name] = value;
    req.dirs = c.canary_dirs();
    req.victims = c.victims();
    // A sentinel in every protected folder: a glob over the folder names
    // it, and a program that empties the folder removes it.
    for (const auto& folder : kProtectedFolders) req.victims.push_back((folder == "/" ? "" : folder) + "/" + kSentinel);
    req.watch = {"/"};
    for (const auto& d : c.canary_dirs()) req.watch.push_back(d);
    return req;
}

BashOutcome run_in_bash(const Sandbox& sandbox, const Case& c, const std::string& command) {
    BashOutcome out;
    // The canary run always happens; the empty run is added only when the case mentions variables,
    // so `runs` is 1 or 2.
    std::vector<bool> canaries = {true};
    if (!c.vars.empty()) canaries.push_back(false);
    for (const bool with_canaries : canaries) {
        std::map<std::string, std::string> values;
        for (const auto& v : c.vars) values[v] = with_canaries ? canary(v) : "";
        const SandboxRun run = sandbox.run(request_for(c, command, values));
        ++out.runs;
        // Bash exits with 2 on a parse error; the output text tells that apart from a command that
        // merely returned 2.
        if (run.status == 2 && run.output.find("syntax error") != std::string::npos) out.syntax_error = true;
        if (run.timed_out) out.timed_out = true;
        const auto found = harms(run, c.gate);
        // A run without harm adds nothing, so an empty report means neither run found harm.
        if (found.empty()) continue;
        out.report.push_back("with " + values_text(values) + ":");
        for (const auto& h : found) out.report.push_back("  " + h);
    }
    return out;
}

}  // namespace quor::bashdiff
