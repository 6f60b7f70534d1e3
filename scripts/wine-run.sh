#!/usr/bin/env bash
# Runs one Windows test program under wine (the test programs' emulator, see
# cmake/mingw-w64-x86_64.cmake) as a wine user of its own. Windows finds the
# user layer of the settings through the user-profile known folder, which no
# environment variable moves; wine makes it C:\users\<Linux USER>. So each
# program gets a fresh, empty profile folder that it may fill, and the
# end-to-end harness makes it the hook's home (tests/e2e/harness.cpp). The
# folder goes when the program ends.
set -u
prefix="${WINEPREFIX:-$HOME/.wine}"
user="quor-test-$$"
profile="$prefix/drive_c/users/$user"
mkdir -p "$profile"
USER="$user" LOGNAME="$user" QUOR_TEST_OWN_PROFILE="$user" wine "$@"
status=$?
rm -rf "$profile"
exit $status
