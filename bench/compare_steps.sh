#!/usr/bin/env bash
# Step by step: the workflow (bench_steps) against direct_cleanse, the same statements
# written by hand on the Firebird OO API, through all three steps on fresh copies of the
# same database, alternately (the first of each pair alternates too). Prints min, median
# and max of CPU and wall seconds per step and program, and the ratios of the medians.
# With --server the same runs go through a private Firebird server on 127.0.0.1
# (scripts/fbserver.sh) as well, and the server/embedded ratios per step follow; over a
# server the work is the server's, so the wall clock is the figure that counts there.
#
#   bench/compare_steps.sh [--pairs N] [--as-of YYYY-MM-DD] [--build DIR] [--server]
#                          [--settings-kb N] DATABASE
#
# --settings-kb N fills the settings file the program reads with about N KB of other keys, as
# on a store machine where an administrator dropped in a full export (the apply writes a log
# line per retired product, and each line checks the debug level there).
# A demo store: build/supplier-cleanse-demo-db --scale 5 PATH.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/stats.sh"

pairs=5
asof=2026-06-15
build="$here/../build"
server=0
settings_kb=0
while [ $# -gt 1 ]; do
  case $1 in
    --pairs) pairs=$2; shift 2 ;;
    --as-of) asof=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --server) server=1; shift ;;
    --settings-kb) settings_kb=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
[ $# -eq 1 ] || { echo "usage: $0 [--pairs N] [--as-of YYYY-MM-DD] [--build DIR] [--server] [--settings-kb N] DATABASE" >&2; exit 2; }
source_db=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")

# Copies sit beside the source database (the same disk), in a folder removed at the end.
work=$(mktemp -d "$(dirname "$source_db")/compare-steps.XXXXXX")
cleanup() {
  if [ "$server" = 1 ]; then "$here/../scripts/fbserver.sh" stop "$work/server" >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
scratch_env "$work"
if [ "$settings_kb" -gt 0 ]; then
  {
    printf 'Windows Registry Editor Version 5.00\r\n\r\n'
    printf '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tallomar\\VQ32\\Debug]\r\n"DebugLevel"=dword:00000000\r\n'
    for k in $(seq 1 $((settings_kb * 1024 / 700 + 1))); do
      printf '\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tallomar\\VQ32\\Stations\\Till%d]\r\n' "$k"
      for v in 1 2 3 4 5 6 7 8; do
        printf '"Setting%d"="value %d of till %d, as the store program writes it"\r\n' "$v" "$v" "$k"
      done
    done
  } >"$VQ32_REGISTRY_MACHINE"
fi
if [ "$server" = 1 ]; then
  eval "$("$here/../scripts/fbserver.sh" start "$work/server")"
  export ISC_PASSWORD=$CLEANSE_FB_SERVER_PASSWORD
fi

steps=(connect step1 step2 apply)
declare -A cpu wall

# Runs one program on a fresh copy; appends its "time <step> <cpu> <wall>" lines to the
# lists of that program and mode.
run_one() {
  local program=$1 mode=$2 copy="$work/copy.fdb" target
  cp "$source_db" "$copy"
  target=$copy
  [ "$mode" = embedded ] || target="$CLEANSE_FB_SERVER:$copy"
  if [ "$program" = workflow ]; then
    "$build/bench/bench_steps" --database "$target" --as-of "$asof" --apply 2>"$work/times" >/dev/null
  else
    "$build/bench/direct_cleanse" --database "$target" --as-of "$asof" --apply --times 2>"$work/times" >/dev/null
  fi
  local step c w
  while read -r tag step c w; do
    [ "$tag" = time ] || continue
    cpu[$program.$mode.$step]+="$c "
    wall[$program.$mode.$step]+="$w "
  done <"$work/times"
  rm -f "$copy"
}

load_before=$(load_now)
modes=(embedded)
[ "$server" = 0 ] || modes+=(server)
for i in $(seq 1 "$pairs"); do
  for mode in "${modes[@]}"; do
    if [ $((i % 2)) -eq 1 ]; then
      run_one direct "$mode"; run_one workflow "$mode"
    else
      run_one workflow "$mode"; run_one direct "$mode"
    fi
  done
done

med() { median ${1}; }
echo "Steps on fresh copies of $source_db, $pairs alternating pairs (seconds):"
echo "  load average before: $load_before  after: $(load_now)"
for mode in "${modes[@]}"; do
  echo " $mode:"
  for step in "${steps[@]}"; do
    for program in workflow direct; do
      # shellcheck disable=SC2086
      report_line "$step $program CPU" ${cpu[$program.$mode.$step]}
      # shellcheck disable=SC2086
      report_line "$step $program wall" ${wall[$program.$mode.$step]}
    done
    echo "    $step workflow/direct: CPU $(ratio "$(med "${cpu[workflow.$mode.$step]}")" "$(med "${cpu[direct.$mode.$step]}")"), wall $(ratio "$(med "${wall[workflow.$mode.$step]}")" "$(med "${wall[direct.$mode.$step]}")")"
  done
done
if [ "$server" = 1 ]; then
  echo " server/embedded, wall medians:"
  for step in "${steps[@]}"; do
    printf '    %-8s workflow %s  direct %s\n' "$step" \
      "$(ratio "$(med "${wall[workflow.server.$step]}")" "$(med "${wall[workflow.embedded.$step]}")")" \
      "$(ratio "$(med "${wall[direct.server.$step]}")" "$(med "${wall[direct.embedded.$step]}")")"
  done
fi
