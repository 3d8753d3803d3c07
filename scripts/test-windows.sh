#!/usr/bin/env bash
# Cross-builds docmend for 64-bit Windows and runs the test suite under wine.
#   scripts/test-windows.sh [BUILD_DIR] [CTEST_ARGS...]
# BUILD_DIR defaults to build-win (relative to the current folder). The wine prefix is private
# to the build folder (BUILD_DIR/wineprefix); its wineserver is started before the tests and
# stopped afterwards, also when something fails. Extra arguments go to ctest, for example
# "-R platform". NINJA_FLAGS (as for scripts/build.sh) go to ninja, e.g. NINJA_FLAGS=-j4
# on a machine shared with others.
set -euo pipefail

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${1:-build-win}
shift || true
mkdir -p "$build_dir"
build_dir=$(cd "$build_dir" && pwd)

for tool in x86_64-w64-mingw32-g++-posix wine wineserver wineboot; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "test-windows: $tool is missing (scripts/setup.sh installs it)" >&2
    exit 1
  fi
done

# Without the preloader, wine reserves the fixed addresses of a Windows process only after the
# loader's C library has placed its heap, which Linux puts anywhere in the gigabyte after the
# loader. About one start in 6,000 finds the heap over the shared user data page (0x7ffe0000):
# the program ends with status 1 before main, silently (WINEDEBUG=-all), and a test fails at
# random. The preloader reserves those addresses before anything else is mapped.
loader=$(command -v wine64 || echo /usr/lib/wine/wine64)
if [[ ! -e "$(dirname "$(readlink -f "$loader")")/wine64-preloader" ]]; then
  echo "test-windows: wine64-preloader is missing (scripts/setup.sh installs it)" >&2
  exit 1
fi

cmake -S "$source_dir" -B "$build_dir" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64-x86_64.cmake" -DDOCMEND_WERROR=ON
# Everything that builds; a layer still being written must not keep the others from their
# tests, so a failed build is reported but the tests of what was built still run.
build_rc=0
ninja -C "$build_dir" ${NINJA_FLAGS:-} -k 0 || build_rc=$?
if ((build_rc != 0)); then
  echo "test-windows: the build failed (rc $build_rc); testing what was built" >&2
fi

export WINEPREFIX="$build_dir/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=" # no Mono or Gecko installer dialogs
export WINEARCH=win64
unset DISPLAY                            # no windows: message boxes fail instead of waiting

stop_wine() { wineserver -k >/dev/null 2>&1 || true; }
trap stop_wine EXIT

# A persistent server keeps one wine session for all test programs (much faster than one per
# program); wineboot -i creates or updates the prefix before the first test needs it.
mkdir -p "$WINEPREFIX" # the server starts in the prefix, so it must exist first
wineserver -k >/dev/null 2>&1 || true # a server left over from an interrupted run
wineserver -p
if ! wineboot -i >"$build_dir/wineboot.log" 2>&1; then
  echo "test-windows: wineboot -i failed, see $build_dir/wineboot.log" >&2
  exit 1
fi

test_rc=0
(cd "$build_dir" && ctest --no-tests=error --output-on-failure "$@") || test_rc=$?
if ((test_rc != 0)); then
  exit "$test_rc"
fi
exit "$build_rc"
