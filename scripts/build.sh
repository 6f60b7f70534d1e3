#!/usr/bin/env bash
# Configures and builds one flavour: release (build/release), sanitize
# (build/sanitize, AddressSanitizer and UndefinedBehaviorSanitizer) or fuzz
# (build/fuzz, the libFuzzer targets of fuzz/, built with clang 16).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
flavour="${1:-release}"
case "$flavour" in
  release)  args=(-DCMAKE_BUILD_TYPE=Release -DQUOR_SANITIZE=OFF) ;;
  sanitize) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUOR_SANITIZE=ON) ;;
  fuzz)     args=(-DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16) ;;
  *) echo "unknown flavour: $flavour" >&2; exit 2 ;;
esac
source="$here"
if [ "$flavour" = fuzz ]; then source="$here/fuzz"; fi
dir="$here/build/$flavour"
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$source" -B "$dir" -G Ninja "${args[@]}" >/dev/null
fi
cmake --build "$dir" --parallel "$(nproc)"
