// The programs known never to run a program their words name, and the
// options that make them run one after all.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "programs/data_words.hpp"

namespace quor::programs {
namespace {

std::vector<std::string> split(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

TEST(DataWords, ProgramsThatNeverRunTheirWords) {
    const struct {
        const char* line;
        bool data;
    } cases[] = {
        {"echo rm -rf $X/a", true},
        {"printf %s tee", true},
        {"./grep -rn mv $SRC", false},  // a path may name a program of any name
        {"grep -rn mv $SRC", true},
        {"fgrep -e tee x", true},
        {"rg -n mv $SRC/lib", true},
        // rg --pre runs its value on each file searched; rg takes no
        // abbreviation of it.
        {"rg --pre tee x $X/a", false},
        {"rg --pre=tee x", false},
        {"rg --pre-glob a.gz x", true},
        {"rg --pr tee x", true},
        // A word an expansion begins may be --pre, or --pre=PROGRAM: only a
        // name written out after its last "/" that names no removal,
        // replacement or shell leaves it data.
        {"rg $OPT tee $X/a", false},
        {"rg x $X/bin/rm", false},
        {"rg x $D/sh", false},
        {"rg x $D/*", false},
        {"rg x *", false},
        {"rg -$O tee x", false},
        {"rg x ./$t", true},
        {"rg x${IFS}--pre${IFS}tee x", false},
        {"git log --grep tee -- $DIR/x", true},
        {"git grep -n tee -- $DIR/x", true},
        // git grep -O[PAGER] opens the files found in PAGER; git abbreviates.
        {"git grep -Otee x", false},
        {"git grep -niO x", false},
        {"git grep --open-files-in-pager=tee x", false},
        {"git grep --open x", false},
        {"git grep --o x", false},
        // git's own options before its subcommand, as its row reads them:
        // -c, --config-env and --exec-path name what it runs.
        {"git -C sub log --grep tee -- $DIR/x", true},
        {"git --no-pager -C sub grep -n tee", true},
        {"git --git-dir=.git log --grep tee", true},
        {"git -c core.pager=tee log", false},
        {"git -C sub -c core.pager=tee log", false},
        {"git --config-env=core.pager=P log", false},
        {"git --exec-path=$D log", false},
        {"git --no-pag log tee", false},
        {"git -C $D log tee", false},
        {"git -C sub push tee", false},
        {"git push tee", false},
        {"pip install -r $PROJ/requirements.txt", true},
        {"pip3 install tee", true},
        {"pip download tee", false},
        // python -m runs the module as its program, with the words after it.
        {"python3 -m pip install -r $PROJ/requirements.txt", true},
        {"python -mpip install tee", true},
        {"python3 -m pip download tee", false},
        {"python3 -m $M install tee", false},
        {"python3 -u -m pip install tee", false},
        {"python3 -c tee", false},
        {"python3 -m", false},
        {"npm install --prefix $DIR/app x", true},
        {"npm i tee", true},
        {"npm install --script-shell tee x", false},
        {"npm install --scr=tee x", false},
        {"npm install --git tee x", false},
        {"npm run tee", false},
        {"make -C build install", true},
        {"make --eval=x:;tee -j4", false},
        {"make --ev x", false},
        {"make -kE x", false},
        // A program word made by an expansion, a glob or quotes may be any.
        {"$ECHO tee x", false},
        {"ech? tee x", false},
        {"tee x", false},
        {"foo tee x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(never_runs_named_programs(split(c.line)), c.data);
    }
}

}  // namespace
}  // namespace quor::programs
