#!/usr/bin/env bash
# Runs the Windows test suite (build/windows) under Debian's wine: a fresh
# wine prefix under the build folder, wine's debug output off, and one wine
# server kept running for the whole suite so that each test program starts
# fast. Extra arguments go to ctest.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build/windows"

export WINEPREFIX="$build/wine-prefix"
export WINEDEBUG=-all
# No Mono or Gecko: the prefix is made without asking to download them.
export WINEDLLOVERRIDES="mscoree=;mshtml="
export WINEARCH=win64
# Wine has no Windows build of git, protoc or bash: the suite's stand-ins run
# the machine's programs. (Wine shows the machine's root folder as drive Z:.)
shim="$build/tests/wine-tools"
WINEPATH="Z:${shim//\//\\}"
export WINEPATH

started=$(date +%s)
# A server left over from an interrupted run would hold the old prefix.
wineserver -k 2>/dev/null || true
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
# Keeps running until killed below, between the test programs too.
wineserver -p </dev/null >/dev/null 2>&1
trap 'wineserver -k 2>/dev/null || true' EXIT
if ! wineboot --init >"$build/wineboot.log" 2>&1; then
  echo "[wine] wineboot failed: see $build/wineboot.log" >&2
  exit 1
fi
echo "[wine] fresh prefix in $(( $(date +%s) - started )) s" >&2

ctest --test-dir "$build" --output-on-failure --parallel "${QUOR_TEST_JOBS:-$(( $(nproc) * 2 ))}" --timeout "${QUOR_TEST_TIMEOUT:-600}" "$@"
