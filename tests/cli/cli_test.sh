#!/usr/bin/env bash
# Drives the docmend command as a user does and checks what it prints and how it exits.
#   cli_test.sh DOCMEND SAMPLES_DIR VERSION
set -u
docmend=$1
samples=$2
version=$3
fixtures=$(cd "$(dirname "${BASH_SOURCE[0]}")/../fixtures" && pwd)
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
[[ $(cat "$work/version.out") == "docmend $version" ]] || fail "version: not the project's version"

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

# The same file twice, and again in the same folder: every output is a new file, every path
# printed is the one written, nothing is replaced.
expect_run twice 0 "$docmend" -q -o "$work/twice" "$samples/damaged-report.pdf" \
  "$samples/damaged-report.pdf"
expect_run again 0 "$docmend" -q -o "$work/twice" "$samples/damaged-report.pdf"
cat "$work/twice.out" "$work/again.out" >"$work/twice.all"
[[ $(sort -u "$work/twice.all" | wc -l) == 3 ]] || fail "twice: three different paths expected"
while IFS= read -r path; do
  [[ -f $path ]] || fail "twice: printed path is not a file: $path"
done <"$work/twice.all"
[[ $(ls "$work/twice" | wc -l) == 3 ]] || fail "twice: three files expected in the folder"

# A name too long for the file system is shortened in its own part, twice without waiting.
long=$(printf 'n%.0s' {1..240})
cp "$samples/damaged-report.pdf" "$work/$long.pdf"
expect_run long 0 timeout 60 "$docmend" -q -o "$work/long" "$work/$long.pdf" "$work/$long.pdf"
[[ $(wc -l <"$work/long.out") == 2 ]] || fail "long: two paths expected"
while IFS= read -r path; do
  [[ -f $path && $path == "$work/long/Recovered nnn"*".pdf" ]] || fail "long: bad output $path"
done <"$work/long.out"
cmp -s "$work/$long.pdf" "$samples/damaged-report.pdf" || fail "long: the source changed"

# No output folder, or an empty one: the current folder.
mkdir -p "$work/here"
(cd "$work/here" && "$docmend" -q -o "" "$samples/damaged-report.pdf" >"$work/here.out" 2>&1) ||
  fail "here: exit status"
[[ $(head -n 1 "$work/here.out") == "$work/here/Recovered damaged-report "*.pdf ]] ||
  fail "here: not written into the current folder"

# Control bytes in a file name never reach the terminal as they are.
esc_name=$'evil\033]0;title\007.pdf'
expect_run escape 1 "$docmend" "$esc_name"
grep -q $'\033' "$work/escape.err" && fail "escape: a raw escape byte was printed"
grep -qF 'evil\x1B]0;title\x07.pdf: cannot open the file' "$work/escape.err" ||
  fail "escape: the name is not shown escaped"

# A FIFO is refused at once, not waited on.
mkfifo "$work/pipe.pdf"
expect_run fifo 1 timeout 20 "$docmend" "$work/pipe.pdf"
grep -q 'pipe.pdf: cannot open the file: it is not a regular file$' "$work/fifo.err" ||
  fail "fifo: cause"

# SIGTERM during a run of many files ends it one way only: either everything was written
# (exit 0, no "cancelled") or the run was cancelled (exit 130, "cancelled"); every path
# printed is a complete file, and nothing else is left in the folder.
files=()
for i in $(seq 1 300); do files+=("$samples/damaged-report.pdf"); done
"$docmend" -q -o "$work/term" "${files[@]}" >"$work/term.out" 2>"$work/term.err" </dev/null &
pid=$!
sleep 0.1
kill -TERM "$pid" 2>/dev/null
wait "$pid"
rc=$?
if [[ $rc == 0 ]]; then
  grep -q cancelled "$work/term.err" && fail "term: exit 0 but says cancelled"
  [[ $(wc -l <"$work/term.out") == 300 ]] || fail "term: exit 0 without every path"
elif [[ $rc == 130 ]]; then
  grep -q '^docmend: cancelled$' "$work/term.err" || fail "term: exit 130 without saying so"
else
  fail "term: exit $rc, expected 0 or 130"
fi
[[ $(ls "$work/term" 2>/dev/null | wc -l) == $(wc -l <"$work/term.out") ]] ||
  fail "term: the folder does not hold exactly the printed files"
while IFS= read -r path; do
  qpdf --check "$path" >/dev/null 2>&1 || fail "term: incomplete file $path"
done <"$work/term.out"

# A full disk is reported as such (a small file system of our own, where the system lets an
# unprivileged user have one). The source passes the free-space check but its output does not
# fit: many pages, each of which the output writes with its own objects.
if unshare -rm true 2>/dev/null; then
  {
    printf '%%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n'
    printf '2 0 obj << /Type /Pages /Count 400 /MediaBox [0 0 9 9] /Kids ['
    for i in $(seq 3 402); do printf '%d 0 R ' "$i"; done
    printf '] >> endobj\n'
    for i in $(seq 3 402); do printf '%d 0 obj<</Type/Page/Parent 2 0 R>>endobj\n' "$i"; done
    printf 'trailer << /Root 1 0 R >>\n%%%%EOF\n'
  } >"$work/pages.pdf"
  mkdir -p "$work/full"
  unshare -rm bash -c 'mount -t tmpfs -o size=64k tmpfs "$1" && "$2" -q -o "$1" "$3"' \
    _ "$work/full" "$docmend" "$work/pages.pdf" >"$work/full.out" 2>"$work/full.err"
  rc=$?
  [[ $rc == 1 ]] || fail "full: exit $rc, expected 1"
  grep -q 'pages.pdf: the recovered file could not be written: the disk is full$' \
    "$work/full.err" || { fail "full: the message does not say the disk is full"; sed 's/^/  | /' "$work/full.err" >&2; }
else
  echo "note: no user namespace here, the full-disk check is skipped" >&2
fi

# --json: one object a line, read back with a JSON parser; the recovered file, a file that
# fails and an encrypted file with a wrong password. Names with a control byte and a byte that
# is not UTF-8 come back as their bytes through Python's surrogateescape.
odd=$'odd\x01\xff name.pdf'
cp "$samples/damaged-report.pdf" "$work/$odd"
printf 'not a pdf at all\n' >"$work/junk.pdf"
expect_run json 1 "$docmend" --json -o "$work/json" -p wrong "$work/$odd" "$work/junk.pdf" \
  "$fixtures/encrypted/rc4-128-user.pdf"
python3 - "$work/json.out" "$work/$odd" "$work/junk.pdf" <<'PY' || fail "json: see above"
import json, os, sys
lines = open(sys.argv[1], encoding="utf-8").read().splitlines()
assert len(lines) == 3, lines
ok, junk, locked = (json.loads(line) for line in lines)
assert os.fsencode(ok["input"]) == os.fsencode(sys.argv[2]), ok["input"]
assert ok["status"] == 0 and ok["recovered"] is True and ok["meaning"] == "recovered", ok
assert os.path.isfile(ok["output"]), ok
assert ok["pages"] == {"found": 1, "written": 1, "unreadable": 0}, ok
for kind in ("images", "forms", "annotations", "patterns", "shadings"):
    assert set(ok[kind]) == {"written", "dropped"}, ok
assert set(ok["timings_ms"]) == {"open", "parse", "recover", "write"}, ok
assert junk["input"] == sys.argv[3] and junk["output"] is None and junk["recovered"] is False
assert junk["status"] == -3 and "no recoverable PDF" in junk["meaning"], junk
assert locked["status"] == -10 and locked["output"] is None, locked
assert "password does not open it" in locked["meaning"], locked
PY
grep -q 'junk.pdf: no recoverable PDF' "$work/json.err" || fail "json: failure not on stderr"

# -O writes exactly there; an existing file stays unless --force replaces it.
expect_run exact 0 "$docmend" -q -O "$work/exact.pdf" "$samples/damaged-report.pdf"
[[ $(cat "$work/exact.out") == "$work/exact.pdf" ]] || fail "exact: the path printed"
qpdf --check "$work/exact.pdf" >/dev/null 2>&1 || fail "exact: not a good PDF"
printf 'keep me\n' >"$work/exact.pdf"
expect_run exactkept 1 "$docmend" -O "$work/exact.pdf" "$samples/damaged-report.pdf"
grep -qF "the output file $work/exact.pdf exists (give --force to replace it)" \
  "$work/exactkept.err" || fail "exactkept: message does not name the file"
[[ $(cat "$work/exact.pdf") == 'keep me' ]] || fail "exactkept: the file was replaced"
expect_run exactforce 0 "$docmend" -q --force -O "$work/exact.pdf" "$samples/damaged-report.pdf"
qpdf --check "$work/exact.pdf" >/dev/null 2>&1 || fail "exactforce: not replaced by the PDF"
[[ $(ls "$work" | grep -c '\.part$') == 0 ]] || fail "exact: a temporary file is left"
expect_run exacttwo 2 "$docmend" -O "$work/x.pdf" "$samples/damaged-report.pdf" junk.pdf
expect_run forcealone 2 "$docmend" --force "$samples/damaged-report.pdf"

# The report after a recovered file: pages recovered of pages found.
expect_run report 0 "$docmend" -o "$work/report" "$samples/damaged-report.pdf"
grep -q 'damaged-report.pdf: 1 of 1 page recovered$' "$work/report.err" || fail "report: pages"
grep -q 'page recovered' "$work/exact.err" && fail "report: printed with -q"

# A page whose stored content does not decode is counted as a page that lost its content.
python3 - "$work/lost.pdf" <<'PY'
import sys, zlib
good = zlib.compress(b"BT /F1 12 Tf 72 100 Td (Hello) Tj ET")
bad = b"\x00\x13 not Flate data \xff\xfe" * 3
stream = lambda data: b"<< /Length %d /Filter /FlateDecode >>\nstream\n%s\nendstream" % (len(data), data)
page = b"<< /Type /Page /Parent 2 0 R /Contents %d 0 R /Resources << /Font << /F1 7 0 R >> >> >>"
objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
           b"<< /Type /Pages /Count 2 /Kids [3 0 R 4 0 R] /MediaBox [0 0 200 200] >>",
           page % 5, page % 6, stream(good), stream(bad),
           b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
body = b"%PDF-1.4\n" + b"".join(b"%d 0 obj\n%s\nendobj\n" % (i + 1, o) for i, o in enumerate(objects))
open(sys.argv[1], "wb").write(body + b"trailer << /Root 1 0 R >>\n%%EOF\n")
PY
expect_run lost 0 "$docmend" -o "$work/lost" "$work/lost.pdf"
grep -q 'lost.pdf: 2 of 2 pages recovered; 1 page lost its content' "$work/lost.err" ||
  fail "lost: the report does not count the page that lost its content"
expect_run lostjson 0 "$docmend" --json -o "$work/lost" "$work/lost.pdf"
python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); assert r["pages"]=={"found":2,"written":2,"unreadable":1}, r' \
  "$work/lostjson.out" || fail "lostjson: pages"

# --jobs 4 over ten files prints what --jobs 1 prints, in input order, with the same status.
ten=("$samples/damaged-report.pdf" "$fixtures"/images/*.pdf "$fixtures/encrypted/rc4-40-empty.pdf"
  "$fixtures/encrypted/aes-128.pdf" missing.pdf)
[[ ${#ten[@]} == 10 ]] || fail "jobs: expected ten inputs, have ${#ten[@]}"
expect_run jobs1 1 "$docmend" -j 1 -o "$work/j1" "${ten[@]}"
expect_run jobs4 1 "$docmend" --jobs 4 -o "$work/j4" "${ten[@]}"
strip_time() { sed -E 's#/j[14]/##; s# [0-9]{2}-[0-9]{2}-[0-9]{4} [0-9.]{8}##' "$1"; }
diff <(strip_time "$work/jobs1.out") <(strip_time "$work/jobs4.out") >&2 || fail "jobs: stdout"
diff "$work/jobs1.err" "$work/jobs4.err" >&2 || fail "jobs: stderr"
[[ $(wc -l <"$work/jobs4.out") == 8 ]] || fail "jobs: eight recovered files expected"
diff <(ls "$work/j1" | strip_time /dev/stdin) <(ls "$work/j4" | strip_time /dev/stdin) >&2 ||
  fail "jobs: the folders differ"
expect_run jobsbad 2 "$docmend" -j 0 x.pdf

# --files-from: one path a line, from a file or standard input.
printf '%s\r\n\n%s\n' "$samples/damaged-report.pdf" missing.pdf >"$work/list.txt"
expect_run fromfile 1 "$docmend" -q -o "$work/from" --files-from "$work/list.txt"
[[ $(wc -l <"$work/fromfile.out") == 1 ]] || fail "fromfile: one recovered path expected"
grep -q '^docmend: missing.pdf: cannot open' "$work/fromfile.err" || fail "fromfile: second file"
printf '%s\n' "$samples/damaged-report.pdf" |
  "$docmend" -q -o "$work/stdin" --files-from - >"$work/fromstdin.out" 2>&1 ||
  fail "fromstdin: exit status"
[[ $(ls "$work/stdin" | wc -l) == 1 ]] || fail "fromstdin: one file expected"
expect_run fromnone 2 "$docmend" --files-from "$work/nolist.txt"

# Full fidelity is the command's default: the soft mask of the forms fixture's image is
# carried, and --no-full-fidelity drops it as the library's default mode does.
if command -v pdfimages >/dev/null 2>&1; then
  expect_run fidelity 0 "$docmend" -q -O "$work/ff.pdf" "$fixtures/images/forms.pdf"
  expect_run nofidelity 0 "$docmend" -q --no-full-fidelity -O "$work/nf.pdf" \
    "$fixtures/images/forms.pdf"
  [[ $(pdfimages -list "$work/ff.pdf" 2>/dev/null | grep -c ' smask ') == 1 ]] ||
    fail "fidelity: the soft mask is not carried by default"
  [[ $(pdfimages -list "$work/nf.pdf" 2>/dev/null | grep -c ' smask ') == 0 ]] ||
    fail "nofidelity: the soft mask is carried"
fi

if ((failures > 0)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all command checks passed"
