// The program a statement runs behind the wrappers it starts with, each
// wrapper's words read with the options its row gives.

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>

#include "programs/wrappers.hpp"

namespace quor::programs {
namespace {

shell::Words split(const std::string& line) {
    std::istringstream in(line);
    shell::Words words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

TEST(WrappedProgram, TheWordBehindEachWrapper) {
    struct Case {
        std::string line;
        std::optional<std::size_t> program;
    };
    const Case cases[] = {
        {"find x -delete", 0},
        {"nice find x", 1},
        {"nice -n 5 find x", 3},
        {"nice -n5 find x", 2},
        {"nice -5 find x", 2},
        {"nice --adjustment=5 find x", 2},
        {"nice --adj 5 find x", 3},
        {"timeout --sig KILL --fore 5 find x", 5},
        {"env --uns A find", 3},
        {"env --ch=/ find", 2},
        {"sudo --us x find", 3},
        {"flock --wai 5 /tmp/l find", 4},
        {"env -i A=1 -u B find x", 5},
        {"env -- find x", 2},
        {"env -S find", std::nullopt},
        {"env --split-string=find", std::nullopt},
        {"env -q find", std::nullopt},
        // -S takes "=find" here (an assignment once split): not followed.
        {"env -S=find x", std::nullopt},
        {"timeout 5 find x", 2},
        {"timeout -s KILL --foreground 5 find x", 5},
        {"timeout 5", std::nullopt},
        {"nohup find x", 1},
        {"exec -a name -l find x", 4},
        {"exec -c -- find x", 3},
        {"command -p find x", 2},
        {"command -v find", std::nullopt},
        {"builtin -- find", 2},
        {"sudo -u x -E find x", 4},
        {"sudo -u", std::nullopt},
        {"doas -u x find", 3},
        {"stdbuf -oL -e 0 find", 4},
        {"ionice -c 3 -t find", 4},
        {"ionice -p 5", std::nullopt},
        {"chrt -f 10 find", 3},
        {"chrt -p 10", std::nullopt},
        {"taskset -c 1 find", 3},
        {"setsid -f -w find", 3},
        {"time -p find", 2},
        {"time -o out -a find", 4},
        {"flock -n -w 5 /tmp/l find x", 5},
        {"flock /tmp/l -c text", std::nullopt},
        // -c TEXT among the options, as flock's --help lists it: the
        // command is written inside one word.
        {"flock -c text /tmp/l", std::nullopt},
        {"flock --command=text /tmp/l", std::nullopt},
        {"flock --comm text /tmp/l", std::nullopt},
        {"flock -w 5 -c text /tmp/l", std::nullopt},
        {"flock -w -c /tmp/l find", 4},
        {"busybox sh -c text", 1},
        {"nice env nohup time find", 4},
        {"nice nice nice nice nice nice nice find", 7},
        {"nice nice nice nice nice nice nice nice find", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(wrapped_program(split(c.line)), c.program) << c.line;
    EXPECT_EQ(wrapped_program(split("A=1 nice find"), 1), 2u);
}

// Where a wrapper's options cannot be followed, the command may still be the
// first word that is no option for a row that says so (another time may take
// -x as a flag); none for the others.
TEST(WrappedProgram, CommandPastUnknownOptions) {
    struct Case {
        std::string line;
        std::optional<std::size_t> command;
    };
    const Case cases[] = {
        {"time -x find", 2},
        {"time -x -y find x", 3},
        {"time -x", std::nullopt},
        {"nice -x find", std::nullopt},
        {"find -x", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(command_past_unknown_options(split(c.line), 0), c.command) << c.line;
}

}  // namespace
}  // namespace quor::programs
