#!/usr/bin/env bash
# Configures and builds one flavour of docmend.
#   build.sh DIR [cmake options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
shift
cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
ninja -C "$dir" ${NINJA_FLAGS:-} | grep -v '^\[' || true
test "${PIPESTATUS[0]}" = 0
