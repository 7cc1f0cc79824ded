#!/usr/bin/env bash
# The cleanse through a private Firebird server while tills sell (bench_tills): `--apply` of the
# demo store's plan, the wizard's apply and `--undo`, at the given rates.
#
#   bench/tills.sh [--build DIR] [bench_tills options: --scale 5 --runs 5 --rates 10,50 ...]
#
# A server already running (CLEANSE_FB_SERVER and CLEANSE_FB_SERVER_PASSWORD set) is used;
# otherwise one is started for the run and stopped after it. Run it niced on a shared machine.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)

build="$root/build"
if [ "${1:-}" = --build ]; then
  build=$(cd "$2" && pwd)
  shift 2
fi
[ -x "$build/bench/bench_tills" ] || { echo "build bench_tills and supplier-cleanse in $build first" >&2; exit 1; }

work=$(mktemp -d)
server_started=""
cleanup() {
  [ -z "$server_started" ] || bash "$root/scripts/fbserver.sh" stop "$work/server" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
if [ -z "${CLEANSE_FB_SERVER:-}" ]; then
  eval "$(bash "$root/scripts/fbserver.sh" start "$work/server")"
  server_started=1
fi
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) cores"
"$build/bench/bench_tills" --program "$build/supplier-cleanse" "$@"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
