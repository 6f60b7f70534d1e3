// A base header for the arrow check's own test: a library outside the
// table, and an include that climbs out of its folder.
#include <nlohmann/json.hpp>
#include "../platform/files.hpp"
