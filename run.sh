#!/usr/bin/env bash
# Installs what is missing, builds quor-hook in release and runs it with the
# given arguments and standard input.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" release >&2
exec "$here/build/release/quor-hook" "$@"
