#!/bin/bash
# Times `dunmarrow convert` of a generated events source into an Excel workbook, next to
# the same source into CSV, and checks that the workbook stays in flat memory (its sheet
# data goes to temporary files as it is converted; the zip is packed at the end).
#
#   bench/xlsx.sh [DUNMARROW] [SIZE_MB]      (defaults: build/dunmarrow, 64)
#
# Prints per output the elapsed time and the peak resident memory (/usr/bin/time -v),
# the workbook's size and its sheet data's size unpacked, and the time deflate alone
# takes on that sheet data (gzip -6, the level the zip writer uses): the part of the
# workbook's time spent packing rather than converting and writing cells. Fails when the
# workbook's peak memory is over MAX_RSS_MB (default 64).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exe=${1:-$here/../build/dunmarrow}
size=${2:-64}
max_rss_mb=${MAX_RSS_MB:-64}
data=$here/data
mkdir -p "$data"
src=$data/events-$size.ndjson
[ -f "$src" ] || python3 "$here/gen_ndjson.py" --profile events "$size" "$src"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run() {  # NAME OUTPUT
    /usr/bin/time -v "$exe" convert "$src" "$2" --header --quiet 2>"$work/$1.time" >/dev/null
    local secs rss
    secs=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/$1.time")
    rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/$1.time")
    printf '%-5s %10s elapsed  %6d MB peak RSS  %8d KB output\n' "$1" "$secs" $((rss / 1024)) \
        $(($(stat -c %s "$2") / 1024))
    echo "$rss" >"$work/$1.rss"
}

echo "source: $src ($(($(stat -c %s "$src") / 1048576)) MB)"
run csv "$work/out.csv"
run xlsx "$work/out.xlsx"
rss=$(cat "$work/xlsx.rss")
unzip -p "$work/out.xlsx" xl/worksheets/sheet1.xml >"$work/sheet1.xml"
start=$(date +%s.%N)
gzip -6 -c "$work/sheet1.xml" >/dev/null
end=$(date +%s.%N)
printf 'sheet data %d MB unpacked; deflate alone: %.2f s\n' $(($(stat -c %s "$work/sheet1.xml") / 1048576)) \
    "$(echo "$end - $start" | bc)"
# The spreadsheet program users would otherwise take: headless LibreOffice turning our CSV of
# the same records into a workbook, the whole command timed (its own profile in $work, so
# no running instance or the user's profile is touched). Left out when it is not installed
# (Debian: libreoffice-calc-nogui) or with NO_SOFFICE=1.
if [ -z "${NO_SOFFICE:-}" ] && command -v soffice >/dev/null 2>&1; then
    mkdir -p "$work/soffice"
    /usr/bin/time -v soffice -env:UserInstallation="file://$work/profile" --headless --convert-to xlsx \
        --outdir "$work/soffice" "$work/out.csv" >/dev/null 2>"$work/soffice.time" || true
    secs=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/soffice.time")
    srss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/soffice.time")
    if [ -f "$work/soffice/out.xlsx" ]; then
        printf 'soffice %8s elapsed  %6d MB peak RSS  (CSV of the same run into a workbook)\n' "$secs" \
            $((srss / 1024))
    else
        echo "soffice wrote no workbook (see $work/soffice.time)" >&2
    fi
fi
if ((rss / 1024 > max_rss_mb)); then
    echo "workbook peak memory $((rss / 1024)) MB is over $max_rss_mb MB" >&2
    exit 1
fi
