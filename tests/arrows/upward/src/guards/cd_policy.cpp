// A guards source for the arrow check's own test: one include it may make,
// one that reaches up into settings.
#include "guards/cd_policy.hpp"
#include "shell/dialect.hpp"
#include "settings/layers.hpp"
