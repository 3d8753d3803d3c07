#!/usr/bin/env bash
# Installs the built tree into a fresh prefix and uses it as its users do: a program built
# through the CMake package and one built with pkg-config's flags recover a file, the settings
# companion is found beside the installed library, the installed command runs, and the package
# (Debian package or zip) holds what the prefix holds.
#   install_test.sh BUILD_DIR SOURCE_DIR WORK_DIR linux|windows C_COMPILER [TOOLCHAIN_FILE]
# On windows the programs run under wine (scripts/wine-run.sh), in the prefix that
# scripts/test-windows.sh prepared. KEEP=1 keeps WORK_DIR after a passing run.
set -u
build=$1 source=$2 work=$3 platform=$4 cc=$5 toolchain=${6:-}
sample=$source/samples/damaged-report.pdf
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
prefix=$work/prefix
unset DOCMEND_SETTINGS LD_LIBRARY_PATH

if ! cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log" >&2
  echo "FAIL: cmake --install" >&2
  exit 1
fi

if [[ $platform == windows ]]; then
  libdir=$prefix/bin # where the DLLs go
  expected=(bin/docmend.dll bin/tvcmn.dll bin/docmend.exe lib/libdocmend.dll.a lib/docmend.def
    include/docmend.h lib/cmake/docmend/docmendConfig.cmake lib/pkgconfig/docmend.pc)
  run() { WINEPATH=$(winepath -w "$libdir" 2>/dev/null) bash "$source/scripts/wine-run.sh" "$@"; }
  exe=.exe
else
  libdir=$prefix/lib
  expected=(lib/libdocmend.so lib/libdocmend.so.0 bin/docmend lib/libtvcmn.so include/docmend.h
    share/man/man1/docmend.1 lib/cmake/docmend/docmendConfig.cmake lib/pkgconfig/docmend.pc
    lib/python3/dist-packages/docmend/__init__.py)
  run() { "$@"; }
  exe=
fi
for f in "${expected[@]}"; do
  [[ -e $prefix/$f ]] || fail "not installed: $f"
done
if [[ $platform == linux ]]; then
  soname=$(objdump -p "$prefix/lib/libdocmend.so" | awk '$1 == "SONAME" {print $2}')
  [[ $soname == libdocmend.so.0 ]] || fail "SONAME is '$soname'"
  real=$(readlink -f "$prefix/lib/libdocmend.so")
  [[ $real == */libdocmend.so.0.* ]] || fail "the library's file has no version: $real"
fi

# recover NAME PROGRAM: runs PROGRAM on the sample into its own folder and checks that the
# program succeeded and wrote exactly one recovered PDF file.
recover() {
  local name=$1 program=$2
  local out=$work/$name-out
  mkdir -p "$out"
  if ! run "$program" "$sample" "$out" "$work/$name.log" >"$work/$name.txt" 2>&1; then
    fail "$name: $(tr '\n' ' ' <"$work/$name.txt")"
    return
  fi
  local written=("$out"/Recovered\ damaged-report\ *.pdf)
  if [[ ${#written[@]} != 1 || ! -f ${written[0]} ]]; then
    fail "$name: expected one recovered file, found: $(ls "$out")"
  elif [[ $(head -c 8 "${written[0]}") != %PDF-1.4 ]]; then
    fail "$name: the recovered file is not a PDF 1.4 file"
  fi
}

# The CMake package.
cmake_args=(-G Ninja -DCMAKE_BUILD_TYPE=Release)
if [[ -n $toolchain ]]; then
  # The toolchain confines package searches to the cross root; name the package's folder.
  cmake_args+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -Ddocmend_DIR="$prefix/lib/cmake/docmend")
else
  cmake_args+=(-DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc")
fi
if cmake -S "$source/tests/install/consumer" -B "$work/cmake-build" "${cmake_args[@]}" \
  >"$work/cmake-build.log" 2>&1 && cmake --build "$work/cmake-build" >>"$work/cmake-build.log" 2>&1; then
  recover cmake "$work/cmake-build/consumer$exe"
else
  sed 's/^/  | /' "$work/cmake-build.log" >&2
  fail "the consumer does not build with find_package(docmend)"
fi

# pkg-config.
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH=
flags=$(pkg-config --cflags --libs docmend) || fail "pkg-config does not know docmend"
[[ $(pkg-config --modversion docmend) =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "pkg-config version"
rpath=()
[[ $platform == linux ]] && rpath=(-Wl,-rpath,"$(pkg-config --variable=libdir docmend)")
# shellcheck disable=SC2086 # the flags are words
if "$cc" "$source/tests/install/consumer/consumer.c" $flags "${rpath[@]}" \
  -o "$work/consumer-pc$exe" 2>"$work/pc-build.log"; then
  recover pkgconfig "$work/consumer-pc$exe"
else
  sed 's/^/  | /' "$work/pc-build.log" >&2
  fail "the consumer does not build with pkg-config's flags"
fi

# The settings companion is loaded from the installed library's folder: a settings file beside
# it that raises the level to ERROR leaves the INFO trace out of the log.
if [[ -x $work/cmake-build/consumer$exe ]]; then
  grep -q ' | S: FileRecover()' "$work/cmake.log" || fail "the default log has no INFO trace"
  printf '; raised for the install test\nLogLevel=error\n' >"$libdir/tvcmn.ini"
  recover quiet "$work/cmake-build/consumer$exe"
  if grep -q ' | S: FileRecover()' "$work/quiet.log" 2>/dev/null; then
    fail "tvcmn.ini beside the installed library was not read"
  fi
  rm -f "$libdir/tvcmn.ini"
fi

# The installed command finds the installed library (RPATH on Linux, its folder on Windows).
mkdir -p "$work/command-out"
if run "$prefix/bin/docmend$exe" -q -o "$work/command-out" "$sample" >"$work/command.txt" 2>&1; then
  ls "$work/command-out"/Recovered\ damaged-report\ *.pdf >/dev/null 2>&1 ||
    fail "the installed command wrote no file"
else
  fail "the installed command fails: $(tr '\n' ' ' <"$work/command.txt")"
fi
# The installed command reads the settings file beside the installed library too.
printf '; raised for the install test\nLogLevel=error\n' >"$libdir/tvcmn.ini"
run "$prefix/bin/docmend$exe" -q -o "$work/command-out" --log "$work/command-quiet.log" "$sample" \
  >/dev/null 2>&1
if grep -q ' | S: FileRecover()' "$work/command-quiet.log" 2>/dev/null; then
  fail "the installed command did not read tvcmn.ini beside the installed library"
fi
rm -f "$libdir/tvcmn.ini"

# The package holds what the prefix holds.
if cpack --config "$build/CPackConfig.cmake" -B "$work/packages" >"$work/cpack.log" 2>&1; then
  if [[ $platform == windows ]]; then
    package=$(ls "$work"/packages/docmend-*.zip 2>/dev/null | head -n 1)
    listing=$(cd "$work" && cmake -E tar tf "$package" 2>/dev/null)
  else
    package=$(ls "$work"/packages/docmend_*.deb 2>/dev/null | head -n 1)
    listing=$(dpkg-deb -c "$package" 2>/dev/null)
    dpkg-deb -f "$package" Depends | grep -q libc6 || fail "the Debian package has no Depends"
  fi
  for f in "${expected[@]}"; do
    grep -q -- "/$f\( ->.*\)\?$" <<<"$listing" || fail "not in the package: $f"
  done
else
  sed 's/^/  | /' "$work/cpack.log" >&2
  fail "cpack"
fi

if ((failures == 0)); then
  echo "install test ($platform): all checks passed"
  [[ -n ${KEEP:-} ]] || rm -rf "$work"
fi
exit $((failures == 0 ? 0 : 1))
