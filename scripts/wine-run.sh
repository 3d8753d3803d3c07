#!/usr/bin/env bash
# Runs a Windows program under wine, quietly: the emulator of the cross build.
#   wine-run.sh PROGRAM.exe [ARGS...]
# WINEPREFIX is taken from the environment (scripts/test-windows.sh sets a private one);
# WINEDEBUG defaults to -all. The Mono and Gecko installers are never offered. Arguments that
# are absolute POSIX paths of existing files or folders (or of new entries in existing
# folders) are handed to the program as Windows paths (winepath -w), e.g. the library path
# that a host program loads. The crash debugger is always off: with it, a program that dies of
# an unhandled exception can exit with status 0 (a crashed test would pass); without it the
# status is the exception code's low byte (5 for an access violation).
set -euo pipefail
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=};winedbg.exe=d"
if [[ -n "${WINEPREFIX:-}" ]]; then
  export WINEPREFIX
fi

if command -v wine64 >/dev/null 2>&1; then
  wine=(wine64)
elif [[ -x /usr/lib/wine/wine64 ]]; then
  export WINELOADER=${WINELOADER:-/usr/lib/wine/wine64}
  wine=(/usr/lib/wine/wine64)
else
  wine=(wine)
fi

program=$1
shift
args=()
for a in "$@"; do
  if [[ "$a" == /[!/]* && ( -e "$a" || -d "$(dirname "$a")" ) ]]; then
    if w=$(winepath -w "$a" 2>/dev/null) && [[ -n "$w" ]]; then
      a=$w
    fi
  fi
  args+=("$a")
done
exec "${wine[@]}" "$program" "${args[@]}"
