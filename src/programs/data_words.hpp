#pragma once
// The programs known never to run a program that one of their words names:
// what follows them is data (a text to print, a pattern, a package, a make
// target, a file to search), so a word there that spells rm, tee, mv or a
// shell is no program the statement runs. Any program not listed here may
// run what its words name (a wrapper, a script's arguments), and is read so.

#include <span>
#include <string>
#include <string_view>

namespace quor::programs {

// True when the program of `words` (words[0], written as a plain name: no
// expansion, glob or quote makes it) is one known never to run a program
// named among its words, as its row of the program table or its
// subcommand's says (kRunsNoNamedProgram): echo, printf, grep, egrep, fgrep, rg without
// --pre, git grep without -O/--open-files-in-pager, git log, pip and pip3
// install, npm install (and its short names) without an option that names
// the shell or git it runs, make without --eval; a module run as its
// program (python -m pip install) is read as that program. The words are the
// program's own, as bash passes them (quotes removed, expansions as
// written), redirections left out or not.
bool never_runs_named_programs(std::span<const std::string> words);

// False when `never_runs_named_programs` is false for any words whose
// program word has the key `key` (a cheap look before the words are
// gathered): no row, or a row with neither a module option, nor a doing of
// its own that runs no named program, nor subcommands.
bool may_run_no_named_program(std::string_view key);

}  // namespace quor::programs
