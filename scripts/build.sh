#!/usr/bin/env bash
# Configures and builds one flavour: release (build/release) or sanitize
# (build/sanitize, AddressSanitizer and UndefinedBehaviorSanitizer).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
flavour="${1:-release}"
case "$flavour" in
  release)  args=(-DCMAKE_BUILD_TYPE=Release -DQUOR_SANITIZE=OFF) ;;
  sanitize) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUOR_SANITIZE=ON) ;;
  *) echo "unknown flavour: $flavour" >&2; exit 2 ;;
esac
dir="$here/build/$flavour"
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$here" -B "$dir" -G Ninja "${args[@]}" >/dev/null
fi
cmake --build "$dir" --parallel "$(nproc)"
