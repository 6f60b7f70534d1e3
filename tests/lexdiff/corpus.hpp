#pragma once
// Every text the differential test of the shell readers runs: the totality
// texts, the string literals of the test tables, the commands of the bash
// differential test's generator and seeded random texts.

#include <string>
#include <vector>

namespace quor::lexdiff {

const std::vector<std::string>& corpus();

}  // namespace quor::lexdiff
