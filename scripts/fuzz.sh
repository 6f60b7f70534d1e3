#!/usr/bin/env bash
# The libFuzzer targets of fuzz/, built in build/fuzz (scripts/build.sh fuzz).
#
#   scripts/fuzz.sh [check] [target...]   every seed of fuzz/corpus/<target>/, then
#                                         QUOR_FUZZ_RUNS (4000) new inputs each,
#                                         QUOR_FUZZ_JOBS (the cores) targets at once;
#                                         what test.sh runs. Fails when any target
#                                         fails. A run is a count of inputs, so it
#                                         does the same work on a slow machine.
#   scripts/fuzz.sh run <target> <seconds> [libFuzzer options...]
#                                         a long run; new inputs are kept in
#                                         build/fuzz/corpus/<target>/, never in
#                                         the repository
#   scripts/fuzz.sh seeds [target...]     seeds from the test tables (fuzz/seeds.py)
#                                         merged into fuzz/corpus/<target>/: only
#                                         those that reach new code are added
#
# A failing input is written to build/fuzz/artifacts/<target>-crash-... (or
# -leak-, -timeout-, -oom-); replay it with build/fuzz/fuzz_<target> <file>.
# Once fixed, keep it in fuzz/corpus/<target>/ under a name that says what it is.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build/fuzz"
corpus="$here/fuzz/corpus"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ]; then
  for s in llvm-symbolizer-16 llvm-symbolizer; do
    if command -v "$s" >/dev/null; then export ASAN_SYMBOLIZER_PATH="$(command -v "$s")"; break; fi
  done
fi

# Every target is one line quor_fuzz_target(<name> ...) in fuzz/CMakeLists.txt.
all_targets() { sed -n 's/^quor_fuzz_target(\([a-z0-9_]*\).*/\1/p' "$here/fuzz/CMakeLists.txt"; }

# Options every run shares. The time-out only ends an input that never
# finishes: how much work an input takes is shown by the tests that count it.
common=(-timeout=120 -rss_limit_mb=2048 -print_final_stats=0)

check_one() {
  local target="$1" runs="$2" log="$3"
  local scratch seeds
  scratch="$(mktemp -d)"
  mkdir -p "$corpus/$target" "$build/artifacts"
  # libFuzzer counts the seeds' runs among its -runs.
  seeds="$(ls "$corpus/$target" | wc -l)"
  "$build/fuzz_$target" "${common[@]}" -runs="$(( seeds + runs ))" \
    -artifact_prefix="$build/artifacts/$target-" "$scratch" "$corpus/$target" >"$log" 2>&1
  echo $? >"$log.status"
  rm -rf "$scratch"
}

check() {
  local runs="${QUOR_FUZZ_RUNS:-4000}" jobs="${QUOR_FUZZ_JOBS:-$(nproc)}"
  local targets=("$@")
  if [ "${#targets[@]}" -eq 0 ]; then mapfile -t targets < <(all_targets); fi
  local logs
  logs="$(mktemp -d)"
  for target in "${targets[@]}"; do
    if [ ! -x "$build/fuzz_$target" ]; then
      echo "fuzz_$target is not built (scripts/build.sh fuzz)" >&2
      return 1
    fi
    while [ "$(jobs -pr | wc -l)" -ge "$jobs" ]; do wait -n; done
    check_one "$target" "$runs" "$logs/$target.log" &
  done
  wait
  local failed=0
  for target in "${targets[@]}"; do
    if [ "$(cat "$logs/$target.log.status" 2>/dev/null)" = 0 ]; then
      echo "fuzz $target: ok ($(grep -a -o 'Done [0-9]* runs' "$logs/$target.log" | tail -1), $(ls "$corpus/$target" | wc -l) seeds)"
    else
      echo "fuzz $target: FAILED"
      grep -a -v '^\(INFO\|#[0-9]\)' "$logs/$target.log" | tail -60
      failed=1
    fi
  done
  rm -rf "$logs"
  return $failed
}

run() {
  local target="$1" seconds="$2"
  shift 2
  mkdir -p "$build/corpus/$target" "$corpus/$target" "$build/artifacts"
  exec "$build/fuzz_$target" "${common[@]}" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$target-" "$@" "$build/corpus/$target" "$corpus/$target"
}

seeds() {
  local targets=("$@")
  if [ "${#targets[@]}" -eq 0 ]; then mapfile -t targets < <(all_targets); fi
  local candidates
  candidates="$(mktemp -d)"
  python3 "$here/fuzz/seeds.py" "$candidates" >/dev/null || return 1
  for target in "${targets[@]}"; do
    mkdir -p "$corpus/$target" "$candidates/$target"
    "$build/fuzz_$target" "${common[@]}" -merge=1 -use_counters=0 "$corpus/$target" "$candidates/$target" >/dev/null 2>&1 ||
      { echo "fuzz $target: merge failed" >&2; rm -rf "$candidates"; return 1; }
    echo "fuzz $target: $(ls "$corpus/$target" | wc -l) seeds"
  done
  rm -rf "$candidates"
}

case "${1:-check}" in
  check) shift $(( $# > 0 ? 1 : 0 )); check "$@" ;;
  run) shift; run "$@" ;;
  seeds) shift; seeds "$@" ;;
  *) check "$@" ;;
esac
