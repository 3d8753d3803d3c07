#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12, skipping what is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config zlib1g-dev
  libgtest-dev libgmock-dev googletest
  clang libclang-rt-14-dev
  qpdf poppler-utils
  groff-base
  python3 python3-pytest python3-distributed
  # fixture generators (tests/fixtures/*/make-fixtures.sh)
  ghostscript img2pdf python3-pil python3-reportlab
)
if [[ "${DOCMEND_NO_WINDOWS:-}" != 1 ]]; then
  # wine64-preloader: without it wine sometimes cannot start a program (scripts/test-windows.sh)
  packages+=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 wine64-preloader)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]} == 0)); then
  exit 0
fi

sudo=()
if [[ $(id -u) != 0 ]]; then
  sudo=(sudo)
fi
echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
