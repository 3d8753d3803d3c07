#!/usr/bin/env bash
# Drives the docmend command as a user does and checks what it prints and how it exits.
#   cli_test.sh DOCMEND SAMPLES_DIR
set -u
docmend=$1
samples=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# expect_run NAME EXPECTED_EXIT COMMAND...: runs COMMAND, keeps its output in $work/NAME.{out,err}
expect_run() {
  local name=$1 expected=$2
  shift 2
  "$@" >"$work/$name.out" 2>"$work/$name.err" </dev/null
  local rc=$?
  if [[ $rc != "$expected" ]]; then
    fail "$name: exit $rc, expected $expected"
    sed 's/^/  | /' "$work/$name.err" >&2
  fi
}

cd "$work" || exit 1

# A missing file: one line naming the file and the cause, exit 1.
expect_run missing 1 "$docmend" missing.pdf
[[ $(wc -l <"$work/missing.err") == 1 ]] || fail "missing: expected one line on stderr"
grep -q '^docmend: missing.pdf: cannot open the file: no such file$' "$work/missing.err" ||
  fail "missing: message does not name the file and the cause"
[[ ! -s "$work/missing.out" ]] || fail "missing: nothing may be printed on stdout"

# A folder given as the file.
mkdir -p "$work/adir"
expect_run folder 1 "$docmend" -q adir
grep -q 'adir: cannot open the file: it is a folder' "$work/folder.err" || fail "folder: cause"

# Bad usage exits 2.
expect_run noargs 2 "$docmend"
expect_run badopt 2 "$docmend" --frobnicate x.pdf
grep -q 'unknown option --frobnicate' "$work/badopt.err" || fail "badopt: message"
expect_run novalue 2 "$docmend" x.pdf -o
expect_run nopwfile 2 "$docmend" --password-file "$work/none.txt" x.pdf
grep -q 'none.txt: cannot read the password file' "$work/nopwfile.err" || fail "nopwfile: message"

# Help and version exit 0 on stdout.
expect_run help 0 "$docmend" --help
grep -q -- '--password-file' "$work/help.out" || fail "help: lists the options"
expect_run version 0 "$docmend" --version
grep -q '^docmend [0-9]' "$work/version.out" || fail "version"

# Several files: each gets its own line, then a summary; one failure makes the exit 1.
expect_run several 1 "$docmend" -o "$work/out" missing.pdf "$samples/damaged-report.pdf"
grep -q '^docmend: missing.pdf: ' "$work/several.err" || fail "several: missing file reported"
grep -q 'files recovered$' "$work/several.err" || fail "several: summary line"

# The damaged sample alone recovers: exit 0, the recovered file's path on stdout, a file that
# independent readers accept and that still holds the report's text.
expect_run sample 0 "$docmend" -q -o "$work/alone" "$samples/damaged-report.pdf"
recovered=$(head -n 1 "$work/sample.out")
if [[ ! -f $recovered ]]; then
  fail "sample: stdout does not name the recovered file: $recovered"
else
  [[ $recovered == "$work/alone/"*.pdf ]] || fail "sample: the file is not in the output folder"
  if command -v qpdf >/dev/null 2>&1; then
    qpdf --check "$recovered" >/dev/null 2>&1 || fail "sample: qpdf --check rejects the result"
  fi
  if command -v pdftotext >/dev/null 2>&1; then
    pdftotext "$recovered" - 2>/dev/null | grep -q 'Quarterly report' ||
      fail "sample: pdftotext does not find the report's text"
  fi
fi

# Without a terminal the passes are plain lines (no carriage returns).
if grep -q $'\r' "$work/several.err"; then fail "several: carriage return without a terminal"; fi
grep -q 'Pass 1: opening file... done' "$work/several.err" || fail "several: plain pass lines"

# The password never shows in the log.
echo 'secret-word-123' >"$work/pw.txt"
expect_run password 1 "$docmend" -q --password-file "$work/pw.txt" --log "$work/run.log" missing.pdf
grep -q 'secret-word-123' "$work/run.log" && fail "password: the log holds the password"
grep -q 'S: FileRecover()' "$work/run.log" || fail "password: --log was not used"

if ((failures > 0)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all command checks passed"
