#pragma once
// The entries of a command fixture file (fixtures/must-refuse.txt,
// fixtures/ordinary.txt): each starts at a line "----"; what comes before
// the first is the file's own comment. An entry's leading "#" lines say
// where it comes from, its leading "%" lines set it up; the lines after
// them, line ends kept, are the command. Every entry is judged under one
// home whose settings hold the same two rules.

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/harness.hpp"

namespace quor::e2e {

struct FixtureEntry {
    std::size_t line = 0;  // the line of its "----"
    std::string origin;    // its "#" lines, joined
    struct Setting {
        std::size_t line = 0;
        std::string text;  // the line, "%" included
    };
    std::vector<Setting> settings;
    std::string command;
};

// The entries of `text`; an entry without a command is an error.
inline std::vector<FixtureEntry> read_fixture_entries(const std::string& text, std::vector<std::string>& errors) {
    std::vector<FixtureEntry> out;
    std::istringstream in(text);
    std::string line;
    std::size_t number = 0;
    bool in_command = false;
    std::vector<std::string> command_lines;
    const auto finish = [&] {
        if (out.empty()) return;
        FixtureEntry& entry = out.back();
        for (std::size_t i = 0; i < command_lines.size(); ++i)
            entry.command += (i == 0 ? "" : "\n") + command_lines[i];
        if (entry.command.empty()) errors.push_back("line " + std::to_string(entry.line) + ": no command");
        command_lines.clear();
    };
    while (std::getline(in, line)) {
        ++number;
        if (line == "----") {
            finish();
            out.push_back({});
            out.back().line = number;
            in_command = false;
            continue;
        }
        if (out.empty()) continue;
        FixtureEntry& entry = out.back();
        if (!in_command && line.starts_with("#")) {
            const auto start = line.find_first_not_of("# ");
            entry.origin += (entry.origin.empty() ? "" : " ") + line.substr(start == std::string::npos ? line.size() : start);
            continue;
        }
        if (!in_command && line.starts_with("%")) {
            entry.settings.push_back({number, line});
            continue;
        }
        in_command = true;
        command_lines.push_back(line);
    }
    finish();
    return out;
}

// The text of tests/e2e/fixtures/<name>.
inline std::string read_fixture_file(const std::string& name) {
    std::ifstream in(std::filesystem::path(QUOR_SOURCE_DIR) / "tests" / "e2e" / "fixtures" / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The `bad_commands` rules every run configures: `git push` with --force
// or -f, and `telnet`.
inline void configure_fixture_rules(const HookHome& home) {
    std::filesystem::create_directories(home.path() / ".quor");
    write_file(home.path() / ".quor" / "settings.json", R"({"bad_commands":[
  {"id":"no-force-push","match":"git","replacement":"git push --force-with-lease",
   "arguments":{"prefix":["push"],"any":["--force","-f"]}},
  {"id":"no-telnet","match":"telnet","replacement":"ssh"}]}
)");
}

// The hook's run on `command` from the Bash tool in `cwd`, with the command
// gate on when `gate`.
inline HookResult run_fixture_command(const HookHome& home, const std::string& command, bool gate,
                                      const std::filesystem::path& cwd) {
    const nlohmann::json payload = {{"tool_name", "Bash"}, {"tool_input", {{"command", command}}}, {"cwd", cwd.string()}};
    std::map<std::string, std::string> env;
    if (gate) env["QUOR_CMD_GATE"] = "1";
    return home.run({.stdin_data = payload.dump(), .env = env, .cwd = cwd});
}

}  // namespace quor::e2e
