// A shell source for the arrow check's own test: the reading of shell text
// may not reach up into the rules that read it.
#include "shell/record.hpp"
#include "rules/evaluator.hpp"
