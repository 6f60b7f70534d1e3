#!/usr/bin/env bash
# ./run.sh in a copy of its tree whose installer and build are stand-ins:
# the payload reaches the hook untouched, the build's output goes to the
# log and nowhere else, an up-to-date hook is not built again, and a failed
# build ends with status 2 and one line on standard error naming the log.
set -uo pipefail
source_dir="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

tree="$work/tree"
mkdir -p "$tree/scripts" "$tree/src" "$tree/cmake"
cp "$source_dir/run.sh" "$tree/run.sh"
touch "$tree/CMakeLists.txt" "$tree/src/a.cpp"
printf '#!/bin/sh\necho installing everything\n' > "$tree/scripts/install-deps.sh"
# The stand-in build counts its runs, talks on both streams and makes a hook
# that echoes its standard input and arguments.
cat > "$tree/scripts/build.sh" <<'STUB'
#!/bin/sh
here="$(cd "$(dirname "$0")/.." && pwd)"
echo build >> "$here/builds"
echo "compiling on stdout"; echo "warning on stderr" >&2
[ -f "$here/break-build" ] && exit 1
mkdir -p "$here/build/release"
printf '#!/bin/sh\necho "args: $*"\ncat\nexit 2\n' > "$here/build/release/quor-hook"
chmod +x "$here/build/release/quor-hook"
STUB
chmod +x "$tree/scripts/"*.sh

# First run: built, then decided on the payload it was given.
out="$(printf 'the payload' | "$tree/run.sh" --event Stop 2>"$work/err")"
status=$?
[ "$status" -eq 2 ] || fail "first run: status $status, want the hook's 2"
[ "$out" = "$(printf 'args: --event Stop\nthe payload')" ] || fail "first run: stdout was: $out"
[ ! -s "$work/err" ] || fail "first run: stderr was: $(cat "$work/err")"
grep -q 'compiling on stdout' "$tree/build/run.log" && grep -q 'warning on stderr' "$tree/build/run.log" &&
  grep -q 'installing everything' "$tree/build/run.log" || fail "the log lacks the build's output"

# Second run: nothing newer than the hook, no build.
printf 'again' | "$tree/run.sh" >/dev/null 2>&1
[ "$(wc -l < "$tree/builds")" -eq 1 ] || fail "an up-to-date hook was built again"

# A source newer than the hook: built again.
touch -d '+1 minute' "$tree/src/a.cpp"
printf 'x' | "$tree/run.sh" >/dev/null 2>&1
[ "$(wc -l < "$tree/builds")" -eq 2 ] || fail "a newer source did not rebuild the hook"

# A failed build: status 2, nothing on stdout, one line naming the log.
touch -d '+2 minutes' "$tree/src/a.cpp"
touch "$tree/break-build"
out="$(printf 'x' | "$tree/run.sh" 2>"$work/err")"
status=$?
[ "$status" -eq 2 ] || fail "failed build: status $status, want 2"
[ -z "$out" ] || fail "failed build: stdout was: $out"
[ "$(wc -l < "$work/err")" -eq 1 ] && grep -qF "$tree/build/run.log" "$work/err" ||
  fail "failed build: stderr was: $(cat "$work/err")"

[ "$failures" -eq 0 ] && echo "run.sh: all cases passed"
exit "$failures"
