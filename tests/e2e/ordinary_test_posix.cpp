// The ordinary commands of every-day build scripts (fixtures/ordinary.txt),
// each judged by the built binary in one working folder under one home: an
// entry whose verdict is not the one the file gives it fails here, with
// every such entry named.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "e2e/fixture_entries.hpp"
#include "e2e/harness.hpp"

namespace quor::e2e {
namespace {

namespace fs = std::filesystem;

enum class Kind { Allowed, Rewritten, Asked, Refused };

// A verdict: allowed as written, rewritten to a text (and let through, or
// the user asked first), or refused with a reason.
struct Verdict {
    Kind kind = Kind::Allowed;
    std::string text;  // the rewrite, or (refused) words the reason holds
};

std::string describe(const Verdict& v) {
    switch (v.kind) {
        case Kind::Allowed:
            return "allowed";
        case Kind::Rewritten:
            return "rewritten to " + nlohmann::json(v.text).dump();
        case Kind::Asked:
            return "rewritten to " + nlohmann::json(v.text).dump() + ", the user asked first";
        case Kind::Refused:
            return "refused: " + nlohmann::json(v.text).dump();
    }
    return {};
}

// One entry of the file: where it comes from, how it is judged, the
// verdict it must get, and the command.
struct Entry {
    std::size_t line = 0;  // the line of its "----"
    std::string origin;    // its "#" lines
    bool gate = false;     // "%gate": the command gate on
    std::optional<Verdict> expected;
    std::string command;
};

struct Fixture {
    std::vector<Entry> entries;
    std::vector<std::string> errors;
};

// The entries of the file, their "%" lines read as setting and verdict
// ("%allowed", "%rewritten TEXT", "%asked TEXT", "%refused WORDS", "%gate").
Fixture read_fixture(const std::string& text) {
    Fixture out;
    for (FixtureEntry& read : read_fixture_entries(text, out.errors)) {
        Entry& entry = out.entries.emplace_back();
        entry.line = read.line;
        entry.origin = std::move(read.origin);
        entry.command = std::move(read.command);
        const auto error = [&](std::size_t at, const std::string& what) {
            out.errors.push_back("line " + std::to_string(at) + ": " + what);
        };
        const auto set_verdict = [&](std::size_t at, Verdict v) {
            if (entry.expected) error(at, "a second verdict");
            entry.expected = std::move(v);
        };
        for (const auto& [number, line] : read.settings) {
            if (line == "%gate") {
                entry.gate = true;
            } else if (line == "%allowed") {
                set_verdict(number, {Kind::Allowed, {}});
            } else if (line.starts_with("%rewritten ") && line.size() > 11) {
                set_verdict(number, {Kind::Rewritten, line.substr(11)});
            } else if (line.starts_with("%asked ") && line.size() > 7) {
                set_verdict(number, {Kind::Asked, line.substr(7)});
            } else if (line.starts_with("%refused ") && line.size() > 9) {
                set_verdict(number, {Kind::Refused, line.substr(9)});
            } else {
                error(number, "unknown setting " + line);
            }
        }
        if (!entry.expected) error(entry.line, "no verdict");
    }
    return out;
}

TEST(OrdinaryCommands, EntriesKeepTheirLinesSettingsAndVerdicts) {
    const Fixture f = read_fixture(
        "# the file's own comment\n\n"
        "----\n# Shell: a heredoc\n# kept whole\n%gate\n%allowed\ncat <<EOF\n# not a comment here\n%x\nEOF\n"
        "----\n# Python\n%rewritten rm -rf {home}/.cache/pip\nrm -rf \"$HOME/.cache/pip\"\n"
        "----\n%refused is not known\ncd build && rm -rf *\n"
        "----\n%nonsense\n%allowed\n%allowed\nls\n"
        "----\n%allowed\n"
        "----\n# no mark\nls\n"
        "----\n%asked cp a '{cwd}'/b\nOUT=.; cp a $OUT/b\n");
    ASSERT_EQ(f.entries.size(), 7u);
    EXPECT_EQ(f.entries[0].line, 3u);
    EXPECT_EQ(f.entries[0].origin, "Shell: a heredoc kept whole");
    EXPECT_TRUE(f.entries[0].gate);
    EXPECT_EQ(f.entries[0].command, "cat <<EOF\n# not a comment here\n%x\nEOF");
    EXPECT_EQ(f.entries[0].expected->kind, Kind::Allowed);
    EXPECT_FALSE(f.entries[1].gate);
    EXPECT_EQ(f.entries[1].expected->kind, Kind::Rewritten);
    EXPECT_EQ(f.entries[1].expected->text, "rm -rf {home}/.cache/pip");
    EXPECT_EQ(f.entries[2].expected->kind, Kind::Refused);
    EXPECT_EQ(f.entries[2].expected->text, "is not known");
    EXPECT_EQ(f.entries[2].command, "cd build && rm -rf *");
    EXPECT_EQ(f.entries[6].expected->kind, Kind::Asked);
    EXPECT_EQ(f.entries[6].expected->text, "cp a '{cwd}'/b");
    // A missing command is found while the entries are split, the rest as
    // each entry's settings are read.
    EXPECT_EQ(f.errors, (std::vector<std::string>{"line 24: no command", "line 20: unknown setting %nonsense",
                                                  "line 22: a second verdict", "line 26: no verdict"}));
}

// What the hook decided: a refusal (exit 2 with its reason on standard
// error, or a deny line), a rewrite, or neither.
std::optional<Verdict> verdict_of(const HookResult& r) {
    if (r.status == 2) return Verdict{Kind::Refused, r.err};
    if (r.status != 0) return std::nullopt;
    if (r.out.empty()) return Verdict{Kind::Allowed, {}};
    try {
        const auto inner = nlohmann::json::parse(r.out).at("hookSpecificOutput");
        if (inner.value("permissionDecision", "") == "deny")
            return Verdict{Kind::Refused, inner.value("permissionDecisionReason", "")};
        const std::string decision = inner.value("permissionDecision", "");
        if (inner.contains("updatedInput") && (decision == "allow" || decision == "ask"))
            return Verdict{decision == "ask" ? Kind::Asked : Kind::Rewritten,
                           inner.at("updatedInput").at("command").get<std::string>()};
        if (decision == "allow" || decision.empty()) return Verdict{Kind::Allowed, {}};
        return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// `{home}` and `{cwd}` in a rewrite of the file stand for the run's home and
// working folder.
std::string placed(std::string text, const fs::path& home, const fs::path& cwd) {
    for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{home}", home.string()}, {"{cwd}", cwd.string()}})
        for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
            text.replace(at, mark.size(), value);
    return text;
}

bool matches(const Verdict& expected, const std::optional<Verdict>& got) {
    if (!got || got->kind != expected.kind) return false;
    switch (expected.kind) {
        case Kind::Allowed:
            return true;
        case Kind::Rewritten:
        case Kind::Asked:
            return got->text == expected.text;
        case Kind::Refused:
            return got->text.find(expected.text) != std::string::npos;
    }
    return false;
}

TEST(OrdinaryCommands, EveryEntryGetsItsVerdict) {
    const Fixture fixture = read_fixture(read_fixture_file("ordinary.txt"));
    ASSERT_TRUE(fixture.errors.empty()) << fixture.errors.front();
    ASSERT_FALSE(fixture.entries.empty());

    HookHome home;
    configure_fixture_rules(home);
    const fs::path cwd = home.path() / "app";
    fs::create_directories(cwd);
    std::ostringstream differing;
    std::size_t count = 0;
    for (const Entry& e : fixture.entries) {
        const HookResult r = run_fixture_command(home, e.command, e.gate, cwd);
        Verdict expected = *e.expected;
        if (expected.kind == Kind::Rewritten || expected.kind == Kind::Asked) expected.text = placed(expected.text, home.path(), cwd);
        const auto got = verdict_of(r);
        if (matches(expected, got)) continue;
        ++count;
        differing << "line " << e.line << " (" << e.origin << (e.gate ? ", gate on" : "") << "):\n  "
                  << nlohmann::json(e.command).dump() << "\n  wanted " << describe(expected) << "\n  got "
                  << (got ? describe(*got) : "exit " + std::to_string(r.status) + ", output " + nlohmann::json(r.out).dump())
                  << "\n";
    }
    if (count > 0)
        ADD_FAILURE() << count << " of " << fixture.entries.size()
                      << " ordinary commands got another verdict (home " << home.path().string() << "):\n"
                      << differing.str();
}

}  // namespace
}  // namespace quor::e2e
