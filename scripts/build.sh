#!/usr/bin/env bash
# Configures and builds one flavour: release (build/release), sanitize
# (build/sanitize, AddressSanitizer and UndefinedBehaviorSanitizer), windows
# (build/windows: quor-hook.exe and the test programs, cross-built with
# mingw-w64 against the third-party libraries that scripts/win-deps.sh keeps
# in its cache folder) or fuzz (build/fuzz, the libFuzzer targets of fuzz/,
# built with clang 16).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
flavour="${1:-release}"
case "$flavour" in
  release)  args=(-DCMAKE_BUILD_TYPE=Release -DQUOR_SANITIZE=OFF) ;;
  # Line tables are all the sanitizers' reports need.
  sanitize) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
                  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" -DQUOR_SANITIZE=ON) ;;
  windows)
    deps="$("$here/scripts/win-deps.sh" | tail -n 1)"
    args=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake"
          -DQUOR_WIN_DEPS="$deps") ;;
  fuzz)     args=(-DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16) ;;
  *) echo "unknown flavour: $flavour" >&2; exit 2 ;;
esac
source="$here"
if [ "$flavour" = fuzz ]; then source="$here/fuzz"; fi
dir="$here/build/$flavour"
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$source" -B "$dir" -G Ninja "${args[@]}" >/dev/null
fi
# QUOR_BUILD_JOBS bounds the build on a shared machine (default: every core).
nice cmake --build "$dir" --parallel "${QUOR_BUILD_JOBS:-$(nproc)}"
