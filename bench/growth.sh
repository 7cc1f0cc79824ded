#!/usr/bin/env bash
# How the cost of `--report`, `--apply` and `--undo` grows with the store: per demo store, per
# route (the embedded engine; a private Firebird server directly and through latency_proxy at
# each one-way delay) and per command, one timed run on a fresh copy of the store, and one
# untimed run under strace for the counts. Prints a row per cell:
#   sends        the client's sendto calls (about one per round trip; 0 embedded)
#   wall, cpu    seconds; cpu is the client's user + sys
#   peak MB      the client's peak resident memory
#   page reads / writes  pread64 / pwrite64 calls of the embedded engine (in the client), or of
#                the server process through the server (the server's read/write syscall counts
#                from /proc/PID/io, which leave out the network's sends and receives)
# The plan is made through the route it is applied through, and the undo is timed on a copy the
# apply of that plan was just run on the same way.
#
#   bench/growth.sh [--build DIR] SCALE=FILE...      e.g. 1=/tmp/s1.fdb 5=/tmp/s5.fdb
#
# Variables: DELAYS    one-way delays in microseconds through the server, 0 = directly
#                      (default "0 1000"); EMBEDDED=0 leaves the embedded engine out
#            COMMANDS  which of report apply undo (default all)
#            AS_OF     the report's date (default today, as the demo stores are made)
#            PROXY     the latency proxy's source (default ../shared/tools/latency_proxy.c)
# A server already running (CLEANSE_FB_SERVER and CLEANSE_FB_SERVER_PASSWORD set) is used;
# otherwise one is started for the run. Run it with nothing else heavy on the machine.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
. "$here/stats.sh"

build="$root/build"
stores=()
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    *=*) stores+=("$1"); shift ;;
    *) echo "usage: $0 [--build DIR] SCALE=FILE..." >&2; exit 2 ;;
  esac
done
[ ${#stores[@]} -gt 0 ] || { echo "usage: $0 [--build DIR] SCALE=FILE..." >&2; exit 2; }
DELAYS=${DELAYS-0 1000}
EMBEDDED=${EMBEDDED:-1}
COMMANDS=${COMMANDS:-report apply undo}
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
if [ -z "${CLEANSE_FB_SERVER:-}" ]; then
  eval "$(bash "$root/scripts/fbserver.sh" start "$work/server")"
  server_started=1
fi
export ISC_USER=SYSDBA ISC_PASSWORD=$CLEANSE_FB_SERVER_PASSWORD
server_port=${CLEANSE_FB_SERVER#*/}
# The server process: the one listening on the server's port.
server_pid=$(ss -Hltnp "sport = :$server_port" 2>/dev/null | grep -o 'pid=[0-9]*' | head -n1 | cut -d= -f2 || true)
program="$build/supplier-cleanse"
store="$work/store.fdb" # every run works on a fresh copy at this path, so one plan fits all

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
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
io_of_server() { awk '$1 == "syscr:" { r = $2 } $1 == "syscw:" { w = $2 } END { print r + 0, w + 0 }' "/proc/$server_pid/io"; }

# The command for `what` at `target`.
command_for() {
  case $1 in
    report) cmd=("$program" --report --as-of "$AS_OF" --database "$2") ;;
    apply) cmd=("$program" --apply "$work/plan.csv" --database "$2") ;;
    undo) cmd=("$program" --undo "$work/journal.jsonl" --database "$2") ;;
  esac
}
# A fresh copy of the store, with the plan applied the same way when the undo comes next (a
# journal names the server it was written through).
prepare() {
  cp "$src" "$store"
  if [ "$1" = undo ]; then
    rm -f "$work"/logs/journal-*.jsonl
    "$program" --apply "$work/plan.csv" --database "$2" >/dev/null 2>&1
    mv "$work"/logs/journal-*.jsonl "$work/journal.jsonl"
  fi
}

echo "Load before: $(load_now); $(nproc) cores"
printf '%-5s %-9s %-7s %8s %9s %8s %8s %11s %11s\n' scale route command sends 'wall s' 'cpu s' 'peak MB' 'page reads' 'page writes'
for entry in "${stores[@]}"; do
  scale=${entry%%=*}
  src=$(cd "$(dirname "${entry#*=}")" && pwd)/$(basename "${entry#*=}")
  routes=()
  [ "$EMBEDDED" = 0 ] || routes+=(embedded)
  for delay in $DELAYS; do routes+=("$delay"); done
  for r in "${routes[@]}"; do
    port=""
    [ "$r" = embedded ] || [ "$r" = 0 ] || port=$(start_proxy "$r")
    for what in $COMMANDS; do
      if [ "$r" = embedded ]; then
        route=embedded target=$store
      elif [ "$r" = 0 ]; then
        route=server target="$CLEANSE_FB_SERVER:$store"
      else
        route="${r}us" target="127.0.0.1/$port:$store"
      fi
      if [ "$what" = "${COMMANDS%% *}" ]; then # the plan names the route it was made through
        cp "$src" "$store"
        "$program" --report --as-of "$AS_OF" --database "$target" >"$work/plan.csv" 2>/dev/null
      fi
      command_for "$what" "$target"
      # The counts: sends, and embedded the engine's page reads and writes.
      prepare "$what" "$target"
      strace -f -c -e trace=sendto,pread64,pwrite64 -o "$work/strace" "${cmd[@]}" >/dev/null 2>&1 || true
      sends=$(awk '$NF == "sendto" { print $4 }' "$work/strace" | head -n1)
      reads=$(awk '$NF == "pread64" { print $4 }' "$work/strace" | head -n1)
      writes=$(awk '$NF == "pwrite64" { print $4 }' "$work/strace" | head -n1)
      # The timed run.
      prepare "$what" "$target"
      [ -z "$server_pid" ] || read -r r0 w0 < <(io_of_server)
      /usr/bin/time -f '%e %U %S %M' -o "$work/time" "${cmd[@]}" >/dev/null 2>"$work/err" ||
        { echo "$what on $route failed:" >&2; cat "$work/err" >&2; exit 1; }
      if [ "$route" != embedded ] && [ -n "$server_pid" ]; then
        read -r r1 w1 < <(io_of_server)
        reads=$((r1 - r0)) writes=$((w1 - w0))
      fi
      read -r wall user sys rss <"$work/time"
      printf '%-5s %-9s %-7s %8s %9.2f %8.2f %8.0f %11s %11s\n' "$scale" "$route" "$what" "${sends:-0}" \
        "$wall" "$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" "$((rss / 1024))" "${reads:-0}" "${writes:-0}"
    done
  done
done
echo "Load after: $(load_now)"
