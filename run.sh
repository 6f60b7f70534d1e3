#!/usr/bin/env bash
# Runs quor-hook with the given arguments and standard input, building it
# in release first when it is missing or older than its sources, and
# installing the packages the build needs when some are missing
# (scripts/install-deps.sh hook). What the installation and the build print
# goes to build/run.log, never to standard output or standard error, which
# belong to the hook's verdict; when either fails, the run ends with status
# 2 (a refusal: a front-end runs the command on any other status) and one
# line on standard error naming the log.
set -uo pipefail
# The folder of this script, found without starting a process: a run that
# finds the hook up to date adds as little as it can to the hook's time.
here="${BASH_SOURCE[0]%/*}"
[ "$here" != "${BASH_SOURCE[0]}" ] || here=.
hook="$here/build/release/quor-hook"
log="$here/build/run.log"

out_of_date() {
  [ ! -x "$hook" ] ||
    [ -n "$(find "$here/src" "$here/cmake" "$here/CMakeLists.txt" -newer "$hook" -print -quit 2>/dev/null)" ]
}

if out_of_date; then
  mkdir -p "$here/build"
  # Runs started together (an agent's parallel tool calls) build once.
  exec 9>"$here/build/run.lock"
  flock 9
  if out_of_date; then
    # The standard input is the payload: the installation and the build get
    # none of it.
    if ! { "$here/scripts/install-deps.sh" hook && "$here/scripts/build.sh" hook; } </dev/null >"$log" 2>&1; then
      echo "quor-hook could not be built; see $log" >&2
      exit 2
    fi
    # A build with nothing to do leaves the binary as old as it was.
    touch "$hook"
  fi
  exec 9>&-
fi
exec "$hook" "$@"
