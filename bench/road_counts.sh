#!/usr/bin/env bash
# Counts of whole runs of quor-hook that the host's load does not move, on
# the roads users run: user-space instructions (callgrind), system calls and
# opens (strace, child processes included) and minor page faults (the median
# of several runs; a run's faults vary by one or two with where the kernel
# places its stacks).
#
# Every road runs in a git checkout as its working folder, with a home whose
# user settings hold one rule with an `arguments` predicate, and a payload
# with the fields both front-ends send. Each road is run once before it is
# counted, as on a user's machine, where the hook log already exists.
#
# usage: bench/road_counts.sh [quor-hook] [fault-runs]
# Prints one line per road: road instructions syscalls opens minor-faults.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
hook="$(realpath "${1:-$here/build/release/quor-hook}")"
fault_runs="${2:-9}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

. "$here/scripts/user-roads.sh"

run_hook() {  # runs the hook under the given prefix in the road's setting
  (cd "$work/repo" && env -i PATH="$PATH" HOME="$work/home" "$@" "$hook" < "$work/in.json" > /dev/null 2>&1) || true
}

printf '%-8s %12s %9s %6s %13s\n' road instructions syscalls opens minor-faults
for ((i = 0; i < ${#user_roads[@]}; i += 2)); do
  road="${user_roads[$i]}"
  user_payload snake "${user_roads[$((i + 1))]}" > "$work/in.json"
  # A user's hook has run before: its log and log folder exist.
  run_hook
  run_hook valgrind -q --tool=callgrind --callgrind-out-file="$work/$road.cg"
  ir=$(grep -E '^(summary|totals):' "$work/$road.cg" | head -1 | awk '{print $2}')
  run_hook strace -f -qq -o "$work/$road.strace"
  syscalls=$(grep -v -E '^[0-9]+ +(\+\+\+|---)' "$work/$road.strace" | grep -c -v 'resumed>' || true)
  opens=$(grep -c -E '^[0-9]+ +(open|openat|openat2|creat)\(' "$work/$road.strace" || true)
  faults=()
  for _ in $(seq "$fault_runs"); do
    (cd "$work/repo" && env -i PATH="$PATH" HOME="$work/home" /usr/bin/time -f '%R' -o "$work/time.txt" \
      "$hook" < "$work/in.json" > /dev/null 2>&1) || true
    faults+=("$(tail -1 "$work/time.txt")")
  done
  median=$(printf '%s\n' "${faults[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  printf '%-8s %12s %9s %6s %13s\n' "$road" "$ir" "$syscalls" "$opens" "$median"
done
