#!/usr/bin/env bash
# The Windows command's --jobs: the files recovered by child processes print what one-by-one
# recovery prints, in input order, with the same status and the same recovered files.
#   jobs_windows_test.sh EMULATOR DOCMEND.EXE SAMPLES_DIR
set -u
emulator=$1
docmend=$2
samples=$3
fixtures=$(cd "$(dirname "${BASH_SOURCE[0]}")/../fixtures" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

cd "$work" || exit 1
# Relative names, with a blank and an ampersand in one of them (the child's command line is one
# string that it splits again).
cp "$samples/damaged-report.pdf" "report & summary.pdf"
cp "$fixtures/e2e/truncated-70.pdf" truncated.pdf
cp "$fixtures/fonts/cid.pdf" cid.pdf
cp "$fixtures/encrypted/aes-128.pdf" aes.pdf # needs a password: not recovered
printf 'not a PDF at all\n' >bad.pdf
files=("report & summary.pdf" truncated.pdf bad.pdf cid.pdf aes.pdf missing.pdf)

run() { # NAME JOBS: the command over the files into folder NAME; NAME.out, NAME.err, NAME.rc
  "$emulator" "$docmend" --jobs "$2" -o "$1" "${files[@]}" >"$1.out" 2>"$1.err" </dev/null
  echo $? >"$1.rc"
}
run one 1
run four 4
strip_time() { sed -E 's#^(one|four)\\##; s# [0-9]{2}-[0-9]{2}-[0-9]{4} [0-9.]{8}##' "$1"; }
diff one.rc four.rc >&2 || fail "the exit statuses differ"
[[ $(cat four.rc) == 1 ]] || fail "exit $(cat four.rc), expected 1 (three files cannot be recovered)"
diff <(strip_time one.out) <(strip_time four.out) >&2 || fail "stdout differs"
diff one.err four.err >&2 || fail "stderr differs"
grep -q "one file at a time" four.err && fail "--jobs still runs one file at a time"
grep -q $'\r\r' four.out four.err && fail "doubled carriage returns in the children's text"
[[ $(wc -l <four.out) == 3 ]] || fail "three recovered files expected: $(cat four.out)"
diff <(ls one | strip_time /dev/stdin) <(ls four | strip_time /dev/stdin) >&2 ||
  fail "the folders differ"

if ((failures)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "jobs_windows_test: all checks passed"
