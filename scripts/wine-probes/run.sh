#!/usr/bin/env bash
# Builds each probe of this folder with mingw-w64 and runs it under wine in
# a scratch prefix: each shows a Windows behaviour that wine lacks, for
# which the suite skips a test by name (tests/helpers/wine_skip.hpp). A
# probe exits 0 when the behaviour is there, so under wine each says FAILS.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1
trap 'wineserver -k 2>/dev/null; rm -rf "$work"' EXIT
wineboot --init >/dev/null 2>&1
for probe in "$here"/*.c; do
  name="$(basename "$probe" .c)"
  x86_64-w64-mingw32-gcc-posix -municode -o "$work/$name.exe" "$probe" 2>/dev/null ||
    x86_64-w64-mingw32-gcc-posix -o "$work/$name.exe" "$probe"
  if wine "$work/$name.exe"; then echo "$name: holds"; else echo "$name: FAILS under wine"; fi
done
