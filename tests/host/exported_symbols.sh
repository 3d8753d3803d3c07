#!/usr/bin/env bash
# Checks that the library exports FileRecover, SetBreakFlag and isEnvReady and nothing else.
#   exported_symbols.sh LIBRARY OBJDUMP NM
set -euo pipefail
lib=$1 objdump=$2 nm=$3
case "$lib" in
  *.dll)
    # The PE export table lists "[ordinal] name" lines after "Ordinal/Name Pointer".
    names=$("$objdump" -p "$lib" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
      sed -n 's/^\s*\[\s*[0-9]*\] \(.*\)$/\1/p' | sort)
    imports=$("$objdump" -p "$lib" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
    unexpected=$(echo "$imports" | grep -v -x -E 'kernel32.dll|msvcrt.dll|user32.dll|advapi32.dll|api-ms-win-.*' || true)
    if [[ -n "$unexpected" ]]; then
      echo "unexpected DLL imports: $unexpected" >&2
      exit 1
    fi
    ;;
  *)
    names=$("$nm" -D --defined-only "$lib" | awk '$2 ~ /^[A-Z]$/ && $2 != "A" {print $3}' |
      sed 's/@.*//' | sort)
    ;;
esac
expected=$(printf '%s\n' FileRecover SetBreakFlag isEnvReady | sort)
if [[ "$names" != "$expected" ]]; then
  echo "exports differ:" >&2
  diff <(echo "$expected") <(echo "$names") >&2 || true
  exit 1
fi
echo "exports: $(echo $names)"
