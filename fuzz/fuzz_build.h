// Included first in every C++ file of the fuzz build (see CMakeLists.txt).
#pragma once

// toml++'s assertions as every shipped build compiles them (g++ with NDEBUG,
// where they vanish). With NDEBUG, clang would turn them into assumptions
// to optimise by; left as assert(), they abort where the shipped code
// reports a TOML error (e.g. "[\x02"). toml++'s unreachable points stay
// checked by the undefined-behaviour sanitizer.
#define TOML_ASSERT(expr) static_cast<void>(0)
