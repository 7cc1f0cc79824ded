#!/usr/bin/env bash
# The cleanse across a network: `--report` and `--apply` of its plan, of the program and of the
# hand-written loop (direct_cleanse), through a private Firebird server directly and through
# latency_proxy at the given one-way delays. Prints, per command and route, the client's sends
# (strace, one untimed run on the first route; about one round trip each) and min / median / max wall seconds.
#
#   bench/network.sh [--build DIR] [--db FILE]
#
# Variables: DELAYS   one-way delays in microseconds, 0 = the server directly
#                     (default "0 250 1000 10000")
#            RUNS     timed runs per command and route (default 3)
#            SLOW_RUNS  timed runs at delays of 5 ms and more (default 1)
#            COMMANDS which of program-report program-apply direct-report direct-apply (default all)
#            AS_OF    the report's date (default today, as the demo store is made)
#            PROXY    the latency proxy's source (default ../shared/tools/latency_proxy.c)
# --db names a demo store to copy (made at scale 1 beside the build when not given). A server
# already running (CLEANSE_FB_SERVER and CLEANSE_FB_SERVER_PASSWORD set) is used; otherwise one is
# started for the run and stopped after it. Run it niced on a shared machine.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
. "$here/stats.sh"

build="$root/build"
db=""
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --db) db=$2; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--db FILE]" >&2; exit 2 ;;
  esac
done
DELAYS=${DELAYS:-0 250 1000 10000}
RUNS=${RUNS:-3}
SLOW_RUNS=${SLOW_RUNS:-1}
COMMANDS=${COMMANDS:-program-report program-apply direct-report direct-apply}
AS_OF=${AS_OF:-$(date -u +%F)}
PROXY=${PROXY:-$root/../shared/tools/latency_proxy.c}
command -v strace >/dev/null || { echo "strace is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }

work=$(mktemp -d)
pids=()
server_started=""
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -z "$server_started" ] || bash "$root/scripts/fbserver.sh" stop "$work/server" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
scratch_env "$work"

cc -O2 -o "$work/latency_proxy" "$PROXY"
if [ -z "$db" ]; then
  db="$build/bench/network-demo-store.fdb"
  [ -f "$db" ] || "$build/supplier-cleanse-demo-db" --scale 1 "$db" >&2
fi
if [ -z "${CLEANSE_FB_SERVER:-}" ]; then
  eval "$(bash "$root/scripts/fbserver.sh" start "$work/server")"
  server_started=1
fi
export ISC_USER=SYSDBA ISC_PASSWORD=$CLEANSE_FB_SERVER_PASSWORD
server_port=${CLEANSE_FB_SERVER#*/}
store="$work/store.fdb" # every run works on a fresh copy at this path, so one plan fits all
fresh_store() { cp "$db" "$store"; }

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
# Starts a proxy at the delay and prints its port.
start_proxy() {
  local port i
  for i in $(seq 1 50); do
    port=$((20000 + (RANDOM * 32768 + RANDOM) % 40000))
    port_in_use "$port" || break
  done
  "$work/latency_proxy" "$port" "$server_port" "$1" 7200 >/dev/null 2>&1 &
  pids+=($!)
  for i in $(seq 1 100); do port_in_use "$port" && break; sleep 0.05; done
  echo "$port"
}

# The client's sendto calls over one run of the command.
sends() {
  strace -f -c -e trace=sendto -o "$work/strace" "$@" >/dev/null 2>&1 || true
  awk '$NF == "sendto" { print $4 }' "$work/strace" | head -n1
}
# Wall seconds of one run; fails when the command fails.
wall() {
  local TIMEFORMAT='%3R'
  { time "$@" >/dev/null 2>"$work/err"; } 2>"$work/t" || { cat "$work/err" >&2; return 1; }
  cat "$work/t"
}

fresh_store
program=("$build/supplier-cleanse")
direct=("$build/bench/direct_cleanse")
"${program[@]}" --report --as-of "$AS_OF" --database "$CLEANSE_FB_SERVER:$store" >"$work/plan.csv"

declare -A count
echo "Store: $db; as of $AS_OF; load before: $(load_now)"
printf '%-8s %-22s %8s  %s\n' route command sends 'wall s: min / median / max (runs)'
for delay in $DELAYS; do
  if [ "$delay" = 0 ]; then
    route=direct
    target="$CLEANSE_FB_SERVER:$store"
  else
    route="${delay}us"
    target="127.0.0.1/$(start_proxy "$delay"):$store"
  fi
  runs=$RUNS
  [ "$delay" -lt 5000 ] || runs=$SLOW_RUNS
  for what in $COMMANDS; do
    case $what in
      program-report) cmd=("${program[@]}" --report --as-of "$AS_OF" --database "$target") ;;
      program-apply) cmd=("${program[@]}" --apply "$work/plan.csv" --database "$target") ;;
      direct-report) cmd=("${direct[@]}" --as-of "$AS_OF" --database "$target") ;;
      direct-apply) cmd=("${direct[@]}" --apply --as-of "$AS_OF" --database "$target") ;;
    esac
    if [ -z "${count[$what]:-}" ]; then
      fresh_store
      count[$what]=$(sends "${cmd[@]}")
    fi
    n=${count[$what]}
    times=()
    for _ in $(seq 1 "$runs"); do
      fresh_store
      times+=("$(wall "${cmd[@]}")")
    done
    read -r lo mid hi < <(stats "${times[@]}")
    printf '%-8s %-22s %8s  %.3f / %.3f / %.3f (%d)\n' "$route" "$what" "$n" "$lo" "$mid" "$hi" "$runs"
  done
done
echo "Load after: $(load_now)"
