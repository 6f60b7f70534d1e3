#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite in two
# lanes at once:
#   Linux:   a release build, a build with AddressSanitizer and
#            UndefinedBehaviorSanitizer, each with the whole suite; then the
#            libFuzzer targets built with clang 16 and run briefly: every
#            seed, then a count of new inputs (scripts/fuzz.sh;
#            QUOR_FUZZ_RUNS, QUOR_FUZZ_JOBS);
#   Windows: the mingw-w64 build and its whole suite under wine. Its output
#            goes to build/windows-lane.log and is shown once the Linux lane
#            is done.
# Fails when any stage fails. Each stage's time is on its closing line, and
# the processor time of the whole run on the last.
#
# Every job count follows the cores this run may use (nproc reads the
# processor mask: under `taskset -c 0,1` every lane runs two). No test
# measures time; ctest's time-out (QUOR_TEST_TIMEOUT, 600 s) only ends a
# test that hangs, and is set for a slow, loaded host.
#
# QUOR_BUILD_JOBS bounds each Linux build's compile jobs (default: every
# core). The Windows build runs QUOR_WIN_BUILD_JOBS beside them (default
# three eighths of those) at a lower priority: the Linux lane is the longer
# one, and the Windows build fills what it leaves idle (its test runs, its
# fuzzing, its serial links).
# QUOR_TEST_JOBS bounds each suite's parallel tests (defaults: twice the
# cores on Linux, the cores under wine, whose one wine server serves every
# test program).
#
# The Windows third-party libraries are built once into a cache folder
# outside the work tree (scripts/win-deps.sh) and kept between runs.
set -uo pipefail
# The builds run at the run's own priority: at a lower one, a busy process
# per core takes nine tenths of each core from them.
export QUOR_BUILD_NICE=0
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$here/scripts/install-deps.sh" || exit 1

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"

cores="$(nproc)"
all_jobs="${QUOR_BUILD_JOBS:-$cores}"
win_jobs="${QUOR_WIN_BUILD_JOBS:-$(( all_jobs * 3 / 8 ))}"
[ "$win_jobs" -ge 1 ] || win_jobs=1

run_started=$(date +%s)
mkdir -p "$here/build"
windows_log="$here/build/windows-lane.log"

windows_lane() {
  local started status=0
  started=$(date +%s)
  echo "=== windows build ($win_jobs jobs) ==="
  if ! QUOR_BUILD_JOBS="$win_jobs" nice -n 5 "$here/scripts/build.sh" windows; then
    echo "=== windows: build failed ==="
    status=1
  else
    echo "=== windows tests ==="
    # The Windows programs run under wine (scripts/wine-suite.sh).
    if ! QUOR_TEST_JOBS="${QUOR_TEST_JOBS:-$cores}" "$here/scripts/wine-suite.sh"; then
      echo "=== windows: tests failed ==="
      status=1
    fi
  fi
  echo "=== windows: $(( $(date +%s) - started )) s ==="
  return $status
}

# A process group of its own (job control on for this one start), so that an
# interrupted run ends the whole lane, wine included.
set -m
windows_lane </dev/null >"$windows_log" 2>&1 &
windows_pid=$!
set +m
trap 'kill -- -"$windows_pid" 2>/dev/null' EXIT
trap 'exit 130' INT TERM

status=0
for flavour in release sanitize; do
  started=$(date +%s)
  echo "=== $flavour build ==="
  if ! QUOR_BUILD_JOBS="$all_jobs" "$here/scripts/build.sh" "$flavour"; then
    echo "=== $flavour: build failed ==="
    status=1
    continue
  fi
  echo "=== $flavour tests ==="
  if ! ctest --test-dir "$here/build/$flavour" --output-on-failure --parallel "${QUOR_TEST_JOBS:-$(( cores * 2 ))}" \
             --timeout "${QUOR_TEST_TIMEOUT:-600}"; then
    echo "=== $flavour: tests failed ==="
    status=1
  fi
  echo "=== $flavour: $(( $(date +%s) - started )) s ==="
done

started=$(date +%s)
echo "=== fuzz build ==="
if ! QUOR_BUILD_JOBS="$all_jobs" "$here/scripts/build.sh" fuzz; then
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

linux_done=$(( $(date +%s) - run_started ))
echo "=== Linux lane done after $linux_done s; the Windows lane ran beside it ==="
wait "$windows_pid" || status=1
trap - EXIT
cat "$windows_log"
echo "=== whole run: $(( $(date +%s) - run_started )) s ==="
# Processor time (user, system): of this shell, then of every process the
# run waited for (a server that leaves its parent, as wine's, is not among them).
echo "=== processor time ==="
times
exit $status
