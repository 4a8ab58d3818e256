#!/usr/bin/env bash
# The same records as NDJSON, as a JSON array and as pretty-printed documents: time and
# peak memory of `dunmarrow convert` on each, and of DuckDB's read_json on the array.
#
# Usage: bench/json_shapes.sh DUNMARROW_EXE [SIZE_MB]
#
#   SIZE_MB    size of the NDJSON input in MB (1 MB = 1048576 bytes), default 256
#   RUNS       (environment) runs per measurement, the best wall time counts, default 3
#   NO_DUCKDB=1 (environment) leaves DuckDB out (no node, no npm needed)
#
# The NDJSON is bench/data/realistic-<SIZE_MB>.ndjson (bench/gen_ndjson.py makes it when
# missing); the array and the documents are made from it in a temporary folder. The CSV of
# each shape is checked to be the NDJSON's, byte for byte, before anything is timed.
set -euo pipefail
shopt -s inherit_errexit

die() {
  printf 'json_shapes.sh: %s\n' "$*" >&2
  exit 1
}

usage() {
  awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "${BASH_SOURCE[0]}" >&2
  exit 2
}

[[ $# -ge 1 && $# -le 2 ]] || usage
[[ $1 != -h && $1 != --help ]] || usage
exe=$1
size_mb=${2:-256}
runs=${RUNS:-3}
[[ $size_mb =~ ^[1-9][0-9]*$ ]] || die "SIZE_MB must be a positive whole number of MB, got '$size_mb'"
[[ $runs =~ ^[1-9][0-9]*$ ]] || die "RUNS must be a positive whole number, got '$runs'"
[[ -f $exe && -x $exe ]] || die "'$exe' is not an executable file (build it first: cmake --build build)"
exe=$(cd "$(dirname "$exe")" && pwd)/$(basename "$exe")

bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
node_dir=$bench_dir/.node
readonly duckdb_package=${DUCKDB_NODE_PACKAGE:-@duckdb/node-api@1.5.6-r.1}
command -v python3 >/dev/null 2>&1 || die "python3 is missing"
[[ -x /usr/bin/time ]] || die "GNU time is missing (sudo apt-get install -y time)"
if [[ ${NO_DUCKDB:-0} != 1 && ! -d $node_dir/node_modules/@duckdb/node-api ]]; then
  command -v npm >/dev/null 2>&1 || die "npm is missing (or set NO_DUCKDB=1)"
  mkdir -p "$node_dir"
  [[ -f $node_dir/package.json ]] || printf '{ "private": true }\n' >"$node_dir/package.json"
  npm install --prefix "$node_dir" --no-audit --no-fund --loglevel=error "$duckdb_package" >&2 ||
    die "could not install $duckdb_package with npm (set NO_DUCKDB=1 to run without DuckDB)"
fi

ndjson=$bench_dir/data/realistic-$size_mb.ndjson
if [[ ! -s $ndjson ]]; then
  mkdir -p "$bench_dir/data"
  python3 "$bench_dir/gen_ndjson.py" "$size_mb" "$ndjson" || die "could not generate $ndjson"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/dunmarrow-json-shapes.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The array: one element a line, as `jq -c -s .` would write it without loading it all.
# The documents: each record over lines between its top-level members, as `jq .` writes.
python3 - "$ndjson" "$work/array.json" "$work/documents.json" <<'EOF'
import sys
def pretty(line):
    out, in_string, escaped, depth = [], False, False, 0
    for c in line:
        out.append(c)
        if in_string:
            if escaped: escaped = False
            elif c == "\\": escaped = True
            elif c == '"': in_string = False
        elif c == '"': in_string = True
        elif c in "{[":
            depth += 1
            if depth == 1: out.append("\n  ")
        elif c in "}]": depth -= 1
        elif c == "," and depth == 1: out.append("\n  ")
    return "".join(out)
with open(sys.argv[1], encoding="utf-8") as source, open(sys.argv[2], "w", encoding="utf-8") as array, \
        open(sys.argv[3], "w", encoding="utf-8") as documents:
    array.write("[\n")
    first = True
    for line in source:
        line = line.rstrip("\r\n")
        if not line: continue
        array.write(("" if first else ",\n") + line)
        documents.write(pretty(line) + "\n")
        first = False
    array.write("\n]\n")
EOF

convert() { "$exe" convert "$1" "$2" --header --quiet --eol=unix; }
convert "$ndjson" "$work/ndjson.csv" || die "dunmarrow failed on the NDJSON"
for shape in array documents; do
  convert "$work/$shape.json" "$work/$shape.csv" || die "dunmarrow failed on the $shape"
  cmp -s "$work/ndjson.csv" "$work/$shape.csv" || die "the $shape's CSV differs from the NDJSON's"
done

# best NAME COMMAND...: the best wall time and the peak memory of that run, over $runs runs.
best() {
  local name=$1 i wall peak best_wall='' best_peak=''
  shift
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>&1 || die "$name failed"
    read -r wall peak <"$work/time"
    if [[ -z $best_wall ]] || awk -v a="$wall" -v b="$best_wall" 'BEGIN { exit !(a < b) }'; then
      best_wall=$wall best_peak=$peak
    fi
  done
  printf '%-28s %8.2f s %8.1f MB/s %8d MB peak\n' "$name" "$best_wall" \
    "$(awk -v s="$size_mb" -v t="$best_wall" 'BEGIN { print (t > 0 ? s / t : 0) }')" $((best_peak / 1024))
}

printf '%s MB of records, best of %s runs (wall time, speed over the NDJSON size, peak memory):\n' "$size_mb" "$runs"
best "dunmarrow, NDJSON" "$exe" convert "$ndjson" "$work/out.csv" --header --quiet
best "dunmarrow, JSON array" "$exe" convert "$work/array.json" "$work/out.csv" --header --quiet
best "dunmarrow, pretty documents" "$exe" convert "$work/documents.json" "$work/out.csv" --header --quiet
if [[ ${NO_DUCKDB:-0} != 1 ]]; then
  best "DuckDB read_json, array" node "$bench_dir/duckdb_csv.mjs" "$node_dir" "$work/array.json" \
    "$work/duck.csv" array
fi
