#!/usr/bin/env bash
# Configures and builds one flavour of docmend.
#   build.sh DIR [cmake options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
shift
cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
# Progress lines are dropped; compiler messages and the result stay.
set +e
ninja -C "$dir" ${NINJA_FLAGS:-} | grep -v -e '^\[' -e '^ninja: Entering' -e '^ninja: no work to do'
rc=${PIPESTATUS[0]}
set -e
exit "$rc"
