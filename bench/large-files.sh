#!/usr/bin/env bash
# Makes large damaged files from PDF files every checkout has (the good corpus files and the
# test fixtures that qpdf reads without a password), recovers each with docmend, `mutool clean`
# and `qpdf`, and prints the time and the peak resident memory of each, and docmend's ratio to
# mutool. Run by hand, not in CI:
#     bash bench/large-files.sh [build folder] [repeats]
# (defaults: build, 3). Each run is repeated and the minimum is taken, since other work on the
# machine slows single runs down. Needs qpdf, mutool (Debian package mupdf-tools), python3 and
# GNU time (/usr/bin/time). A tool that fails on a file still gets its time printed (qpdf gives
# up early on a cross-reference stream that was overwritten). DOCMEND_BENCH_SIZES picks the sizes (default "1 4 16"),
# DOCMEND_BENCH_KINDS the kinds (default "classic objstm aes256"). DOCMEND_BENCH_FILES names a
# folder that keeps the made files between runs (made when missing; reused when present).
# DOCMEND_BENCH_CORE=N runs the three tools on core N alone (taskset), for one-core timings
# (with DOCMEND_BENCH_THREADS=1). Sizes are copies of the unit file (about 7 MB): "64" makes
# a file of about 480 MB.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
repeats=${2:-3}
case "$build" in /*) ;; *) build="$here/$build" ;; esac
docmend="$build/docmend"
sizes=${DOCMEND_BENCH_SIZES:-"1 4 16"}
kinds=${DOCMEND_BENCH_KINDS:-"classic objstm aes256"}
pin=()
if [ -n "${DOCMEND_BENCH_CORE:-}" ]; then
    command -v taskset >/dev/null || { echo "large-files.sh: taskset is missing" >&2; exit 2; }
    pin=(taskset -c "$DOCMEND_BENCH_CORE")
fi
for tool in qpdf mutool python3 /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "large-files.sh: $tool is missing" >&2; exit 2; }
done
[ -x "$docmend" ] || { echo "large-files.sh: no $docmend (build first)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
files=${DOCMEND_BENCH_FILES:-$work}
mkdir -p "$files"

# The inputs: every PDF with pages that qpdf opens without a password and without errors.
if [ ! -f "$files/base.pdf" ]; then
    inputs=()
    while IFS= read -r -d '' f; do
        if (timeout 20 qpdf --check "$f") >/dev/null 2>&1 &&
            [ "$(qpdf --show-npages "$f" 2>/dev/null || echo 0)" -gt 0 ]; then
            inputs+=("$f")
        fi
    done 2>/dev/null < <(find "$here/tests/fixtures" "$here/samples" -path "$here/tests/fixtures/corpus" \
                           -prune -o -name '*.pdf' -print0 2>/dev/null; \
                           find "$here/tests/fixtures/corpus/good" -name '*.pdf' -print0 2>/dev/null | sort -z)
    [ ${#inputs[@]} -gt 0 ] || { echo "large-files.sh: no input files" >&2; exit 2; }
    qpdf --warning-exit-0 --empty --pages "${inputs[@]}" -- "$files/base.pdf" 2>/dev/null || true
fi

# Merges `copies` distinct copies of a file (copies under other names, so that qpdf copies the
# pages again instead of sharing them).
merge_copies() { # file copies out
    local list=()
    for ((i = 0; i < $2; i++)); do
        cp "$1" "$work/copy-$i.pdf"
        list+=("$work/copy-$i.pdf")
    done
    qpdf --warning-exit-0 --empty --pages "${list[@]}" -- "$3" 2>/dev/null || true
    rm -f "$work"/copy-*.pdf
}
# The unit file: eight copies of the inputs (about 11 MB).
[ -f "$files/unit.pdf" ] || merge_copies "$files/base.pdf" 8 "$files/unit.pdf"

# Overwrites the cross-reference data: the entries of a table (between "xref" and "trailer"),
# or the data of a cross-reference stream, keeping the trailer or the stream dictionary.
damage() {
    python3 - "$1" <<'EOF'
import re, sys
path = sys.argv[1]
data = bytearray(open(path, 'rb').read())
at = int(re.findall(rb'startxref\s+(\d+)', data)[-1])
if data[at:at + 4] == b'xref':
    end = data.index(b'trailer', at)
    data[at:end] = b'%' + b'x' * (end - at - 2) + b'\n'
else:
    start = data.index(b'stream', at) + 6
    end = data.index(b'endstream', start)
    data[start:end] = b'\n' + bytes(end - start - 1)
open(path, 'wb').write(data)
EOF
}

make_file() { # kind copies
    local kind=$1 copies=$2 merged="$files/merged-$2.pdf" out="$files/$1-x$2.pdf"
    if [ -f "$out" ]; then
        echo "$out"
        return
    fi
    [ -f "$merged" ] || merge_copies "$files/unit.pdf" "$copies" "$merged"
    case "$kind" in
    classic) qpdf --warning-exit-0 --object-streams=disable "$merged" "$out" ;;
    objstm) qpdf --warning-exit-0 --object-streams=generate "$merged" "$out" ;;
    aes256) qpdf --warning-exit-0 --object-streams=disable --encrypt user owner 256 -- \
                "$merged" "$out" ;;
    esac
    damage "$out"
    echo "$out"
}

# Runs the command `repeats` times; prints "seconds MiB" (minimum of each).
measure() {
    local best_t="" best_m="" t m
    for ((r = 0; r < repeats; r++)); do
        rm -rf "$work/out" && mkdir "$work/out"
        /usr/bin/time -f '%e %M' -o "$work/time" "${pin[@]}" "$@" >/dev/null 2>&1 || true
        read -r t m < <(tail -n 1 "$work/time")
        m=$((m / 1024))
        if [ -z "$best_t" ] || python3 -c "import sys; sys.exit(not $t < $best_t)"; then
            best_t=$t
        fi
        if [ -z "$best_m" ] || [ "$m" -lt "$best_m" ]; then best_m=$m; fi
    done
    echo "$best_t $best_m"
}

echo "cores: $(nproc); docmend threads: ${DOCMEND_BENCH_THREADS:-default}; repeats: $repeats;" \
    "core: ${DOCMEND_BENCH_CORE:-any}; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '| %-14s | %7s | %-16s | %-16s | %-16s | %-11s | %-15s |\n' file size docmend \
    "mutool clean" qpdf "vs mutool" "ms/MB, peak/size"
printf '|%s|%s|%s|%s|%s|%s|%s|\n' ---------------- --------- ------------------ \
    ------------------ ------------------ ------------- -----------------
settings=()
if [ -n "${DOCMEND_BENCH_THREADS:-}" ]; then
    mkdir -p "$work/home"
    printf 'Threads=%s\n' "$DOCMEND_BENCH_THREADS" >"$work/home/tvcmn.ini"
    settings=(env "DOCMEND_SETTINGS=$work/home/tvcmn.ini")
fi
for copies in $sizes; do
    for kind in $kinds; do
        file=$(make_file "$kind" "$copies")
        bytes=$(stat -c %s "$file")
        size=$((bytes / 1048576))
        pw=()
        mpw=()
        qpw=()
        if [ "$kind" = aes256 ]; then
            pw=(-p user)
            mpw=(-p user)
            qpw=(--password=user --decrypt)
        fi
        read -r dt dm < <(measure "${settings[@]}" "$docmend" -q "${pw[@]}" -o "$work/out" "$file")
        read -r mt mm < <(measure mutool clean "${mpw[@]}" "$file" "$work/out/m.pdf")
        read -r qt qm < <(measure qpdf "${qpw[@]}" "$file" "$work/out/q.pdf")
        ratio=$(python3 -c "print('%.2f× %.2f×' % ($dt / max($mt, 0.01), $dm / max($mm, 1)))")
        own=$(python3 -c "m = $bytes / 1048576; print('%.0f, %.2f×' % (1000 * $dt / m, $dm / m))")
        printf '| %-14s | %4s MB | %6ss %5s MB | %6ss %5s MB | %6ss %5s MB | %-11s | %-15s |\n' \
            "$kind ×$copies" "$size" "$dt" "$dm" "$mt" "$mm" "$qt" "$qm" "$ratio" "$own"
    done
done
