#!/bin/sh
# Run by the wine test suite's stand-ins (wine_tool_windows.cpp) as a Linux
# program: runs the machine's QUOR_WINE_TOOL with the arguments the Windows
# caller gave (QUOR_WINE_TOOL_ARGC, QUOR_WINE_TOOL_ARG_1...) in the caller's
# working folder (QUOR_WINE_TOOL_CWD), its standard input from
# QUOR_WINE_TOOL_STDIN (else nothing), its output into files, and leaves the
# exit status in QUOR_WINE_TOOL_STATUS when it has ended.
PATH=/usr/local/bin:/usr/bin:/bin
export PATH
set --
i=1
while [ "$i" -le "$QUOR_WINE_TOOL_ARGC" ]; do
  eval "set -- \"\$@\" \"\$QUOR_WINE_TOOL_ARG_$i\""
  i=$((i + 1))
done
# Git compares its ceiling with the working folder's real path, but the
# caller names drive C: through wine's dosdevices link: the link is resolved.
if [ -n "${GIT_CEILING_DIRECTORIES:-}" ] && ceiling="$(cd "$GIT_CEILING_DIRECTORIES" 2>/dev/null && pwd -P)"; then
  GIT_CEILING_DIRECTORIES="$ceiling"
  export GIT_CEILING_DIRECTORIES
fi
in="${QUOR_WINE_TOOL_STDIN:-/dev/null}"
cd "$QUOR_WINE_TOOL_CWD" 2>"$QUOR_WINE_TOOL_STATUS.err" &&
"$QUOR_WINE_TOOL" "$@" >"$QUOR_WINE_TOOL_STATUS.out" 2>"$QUOR_WINE_TOOL_STATUS.err" <"$in"
echo $? >"$QUOR_WINE_TOOL_STATUS.tmp"
mv "$QUOR_WINE_TOOL_STATUS.tmp" "$QUOR_WINE_TOOL_STATUS"
