#!/usr/bin/env bash
# Configures and builds one flavour: release (build/release), sanitize
# (build/sanitize, AddressSanitizer and UndefinedBehaviorSanitizer), windows
# (build/windows: quor-hook.exe and the test programs, cross-built with
# mingw-w64 against the third-party libraries that scripts/win-deps.sh keeps
# in its cache folder) or fuzz (build/fuzz, the libFuzzer targets of fuzz/,
# built with clang 16). These trees always hold the tests and benchmarks.
# hook builds only quor-hook in build/release; a tree it configures first
# leaves the tests and benchmarks out until one of the others turns them on.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
flavour="${1:-release}"
with_tests=(-DQUOR_BUILD_TESTS=ON -DQUOR_BUILD_BENCH=ON)
target=()
dir_name="$flavour"
case "$flavour" in
  release)  args=(-DCMAKE_BUILD_TYPE=Release -DQUOR_SANITIZE=OFF "${with_tests[@]}") ;;
  hook)     args=(-DCMAKE_BUILD_TYPE=Release -DQUOR_SANITIZE=OFF -DQUOR_BUILD_TESTS=OFF -DQUOR_BUILD_BENCH=OFF)
            target=(--target quor-hook)
            dir_name=release ;;
  # Line tables are all the sanitizers' reports need; -O1, as the sanitizers
  # advise, compiles in two thirds of the time -O2 takes.
  sanitize) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
                  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" -DQUOR_SANITIZE=ON "${with_tests[@]}") ;;
  windows)
    deps="$("$here/scripts/win-deps.sh" | tail -n 1)"
    args=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake"
          -DQUOR_WIN_DEPS="$deps" "${with_tests[@]}") ;;
  fuzz)     args=(-DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16) ;;
  *) echo "unknown flavour: $flavour" >&2; exit 2 ;;
esac
source="$here"
if [ "$flavour" = fuzz ]; then source="$here/fuzz"; fi
dir="$here/build/$dir_name"
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$source" -B "$dir" -G Ninja "${args[@]}" >/dev/null
elif [ "$flavour" != hook ] && [ "$flavour" != fuzz ] &&
     ! { grep -q '^QUOR_BUILD_TESTS:BOOL=ON$' "$dir/CMakeCache.txt" &&
         grep -q '^QUOR_BUILD_BENCH:BOOL=ON$' "$dir/CMakeCache.txt"; }; then
  # A tree that ./run.sh made first: turn its tests and benchmarks on.
  cmake -S "$source" -B "$dir" "${args[@]}" >/dev/null
fi
# QUOR_BUILD_JOBS bounds the build on a shared machine (default: every core);
# QUOR_BUILD_NICE is its niceness (default 10: a build by hand yields to the
# rest of the machine).
nice -n "${QUOR_BUILD_NICE:-10}" cmake --build "$dir" --parallel "${QUOR_BUILD_JOBS:-$(nproc)}" "${target[@]}"
