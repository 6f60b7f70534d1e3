#pragma once
// Looking through wrapper programs to the program a rule is about.

#include <optional>
#include <string>
#include <vector>

#include "shell/text.hpp"
#include "programs/wrappers.hpp"

namespace quor::programs {

// The words of the program run through leading wrappers. With an empty list
// every wrapper program of `strip_exec_wrappers` is looked through. With a
// list, env, command and exec are always looked through, and of the listed
// names only "sudo" can be (any other listed name gives none). None also when
// a wrapper has nothing to run or more than seven sudo layers are nested.
std::optional<shell::Words> unwrap_through_wrappers(const shell::Words& words, const std::vector<std::string>& wrappers);

}  // namespace quor::programs
