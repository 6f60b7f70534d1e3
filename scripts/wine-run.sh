#!/usr/bin/env bash
# Runs one Windows test program under wine (the test programs' emulator, see
# cmake/mingw-w64-x86_64.cmake) as a wine user of its own. Windows finds the
# user layer of the settings through the user-profile known folder, which no
# environment variable moves; wine makes it C:\users\<Linux USER>. So each
# program gets a fresh, empty profile folder that it may fill, and the
# end-to-end harness makes it the hook's home (tests/e2e/harness.cpp). The
# folder goes when the program ends.
#
# Now and then wine fails to start a process that the test program starts,
# with no fault of the program: CreateProcessW fails with error 1359
# (ERROR_INTERNAL_ERROR, which wine gives when the new process ends before
# its start-up is done), and wine's cmd reports any program it finds but
# cannot start as "Can't recognize '...' as an internal or external
# command" (status 9009), as if it were missing. Now and then the test
# program itself ends before its first line (a GoogleTest program always
# prints one). A failed run whose output shows one of these is run once
# more, under a new user, and says so; any other failure, or the same one
# twice, stands.
set -u
prefix="${WINEPREFIX:-$HOME/.wine}"
out="$(mktemp)"
trap 'rm -f "$out"' EXIT

run_once() {
  local user="quor-test-$$-$1"
  local profile="$prefix/drive_c/users/$user"
  mkdir -p "$profile"
  # The output is passed on as it comes and kept to be looked at.
  USER="$user" LOGNAME="$user" QUOR_TEST_OWN_PROFILE="$user" wine "${@:2}" 2>&1 | tee "$out"
  local status=${PIPESTATUS[0]}
  rm -rf "$profile"
  return "$status"
}

run_once 1 "$@"
status=$?
if [ "$status" -ne 0 ] && [ ! -s "$out" ]; then
  echo "[wine-run] the test program ended with status $status before printing anything; running it once more"
  run_once 2 "$@"
  status=$?
elif [ "$status" -ne 0 ] && grep -qE "CreateProcessW failed: 1359 |Can't recognize '.*' as an internal or external command" "$out"; then
  echo "[wine-run] a process start failed inside wine (above); running the test program once more"
  run_once 2 "$@"
  status=$?
fi
exit $status
