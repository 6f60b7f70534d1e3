// The placeholder xargs fills in with what it reads, from each spelling of
// its placeholder options that the table gives.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "programs/started_commands.hpp"

namespace quor::programs {
namespace {

TEST(StartedCommands, XargsPlaceholderInEachSpelling) {
    struct Case {
        std::string line;
        std::string placeholder;
    };
    const Case cases[] = {
        {"xargs rm", ""},
        {"xargs -n 1 rm", ""},
        {"xargs -I % rm %", "%"},
        {"xargs -I% rm %", "%"},
        {"xargs -0I% rm %", "%"},
        {"xargs -i rm {}", "{}"},
        {"xargs -iX rm X", "X"},
        {"xargs -ri rm {}", "{}"},
        {"xargs --replace rm {}", "{}"},
        {"xargs --replace=@ rm @", "@"},
        {"xargs --repl rm {}", "{}"},
        {"xargs --r=@ rm @", "@"},
        {"xargs -n1 -I {} rm {}", "{}"},
        {"xargs -d , -i rm {}", "{}"},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.line);
        shell::Words words;
        for (std::string w; in >> w;) words.push_back(w);
        const auto started = started_commands(words);
        ASSERT_FALSE(started.empty()) << c.line;
        EXPECT_EQ(started.front().kind, StartedCommand::Kind::Command) << c.line;
        EXPECT_EQ(started.front().placeholder, c.placeholder) << c.line;
    }
}

}  // namespace
}  // namespace quor::programs
