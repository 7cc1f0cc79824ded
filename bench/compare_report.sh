#!/usr/bin/env bash
# Whole-process comparison of `supplier-cleanse --report` with direct_cleanse, the same
# statements of steps one and two written by hand on the Firebird OO API. Runs the two
# alternately on the same database (the first of each pair alternates too), after one
# untimed run of each that also checks their CSV is identical, and prints min, median and
# max of CPU (user + sys) and wall seconds, and the ratios of the medians. Their summary
# lines on standard error must agree too.
#
#   bench/compare_report.sh [--pairs N] [--as-of YYYY-MM-DD] [--build DIR] DATABASE
#
# DATABASE is a file path (embedded engine) or host[/port]:path (a server; the password
# comes from ISC_PASSWORD). A demo store: build/supplier-cleanse-demo-db --scale 1 PATH.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/stats.sh"

pairs=5
asof=2026-06-15
build="$here/../build"
while [ $# -gt 1 ]; do
  case $1 in
    --pairs) pairs=$2; shift 2 ;;
    --as-of) asof=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
[ $# -eq 1 ] || { echo "usage: $0 [--pairs N] [--as-of YYYY-MM-DD] [--build DIR] DATABASE" >&2; exit 2; }
db=$1
case $db in
  *:*) ;;                                   # a server path stays as given
  *) db=$(cd "$(dirname "$db")" && pwd)/$(basename "$db") ;;
esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
scratch_env "$work"
program=("$build/supplier-cleanse" --report --as-of "$asof" --database "$db")
direct=("$build/bench/direct_cleanse" --as-of "$asof" --database "$db")

"${program[@]}" 2>"$work/program.err" | tail -n +2 >"$work/program.csv" # after the row naming the database
"${direct[@]}" >"$work/direct.csv" 2>"$work/direct.err"
summary() { grep '^Suppliers to retire:' "$1" || true; }
if ! cmp -s "$work/program.csv" "$work/direct.csv" ||
  [ "$(summary "$work/program.err")" != "$(summary "$work/direct.err")" ]; then
  echo "The two programs printed different CSV or summaries; the comparison would not be fair." >&2
  diff "$work/program.csv" "$work/direct.csv" | head -n 6 >&2 || true
  diff <(summary "$work/program.err") <(summary "$work/direct.err") >&2 || true
  exit 1
fi

# Sets cpu and wall (seconds) for one run of the command.
measure() {
  local TIMEFORMAT='%3U %3S %3R' u s r
  { time "$@" >/dev/null 2>/dev/null; } 2>"$work/t"
  read -r u s r <"$work/t"
  cpu=$(awk -v u="$u" -v s="$s" 'BEGIN { printf "%.3f", u + s }')
  wall=$r
}

load_before=$(load_now)
pc=() pw=() dc=() dw=() rc=() rw=()
for i in $(seq 1 "$pairs"); do
  if [ $((i % 2)) -eq 1 ]; then
    measure "${direct[@]}"; d_cpu=$cpu d_wall=$wall
    measure "${program[@]}"; p_cpu=$cpu p_wall=$wall
  else
    measure "${program[@]}"; p_cpu=$cpu p_wall=$wall
    measure "${direct[@]}"; d_cpu=$cpu d_wall=$wall
  fi
  pc+=("$p_cpu") pw+=("$p_wall") dc+=("$d_cpu") dw+=("$d_wall")
  rc+=("$(ratio "$p_cpu" "$d_cpu")") rw+=("$(ratio "$p_wall" "$d_wall")")
done

echo "--report against direct_cleanse on $db ($(($(wc -l <"$work/direct.csv") - 1)) plan rows), $pairs alternating pairs:"
echo "  load average before: $load_before  after: $(load_now)"
report_line "supplier-cleanse --report  CPU s" "${pc[@]}"
report_line "direct_cleanse             CPU s" "${dc[@]}"
report_line "supplier-cleanse --report  wall s" "${pw[@]}"
report_line "direct_cleanse             wall s" "${dw[@]}"
report_line "per-pair ratio             CPU" "${rc[@]}"
report_line "per-pair ratio             wall" "${rw[@]}"
echo "  ratio of medians: CPU $(ratio "$(median "${pc[@]}")" "$(median "${dc[@]}")"), wall $(ratio "$(median "${pw[@]}")" "$(median "${dw[@]}")")"
