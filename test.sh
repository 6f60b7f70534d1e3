#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite three
# times: a release build, a build with AddressSanitizer and
# UndefinedBehaviorSanitizer, and the Windows build (mingw-w64) under wine;
# then builds the libFuzzer targets with clang 16 and runs each briefly:
# every seed, then a few seconds of new inputs (scripts/fuzz.sh;
# QUOR_FUZZ_SECONDS, QUOR_FUZZ_JOBS). Fails when any fails.
# QUOR_BUILD_JOBS and QUOR_TEST_JOBS bound the builds and the test runs on a
# shared machine (defaults: every core, and twice that).
#
# The Windows third-party libraries are built once into a cache folder
# outside the work tree (scripts/win-deps.sh) and kept between runs.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$here/scripts/install-deps.sh" || exit 1

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"

status=0
for flavour in release sanitize windows; do
  started=$(date +%s)
  echo "=== $flavour build ==="
  if ! "$here/scripts/build.sh" "$flavour"; then
    echo "=== $flavour: build failed ==="
    status=1
    continue
  fi
  echo "=== $flavour tests ==="
  if [ "$flavour" = windows ]; then
    # The Windows programs run under wine (scripts/wine-suite.sh).
    "$here/scripts/wine-suite.sh"
  else
    ctest --test-dir "$here/build/$flavour" --output-on-failure --parallel "${QUOR_TEST_JOBS:-$(( $(nproc) * 2 ))}" --timeout 120
  fi
  if [ $? -ne 0 ]; then
    echo "=== $flavour: tests failed ==="
    status=1
  fi
  echo "=== $flavour: $(( $(date +%s) - started )) s ==="
done

started=$(date +%s)
echo "=== fuzz build ==="
if ! "$here/scripts/build.sh" fuzz; then
  echo "=== fuzz: build failed ==="
  status=1
else
  echo "=== fuzz targets ==="
  if ! "$here/scripts/fuzz.sh" check; then
    echo "=== fuzz: a target failed ==="
    status=1
  fi
fi
echo "=== fuzz: $(( $(date +%s) - started )) s ==="
exit $status
