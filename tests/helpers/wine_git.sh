#!/bin/sh
# Run by git.exe of the wine test suite (wine_git_windows.cpp) as a Linux
# program: runs the machine's git with the arguments the Windows caller gave
# (QUOR_WINE_GIT_ARGC, QUOR_WINE_GIT_ARG_1...) in the caller's working folder
# (QUOR_WINE_GIT_CWD), its output into files, and
# leaves the exit status in QUOR_WINE_GIT_STATUS when git has ended.
PATH=/usr/local/bin:/usr/bin:/bin
export PATH
set --
i=1
while [ "$i" -le "$QUOR_WINE_GIT_ARGC" ]; do
  eval "set -- \"\$@\" \"\$QUOR_WINE_GIT_ARG_$i\""
  i=$((i + 1))
done
# Git compares its ceiling with the working folder's real path, but the
# caller names drive C: through wine's dosdevices link: the link is resolved.
if ceiling="$(cd "$GIT_CEILING_DIRECTORIES" 2>/dev/null && pwd -P)"; then
  GIT_CEILING_DIRECTORIES="$ceiling"
  export GIT_CEILING_DIRECTORIES
fi
cd "$QUOR_WINE_GIT_CWD" 2>"$QUOR_WINE_GIT_STATUS.err" &&
git "$@" >"$QUOR_WINE_GIT_STATUS.out" 2>"$QUOR_WINE_GIT_STATUS.err" </dev/null
echo $? >"$QUOR_WINE_GIT_STATUS.tmp"
mv "$QUOR_WINE_GIT_STATUS.tmp" "$QUOR_WINE_GIT_STATUS"
