#!/usr/bin/env bash
# The whole test suite: installs what is missing, then builds and tests three flavours:
#   build/       Linux, warnings as errors
#   build-asan/  Linux under AddressSanitizer + UndefinedBehaviorSanitizer
#   build-win/   the Windows DLL (mingw-w64), its tests run under wine
# and the Python binding's tests (a Dask cluster among them) against build/ installed into
# build/prefix. Set DOCMEND_NO_WINDOWS=1 to leave the Windows flavour out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
jobs=$(nproc)

echo "== Linux (warnings as errors)"
bash scripts/build.sh build -DDOCMEND_WERROR=ON -DDOCMEND_TESTS=ON
ctest --test-dir build -j "$jobs" --no-tests=error --output-on-failure --timeout 600

echo "== Python binding and Dask batch (on build/ installed into build/prefix)"
rm -rf build/prefix
cmake --install build --prefix build/prefix >/dev/null
# Debian's interpreter, which has the packages scripts/setup.sh installs.
python=/usr/bin/python3
[[ -x $python ]] || python=python3
pytest_rc=0
DOCMEND_PREFIX="$root/build/prefix" "$python" -m pytest -q -p no:cacheprovider python/tests ||
  pytest_rc=$?
if ((pytest_rc == 5)); then
  echo "python: pytest collected no tests" >&2
elif ((pytest_rc != 0)); then
  exit "$pytest_rc"
fi

echo "== Linux (AddressSanitizer + UndefinedBehaviorSanitizer)"
bash scripts/build.sh build-asan -DDOCMEND_WERROR=ON -DDOCMEND_SANITIZE=ON -DDOCMEND_TESTS=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -j "$jobs" --no-tests=error --output-on-failure --timeout 900

if [[ "${DOCMEND_NO_WINDOWS:-}" != 1 ]]; then
  echo "== Windows DLL under wine"
  bash scripts/test-windows.sh build-win
fi
echo "== all test runs passed"
