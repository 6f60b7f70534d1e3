#pragma once
// Looking through wrapper programs to the program a rule is about.

#include <optional>
#include <string>
#include <vector>

#include "rules/shell_text.hpp"

namespace quor::rules {

// The words of the program run through leading wrappers: env, command and
// exec are always looked through; of the listed wrapper names only "sudo"
// can be looked through (any other listed name gives none). None also when
// a wrapper has nothing to run or more than seven sudo layers are nested.
std::optional<Words> unwrap_through_wrappers(const Words& words, const std::vector<std::string>& wrappers);

}  // namespace quor::rules
