#pragma once
// Whether a command only removes files: every statement runs a program of
// the removal table that removes what it names and replaces nothing.

#include <string>
#include <string_view>
#include <vector>

#include "programs/wrappers.hpp"
#include "shell/dialect.hpp"

namespace quor::shell {
struct ShellRecord;
}

namespace quor::rules {

// True when every statement of the command (its record) runs only a removal
// program (a program of the removal table that removes what it names and
// replaces nothing: rm, rmdir, unlink, shred -u; also behind sudo);
// statements that run no program pass.
bool is_removal_only(const shell::ShellRecord& record);

// The same for one statement, given its words from its program word on
// (assignments and leading "call" / "&" gone, wrappers still there) and,
// where known, the key of the first.
bool runs_only_a_removal(std::vector<std::string> program_words, std::optional<programs::KnownKey> first = std::nullopt);

}  // namespace quor::rules
