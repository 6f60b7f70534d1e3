#pragma once
// Every text the tests of the shell readers run: the totality
// texts, the string literals of the test tables, the commands of the bash
// differential test's generator and seeded random texts.

#include <string>
#include <vector>

namespace quor::readers {

const std::vector<std::string>& corpus();

}  // namespace quor::readers
