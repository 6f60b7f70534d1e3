// A programs source for the arrow check's own test: the table of programs
// may not reach up into the rules that use it.
#include "programs/wrappers.hpp"
#include "rules/statement.hpp"
