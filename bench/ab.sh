#!/usr/bin/env bash
# Two builds of dunmarrow side by side, run after run: for each input, RUNS rounds of
# `OLD convert IN OUT --header --quote --quiet` then the same with NEW, each writing to its
# own file in a mktemp -d folder (not synced: this compares conversion work, not the disk).
# Prints, per input, the median of the per-round ratios OLD time / NEW time for wall time
# and for CPU time (user + system), so larger than 1.0 means NEW is faster, and checks in
# the first round that both wrote the same bytes.
#
# Usage: bench/ab.sh OLD_EXE NEW_EXE INPUT...
#   RUNS (environment) rounds, default 7
set -euo pipefail

[[ $# -ge 3 ]] || {
  sed -n '2,10s/^# \{0,1\}//p' "${BASH_SOURCE[0]}" >&2
  exit 2
}
old=$1 new=$2
shift 2
runs=${RUNS:-7}
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "ab.sh: RUNS must be a positive whole number" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "ab.sh: needs GNU time at /usr/bin/time" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Prints "wall cpu" seconds of one run.
run() {
  /usr/bin/time -f '%e %U %S' -o "$tmp/time" "$1" convert "$2" "$3" --header --quote --quiet
  awk '{ printf "%s %.3f\n", $1, $2 + $3 }' "$tmp/time"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '%-28s %10s %10s %10s %10s %12s %12s\n' input "old wall" "new wall" "old cpu" "new cpu" "wall ratio" "cpu ratio"
for in in "$@"; do
  cat "$in" >/dev/null
  : >"$tmp/rows"
  for ((r = 1; r <= runs; ++r)); do
    read -r ow oc < <(run "$old" "$in" "$tmp/old.csv")
    read -r nw nc < <(run "$new" "$in" "$tmp/new.csv")
    if ((r == 1)) && ! cmp -s "$tmp/old.csv" "$tmp/new.csv"; then
      echo "ab.sh: the two builds wrote different output for $in" >&2
      exit 1
    fi
    echo "$ow $nw $oc $nc" >>"$tmp/rows"
  done
  col() { awk -v c="$1" '{ print $c }' "$tmp/rows" | median; }
  ratio() { awk -v a="$1" -v b="$2" '{ if ($b > 0) print $a / $b }' "$tmp/rows" | median; }
  printf '%-28s %10s %10s %10s %10s %11.2fx %11.2fx\n' "$(basename "$in")" "$(col 1)" "$(col 2)" "$(col 3)" "$(col 4)" \
    "$(ratio 1 2)" "$(ratio 3 4)"
done
