#!/usr/bin/env bash
# Many small sources against the same records in one file: `dunmarrow convert` on FILES
# files of about KB kilobytes each (a folder of daily logs, the parts of a job) and on
# their concatenation, timed with /usr/bin/time side by side.
#
# Usage: bench/many_sources.sh DUNMARROW_EXE [FILES] [KB]
#
#   FILES    number of source files, default 2000
#   KB       size of each in KB (1 KB = 1024 bytes), default 10
#   RUNS     (environment) runs per measurement, the best wall time counts, default 3
#   THREADS  (environment) pins the run to this many cores with taskset, default: all
#
# The files are cut from bench/gen_ndjson.py's events profile at line ends in a temporary
# folder; the CSV of the folder is checked to be the single file's, byte for byte, before
# anything is timed. It prints the wall time, user + system time and peak memory of each,
# and the ratio one file / many files (1.0: as fast; 0.5: twice as slow).
set -euo pipefail
shopt -s inherit_errexit

die() {
  printf 'many_sources.sh: %s\n' "$*" >&2
  exit 1
}

usage() {
  awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "${BASH_SOURCE[0]}" >&2
  exit 2
}

[[ $# -ge 1 && $# -le 3 ]] || usage
[[ $1 != -h && $1 != --help ]] || usage
exe=$1
files=${2:-2000}
kb=${3:-10}
runs=${RUNS:-3}
[[ -x $exe ]] || die "no program at $exe"
[[ -x /usr/bin/time ]] || die "/usr/bin/time is missing (Debian package 'time')"
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
total_mb=$(((files * kb + 1023) / 1024 + 1))
python3 "$here/gen_ndjson.py" --profile events "$total_mb" "$work/all.ndjson" >/dev/null
mkdir "$work/parts"
# Cut into FILES parts of KB each at line ends; one.ndjson holds exactly their lines.
python3 - "$work/all.ndjson" "$work/parts" "$work/one.ndjson" "$files" "$kb" <<'PY'
import sys
src, folder, one, files, kb = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
lines = open(src, "rb").read().splitlines(keepends=True)
at = 0
with open(one, "wb") as whole:
    for n in range(files):
        part = []
        size = 0
        while size < kb * 1024 and at < len(lines):
            part.append(lines[at])
            size += len(lines[at])
            at += 1
        data = b"".join(part)
        open(f"{folder}/part-{n:05d}.ndjson", "wb").write(data)
        whole.write(data)
PY

pin=()
[[ -z ${THREADS:-} ]] || pin=(taskset -c "0-$((THREADS - 1))")
"${pin[@]}" "$exe" convert "$work/one.ndjson" "$work/one.csv" --header --quiet
"${pin[@]}" "$exe" convert "$work/parts" "$work/many.csv" --header --quiet
cmp -s "$work/one.csv" "$work/many.csv" || die "the folder's CSV is not the single file's"

# Best of RUNS: "wall user+sys peak_kb".
measure() {
  local best="" line
  for ((r = 0; r < runs; r++)); do
    /usr/bin/time -f '%e %U %S %M' -o "$work/time" "${pin[@]}" "$exe" convert "$1" "$work/out.csv" --header --quiet
    line=$(awk '{ printf "%.2f %.2f %d", $1, $2 + $3, $4 }' "$work/time")
    if [[ -z $best ]] || awk -v a="${line%% *}" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then best=$line; fi
  done
  printf '%s\n' "$best"
}

bytes=$(stat -c %s "$work/one.ndjson")
one=$(measure "$work/one.ndjson")
many=$(measure "$work/parts")
printf '%d files of %d KB (%.1f MB in all), best of %d runs\n' "$files" "$kb" "$(echo "$bytes / 1048576" | bc -l)" "$runs"
printf '%-12s %8s %10s %10s\n' input wall_s cpu_s peak_kb
printf '%-12s %8s %10s %10s\n' "one file" $one
printf '%-12s %8s %10s %10s\n' "$files files" $many
awk -v a="${one%% *}" -v b="${many%% *}" 'BEGIN { printf "speed of many files against one: %.2f\n", (b > 0 ? a / b : 0) }'
