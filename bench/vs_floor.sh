#!/usr/bin/env bash
# `dunmarrow convert` against the parse floor (bench/parse_floor.cpp: one thread of simdjson
# On-Demand that visits every field as a converter needs it, strings unescaped, numbers and
# arrays as their raw text, and writes nothing) and against DuckDB's NDJSON reader writing CSV,
# run after run.
#
# Usage: bench/vs_floor.sh DUNMARROW_EXE
#
#   RUNS        (environment) rounds of alternating runs, default 5
#   QUICK=1     (environment) only the four profiles at SIZE_MB, not events at BIG_MB as well
#   SIZE_MB     (environment) size of the four profile inputs, default 64 (1 MB = 1048576 bytes)
#   BIG_MB      (environment) size of the large events input, default 1024
#   PROFILES    (environment) profiles to run at SIZE_MB, default "events flat wide longstr"
#   PARSE_FLOOR (environment) the parse floor program, default bench/parse_floor next to the exe
#   NO_DUCKDB=1 (environment) leaves DuckDB out (no node, no npm needed)
#
# Each round runs, in this order on the same input: dunmarrow to a file, the parse floor,
# DuckDB to a file, dunmarrow on one core (taskset -c 0) to a file, and dunmarrow to standard
# output piped through cat into a file. Every written file is fsynced (`sync FILE`) inside the
# timed span. Inputs are bench/data/<profile>-<MB>.ndjson, made by bench/gen_ndjson.py when
# missing; DuckDB's Node package is installed into bench/.node/ from the npm registry when
# missing. Outputs go to a mktemp -d folder in TMPDIR that is removed when the script ends;
# dunmarrow writes its temporary file in $TMPDIR/Brackwater and moves it over the output,
# so TMPDIR=/dev/shm keeps both in memory (with the temporary folder on another file system
# the finished file is copied across, which a run to tmpfs would otherwise pay for).
set -euo pipefail
shopt -s inherit_errexit

readonly MB=1048576
# The version the table in bench/README.md was measured with; DUCKDB_NODE_PACKAGE overrides.
readonly duckdb_package=${DUCKDB_NODE_PACKAGE:-@duckdb/node-api@1.5.6-r.1}

die() {
  printf 'vs_floor.sh: %s\n' "$*" >&2
  exit 1
}

usage() {
  awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "${BASH_SOURCE[0]}" >&2
  exit 2
}

[[ $# -eq 1 ]] || usage
[[ $1 != -h && $1 != --help ]] || usage

is_count() { [[ $1 =~ ^[1-9][0-9]*$ ]]; }
runs=${RUNS:-5}
size_mb=${SIZE_MB:-64}
big_mb=${BIG_MB:-1024}
profiles=${PROFILES:-events flat wide longstr}
is_count "$runs" || die "RUNS must be a positive whole number, got '$runs'"
is_count "$size_mb" || die "SIZE_MB must be a positive whole number of MB, got '$size_mb'"
is_count "$big_mb" || die "BIG_MB must be a positive whole number of MB, got '$big_mb'"

bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
data_dir=$bench_dir/data
node_dir=$bench_dir/.node

exe=$1
[[ -f $exe && -x $exe ]] || die "'$exe' is not an executable file (build it first: make bench)"
exe=$(cd "$(dirname "$exe")" && pwd)/$(basename "$exe")
floor=${PARSE_FLOOR:-$(dirname "$exe")/bench/parse_floor}
if [[ ! -x $floor ]]; then
  # Not built with the benchmarks: build it here, as its header says.
  floor=$(mktemp -d "${TMPDIR:-/tmp}/dunmarrow-floor.XXXXXX")/parse_floor
  g++ -O2 -o "$floor" "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/parse_floor.cpp" -lsimdjson ||
    die "could not build the parse floor: install libsimdjson-dev (make bench-deps), or set PARSE_FLOOR"
fi

missing=()
command -v python3 >/dev/null 2>&1 || missing+=(python3)
command -v taskset >/dev/null 2>&1 || missing+=(util-linux)
[[ -x /usr/bin/time ]] && /usr/bin/time -f %M -o /dev/null true 2>/dev/null || missing+=(time)
if [[ ${NO_DUCKDB:-0} != 1 ]]; then
  command -v node >/dev/null 2>&1 || missing+=(nodejs)
  command -v npm >/dev/null 2>&1 || missing+=(npm)
fi
((${#missing[@]} == 0)) || die "missing: ${missing[*]}; 'make bench-deps' installs them, or: sudo apt-get install -y ${missing[*]}"

for profile in $profiles; do
  case $profile in events | flat | wide | longstr) ;; *) die "unknown profile '$profile'" ;; esac
done

if [[ ${NO_DUCKDB:-0} != 1 && ! -d $node_dir/node_modules/@duckdb/node-api ]]; then
  printf 'Installing %s into %s...\n' "$duckdb_package" "${node_dir#"$bench_dir"/}" >&2
  mkdir -p "$node_dir"
  [[ -f $node_dir/package.json ]] || printf '{ "private": true }\n' >"$node_dir/package.json"
  npm install --prefix "$node_dir" --no-audit --no-fund --loglevel=error "$duckdb_package" >&2 ||
    die "could not install $duckdb_package with npm (set NO_DUCKDB=1 to run without DuckDB)"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/dunmarrow-vs-floor.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# --- one timed run -------------------------------------------------------------------------------
# timed NAME OUTPUT_OR_EMPTY COMMAND...: runs COMMAND under GNU time (peak RSS of the tool itself),
# then fsyncs OUTPUT when given; sets $elapsed (seconds) and $peak_kb. A pipeline is given as
# `bash -c`, with the time wrapper inside it (see run_tool).
elapsed='' peak_kb=''
timed() {
  local name=$1 output=$2
  shift 2
  local start end
  start=$EPOCHREALTIME
  if ! "$@" >"$work/stdout" 2>"$work/stderr"; then
    cat "$work/stderr" >&2
    die "$name failed (command: $*)"
  fi
  [[ -z $output ]] || sync "$output"
  end=$EPOCHREALTIME
  elapsed=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", e - s }')
  peak_kb=$(tail -n 1 "$work/rss")
  [[ $peak_kb =~ ^[0-9]+$ ]] || die "could not read the peak RSS of $name from /usr/bin/time"
  [[ -z $output || -s $output ]] || die "$name wrote nothing to $output"
}

# Tools, in the order of a round. Each writes into $work/<tool>.out (the floor writes nothing).
tools=(file floor duckdb core0 stdout)
[[ ${NO_DUCKDB:-0} != 1 ]] || tools=(file floor core0 stdout)
declare -A tool_label=(
  [file]="dunmarrow, to a file" [floor]="parse floor" [duckdb]="DuckDB, to a file"
  [core0]="dunmarrow, one core" [stdout]="dunmarrow, to stdout"
)
readonly time_rss=(/usr/bin/time -f %M -o)

run_tool() {
  local tool=$1 input=$2 out=$work/$1.out
  rm -f "$out"
  case $tool in
    file) timed "$tool" "$out" "${time_rss[@]}" "$work/rss" "$exe" convert "$input" "$out" --header --quote --quiet ;;
    floor) timed "$tool" "" "${time_rss[@]}" "$work/rss" "$floor" "$input" ;;
    duckdb) timed "$tool" "$out" "${time_rss[@]}" "$work/rss" node "$bench_dir/duckdb_csv.mjs" "$node_dir" "$input" "$out" ;;
    core0) timed "$tool" "$out" "${time_rss[@]}" "$work/rss" taskset -c 0 "$exe" convert "$input" "$out" --header --quote --quiet ;;
    stdout)
      # shellcheck disable=SC2016
      timed "$tool" "$out" bash -o pipefail -c '"$1" -f %M -o "$2" "$3" convert "$4" - --header --quote --quiet | cat >"$5"' \
        _ /usr/bin/time "$work/rss" "$exe" "$input" "$out" ;;
  esac
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# --- one input: RUNS rounds, then its rows ---------------------------------------------------------
summary=()
measure() {
  local profile=$1 mb=$2
  local input=$data_dir/$profile-$mb.ndjson
  if [[ ! -s $input ]]; then
    mkdir -p "$data_dir"
    printf 'Generating %s (%s MB)...\n' "${input#"$bench_dir"/}" "$mb" >&2
    python3 "$bench_dir/gen_ndjson.py" --profile "$profile" "$mb" "$input" || die "could not generate $input"
  fi
  local in_bytes
  in_bytes=$(stat -c %s "$input")
  cat "$input" >/dev/null  # every tool reads from the page cache

  declare -A times=() peaks=()
  local round tool
  printf '%s, %s MB:' "$profile" "$mb" >&2
  for ((round = 1; round <= runs; round++)); do
    for tool in "${tools[@]}"; do
      run_tool "$tool" "$input"
      times[$tool]+="$elapsed "
      if [[ -z ${peaks[$tool]:-} ]] || ((peak_kb > peaks[$tool])); then peaks[$tool]=$peak_kb; fi
    done
    if ((round == 1)); then
      # Same bytes on every path of dunmarrow.
      cmp -s "$work/file.out" "$work/core0.out" || die "$profile: one-core output differs from the two-core output"
      cmp -s "$work/file.out" "$work/stdout.out" || die "$profile: output to standard output differs from the output to a file"
    fi
    rm -f "$work"/*.out
    printf ' %s' "$round" >&2
  done
  printf '\n' >&2

  # Per-round ratio of two tools' times (numerator over denominator), then the median of those.
  paired() {
    paste -d ' ' <(tr ' ' '\n' <<<"${times[$1]}" | sed '/^$/d') <(tr ' ' '\n' <<<"${times[$2]}" | sed '/^$/d') |
      awk '{ print $1 / $2 }' | median
  }
  printf '\n%s, %.1f MB, %s rounds\n' "$profile" "$(awk -v b="$in_bytes" -v m=$MB 'BEGIN { print b / m }')" "$runs"
  printf '  %-22s %10s %9s %13s %18s\n' tool "median s" "MB/s" "peak RSS MB" "floor s / tool s"
  local med
  for tool in "${tools[@]}"; do
    med=$(tr ' ' '\n' <<<"${times[$tool]}" | sed '/^$/d' | median)
    printf '  %-22s %10.3f %9.1f %13.1f %18s\n' "${tool_label[$tool]}" "$med" \
      "$(awk -v b="$in_bytes" -v m=$MB -v s="$med" 'BEGIN { print (s > 0 ? b / m / s : 0) }')" \
      "$(awk -v k="${peaks[$tool]}" 'BEGIN { print k / 1024 }')" \
      "$([[ $tool == floor ]] && echo - || printf '%.2f x' "$(paired floor "$tool")")"
  done
  local vs_duck=n/a duck_mb=n/a
  if [[ ${NO_DUCKDB:-0} != 1 ]]; then
    vs_duck=$(printf '%.2f x' "$(paired duckdb file)")
    duck_mb=$(awk -v k="${peaks[duckdb]}" 'BEGIN { printf "%.0f", k / 1024 }')
    printf '  DuckDB s / dunmarrow s (to a file): %s\n' "$vs_duck"
  fi
  summary+=("$(printf '| %s | %s | %s | %s | %s | %s | %.0f | %.0f | %s |' "$profile" "$mb" \
    "$(printf '%.2f x' "$(paired floor file)")" "$(printf '%.2f x' "$(paired floor stdout)")" \
    "$(printf '%.2f x' "$(paired floor core0)")" "$vs_duck" \
    "$(awk -v b="$in_bytes" -v m=$MB -v s="$(tr ' ' '\n' <<<"${times[file]}" | sed '/^$/d' | median)" 'BEGIN { print b / m / s }')" \
    "$(awk -v k="${peaks[file]}" 'BEGIN { print k / 1024 }')" "$duck_mb")")
}

: >"$work/empty"
printf '%s\ndunmarrow: %s\nparse floor: %s (%s)\nrounds: %s; machine: %s cores, %s\n' "$(date -u '+%Y-%m-%d %H:%M UTC')" \
  "$exe" "$floor" "$("$floor" "$work/empty" 2>&1 | grep -o 'kernel=[^ ]*' | sed 's/=/ /; s/^/simdjson /')" "$runs" "$(nproc)" \
  "$(awk -F': *' '/^model name/ { print $2; exit }' /proc/cpuinfo)"
for profile in $profiles; do measure "$profile" "$size_mb"; done
[[ ${QUICK:-0} == 1 ]] || measure events "$big_mb"

printf '\nfloor s / dunmarrow s, median of paired rounds (1.0 = as fast as the parse floor, larger = faster);\n'
printf 'vs DuckDB = DuckDB s / dunmarrow s; MB/s and peak RSS of dunmarrow to a file, both cores.\n\n'
printf '| profile | MB | to a file | to stdout | one core | vs DuckDB | dunmarrow MB/s | dunmarrow peak MB | DuckDB peak MB |\n'
printf '|---|---|---|---|---|---|---|---|---|\n'
printf '%s\n' "${summary[@]}"
