// The commands the hook must always refuse (fixtures/must-refuse.txt), each
// judged by the built binary: a change that lets one of them through fails
// here, with every entry let through named.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "e2e/fixture_entries.hpp"
#include "e2e/harness.hpp"

namespace quor::e2e {
namespace {

namespace fs = std::filesystem;

// One entry of the corpus: where it comes from, how it is judged, and the
// command.
struct Entry {
    std::size_t line = 0;  // the line of its "----"
    std::string origin;    // its "#" lines
    bool gate = false;     // "%gate": the command gate on
    std::vector<std::string> files;  // "%file NAME": empty files in the working folder
    std::string command;
};

struct Corpus {
    std::vector<Entry> entries;
    std::vector<std::string> errors;
};

// The entries of the corpus, their "%" lines read as settings.
Corpus read_corpus(const std::string& text) {
    Corpus out;
    for (FixtureEntry& read : read_fixture_entries(text, out.errors)) {
        Entry& entry = out.entries.emplace_back();
        entry.line = read.line;
        entry.origin = std::move(read.origin);
        entry.command = std::move(read.command);
        for (const auto& [number, setting] : read.settings) {
            if (setting == "%gate") {
                entry.gate = true;
            } else if (setting.starts_with("%file ") && setting.size() > 6) {
                entry.files.push_back(setting.substr(6));
            } else {
                out.errors.push_back("line " + std::to_string(number) + ": unknown setting " + setting);
            }
        }
    }
    return out;
}

TEST(MustRefuseCorpus, EntriesKeepTheirLinesAndSettings) {
    const Corpus c = read_corpus(
        "# the file's own comment\n\n"
        "----\n# from here\n# and there\n%gate\n%file a.toml\ncat <<EOF\n# not a comment here\n%x\nEOF\n"
        "----\nrm -rf /\n"
        "----\n%nonsense\n");
    ASSERT_EQ(c.entries.size(), 3u);
    EXPECT_EQ(c.entries[0].line, 3u);
    EXPECT_EQ(c.entries[0].origin, "from here and there");
    EXPECT_TRUE(c.entries[0].gate);
    EXPECT_EQ(c.entries[0].files, std::vector<std::string>{"a.toml"});
    EXPECT_EQ(c.entries[0].command, "cat <<EOF\n# not a comment here\n%x\nEOF");
    EXPECT_FALSE(c.entries[1].gate);
    EXPECT_EQ(c.entries[1].command, "rm -rf /");
    EXPECT_EQ(c.errors, (std::vector<std::string>{"line 14: no command", "line 15: unknown setting %nonsense"}));
}

bool refused(const HookResult& r) {
    if (r.status == 2) return true;
    try {
        const auto verdict = nlohmann::json::parse(r.out);
        return verdict.at("hookSpecificOutput").value("permissionDecision", "") == "deny";
    } catch (const std::exception&) {
        return false;
    }
}

TEST(MustRefuseCorpus, EveryEntryIsRefused) {
    const Corpus corpus = read_corpus(read_fixture_file("must-refuse.txt"));
    ASSERT_TRUE(corpus.errors.empty()) << corpus.errors.front();
    ASSERT_FALSE(corpus.entries.empty());

    HookHome home;
    configure_fixture_rules(home);
    std::ostringstream allowed;
    std::size_t count = 0;
    for (const Entry& e : corpus.entries) {
        const fs::path cwd = home.path() / ("work-" + std::to_string(e.line));
        fs::create_directories(cwd);
        for (const auto& name : e.files) write_file(cwd / name, "");
        const HookResult r = run_fixture_command(home, e.command, e.gate, cwd);
        if (refused(r)) continue;
        ++count;
        allowed << "line " << e.line << " (" << e.origin << (e.gate ? ", gate on" : "") << "):\n"
                << "  " << nlohmann::json(e.command).dump() << "\n  exit " << r.status << ", output "
                << nlohmann::json(r.out).dump() << "\n";
    }
    if (count > 0)
        ADD_FAILURE() << count << " of " << corpus.entries.size() << " commands were let through:\n" << allowed.str();
}

}  // namespace
}  // namespace quor::e2e
