/*
 * Turns a SandboxRequest into one JSON request for the sandbox helper, runs the helper with that
 * JSON on its standard input and an empty environment, and parses its JSON report into a
 * SandboxRun. Every run starts from a fixed base: a PATH with /.rec/bin first, HOME, TMPDIR,
 * LC_ALL, the folders /work/src and /work/build, and two files. The request's own entries are laid
 * over that base. Any failure of the helper or of its report becomes a SandboxError, so a caller
 * never gets a partial result.
 */
#include "bashdiff/sandbox.hpp"

#include <nlohmann/json.hpp>

namespace quor::bashdiff {

namespace fs = std::filesystem;
using nlohmann::json;

// scratch_ is declared before root_, so it exists when root_ is built from its path. The mount
// point is created empty.
Sandbox::Sandbox() : scratch_("quor-bashdiff-sandbox"), root_(scratch_.path() / "root") {
    fs::create_directories(root_);
}

SandboxRun Sandbox::run(const SandboxRequest& request) const {
    json env = {{"PATH", "/.rec/bin:/usr/local/bin:/usr/bin:/bin"},
                {"HOME", "/work/home"},
                {"TMPDIR", "/tmp"},
                {"LC_ALL", "C"}};
    // Object assignment replaces a base entry of the same name, so a var named HOME overrides
    // /work/home.
    for (const auto& [name, value] : request.vars) env[name] = value;
    json dirs = json::array({"/work/src", "/work/build"});
    for (const auto& d : request.dirs) dirs.push_back(d);
    json files = {{"/work/list.txt", "build\n"}, {"/work/src/a.txt", "a\n"}};
    // A request file at one of the two default paths replaces its content.
    for (const auto& [path, content] : request.files) files[path] = content;
    const json request_json = {{"root", root_.string()},
                       {"recorders", QUOR_DIFF_RECORDERS},
                       {"timeout_ms", request.timeout.count()},
                       {"command", request.command},
                       {"env", env},
                       {"dirs", dirs},
                       {"files", files},
                       {"victims", request.victims},
                       {"watch", request.watch}};
    // The outer limit is the command's limit plus ten seconds, so the helper enforces the
    // command's own limit. Hitting the outer limit means the helper itself did not finish.
    const auto r = run_process({QUOR_DIFF_SANDBOX}, {}, request_json.dump(-1, ' ', false, json::error_handler_t::replace),
                               request.timeout + std::chrono::seconds(10));
    if (r.timed_out) throw SandboxError("the sandbox helper did not finish: " + r.err);
    if (r.status != 0) throw SandboxError("the sandbox could not be set up (status " + std::to_string(r.status) + "): " + r.err);
    SandboxRun out;
    try {
        const json j = json::parse(r.out);
        // at() throws on a missing key and the conversions throw on a wrong type. Both are caught
        // below and reported with at most the first 500 bytes of the report. Only "cwd" is
        // optional.
        out.status = j.at("status");
        out.timed_out = j.at("timed_out");
        for (const auto& rec : j.at("records"))
            out.records.push_back({rec.at("role"), rec.at("under_qel"), rec.at("argv").get<std::vector<std::string>>(),
                                   rec.value("cwd", "")});
        for (const auto& v : j.at("victims")) out.victims.push_back({v.at("path"), v.at("state")});
        out.created = j.at("created").get<std::vector<std::string>>();
        out.output = j.at("output");
    } catch (const std::exception& e) {
        throw SandboxError(std::string("unreadable sandbox report: ") + e.what() + ": " + r.out.substr(0, 500));
    }
    return out;
}

}  // namespace quor::bashdiff
