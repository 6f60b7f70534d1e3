#pragma once
// The entries of a command fixture file (fixtures/must-refuse.txt,
// fixtures/ordinary.txt): each starts at a line "----"; what comes before
// the first is the file's own comment. An entry's leading "#" lines say
// where it comes from, its leading "%" lines set it up; the lines after
// them, line ends kept, are the command.

#include <sstream>
#include <string>
#include <vector>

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

}  // namespace quor::e2e
