#!/usr/bin/env bash
# A private Firebird 3 server for the tests.
#
#   fbserver.sh start DIR    starts a server on 127.0.0.1 on a free port, with its own
#                            configuration, lock and temporary folders, security database
#                            and a SYSDBA password made for this run, all inside DIR, and
#                            prints the export lines for the tests. A second start on the
#                            same DIR brings the same server back (same port and password).
#   fbserver.sh stop DIR     stops it (SIGTERM, then SIGKILL) and leaves DIR in place.
#   fbserver.sh kill DIR     kills it at once (SIGKILL), as a crash or power cut would.
#
# The server reads its settings from DIR/root (FIREBIRD), never from the system's
# configuration, and locks in DIR/lock (FIREBIRD_LOCK), so neither a system Firebird
# service on port 3050 nor the embedded engine the other tests use is touched.
set -euo pipefail

die() { echo "fbserver.sh: $*" >&2; exit 1; }

usage() { die "usage: fbserver.sh start|stop|kill DIR"; }

[ $# -eq 2 ] || usage
cmd=$1
[ "$cmd" != start ] || mkdir -p "$2"
[ -d "$2" ] || exit 0 # nothing was ever started there
dir=$(cd "$2" && pwd)

FBSERVER=${FBSERVER:-/usr/sbin/firebird}
ISQL=${ISQL:-isql-fb}
FBLIB=$(dirname "$(readlink -f /usr/lib/*/firebird/3.0/firebird.msg 2>/dev/null | head -n1)" 2>/dev/null || true)
SECURITY_SQL=/usr/share/firebird/3.0/security.sql

# A process that has exited but is not reaped yet (its parent is gone and PID 1 may not
# reap) counts as gone.
alive() {
  kill -0 "$1" 2>/dev/null || return 1
  [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" != Z ]
}

server_pid() {
  local pid
  [ -f "$dir/server.pid" ] || return 1
  pid=$(cat "$dir/server.pid")
  [ -n "$pid" ] && alive "$pid" && echo "$pid"
}

port_in_use() {
  # A refused connection means nothing listens there.
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

free_port() {
  local port i
  for i in $(seq 1 50); do
    port=$((20000 + (RANDOM * 32768 + RANDOM) % 40000))
    port_in_use "$port" || { echo "$port"; return 0; }
  done
  return 1
}

server_env() {
  env FIREBIRD="$dir/root" FIREBIRD_LOCK="$dir/lock" FIREBIRD_TMP="$dir/tmp" \
    ISC_USER= ISC_PASSWORD= "$@"
}

write_config() {
  local port=$1
  mkdir -p "$dir/root" "$dir/lock" "$dir/tmp" "$dir/log"
  cat >"$dir/root/firebird.conf" <<EOF
# Written by scripts/fbserver.sh for one test run.
ServerMode = Super
RemoteServicePort = $port
RemoteBindAddress = 127.0.0.1
SecurityDatabase = $dir/security3.fdb
AuthServer = Srp
UserManager = Srp
WireCrypt = Enabled
TempDirectories = $dir/tmp
LockFileDir = $dir/lock
DatabaseAccess = Full
RemoteAccess = true
EOF
  cat >"$dir/root/databases.conf" <<EOF
security.db = $dir/security3.fdb
EOF
  # Everything else below the root folder (messages, plugins, character sets, ICU
  # lookup, UDF support) is the installed Firebird's.
  [ -n "$FBLIB" ] || die "Firebird 3 is not installed (firebird.msg not found)"
  local f
  for f in "$FBLIB"/*; do
    case "${f##*/}" in
      firebird.conf | databases.conf | intl) ;;
      *) ln -sfn "$f" "$dir/root/${f##*/}" ;;
    esac
  done
  # The engine finds the character set module as $(root)/intl/ and compares it with the
  # module's real path, so a linked folder leaves every character set "not installed".
  mkdir -p "$dir/root/intl"
  cp -f "$FBLIB"/intl/*.so "$dir/root/intl/"
}

make_security_db() {
  local password=$1
  [ -f "$SECURITY_SQL" ] || die "$SECURITY_SQL missing: install firebird3.0-server (scripts/install-deps.sh)"
  rm -f "$dir/security3.fdb"
  local p=${password//\'/\'\'}
  # Embedded, with the run's own configuration, so the system security database is left alone.
  server_env "$ISQL" -q -user SYSDBA >"$dir/log/setup.log" 2>&1 <<EOF || { cat "$dir/log/setup.log" >&2; die "could not create the security database"; }
create database '$dir/security3.fdb';
input '$SECURITY_SQL';
create user SYSDBA password '$p' using plugin Srp;
commit;
EOF
}

start() {
  local pid port password
  if pid=$(server_pid); then
    # shellcheck disable=SC1091
    . "$dir/server.env"
    print_exports "$pid"
    return 0
  fi
  command -v "$FBSERVER" >/dev/null || [ -x "$FBSERVER" ] \
    || die "$FBSERVER missing: install firebird3.0-server (scripts/install-deps.sh)"

  if [ -f "$dir/server.env" ] && [ -f "$dir/security3.fdb" ]; then
    # Coming back after a stop or a kill: same port and password, so the tests' settings hold.
    # shellcheck disable=SC1091
    . "$dir/server.env"
    port=${CLEANSE_FB_SERVER##*/}
    password=$CLEANSE_FB_SERVER_PASSWORD
    rm -rf "$dir/lock" && mkdir -p "$dir/lock"
    launch "$port" || die "server did not come back on port $port (see $dir/log/server.log)"
  else
    password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
    local tries=0
    while :; do
      port=$(free_port) || die "no free port found"
      write_config "$port"
      [ -f "$dir/security3.fdb" ] || make_security_db "$password"
      launch "$port" && break
      tries=$((tries + 1))
      [ $tries -lt 5 ] || die "server did not start (see $dir/log/server.log)"
    done
    (
      umask 077
      printf 'CLEANSE_FB_SERVER=%q\nCLEANSE_FB_SERVER_PASSWORD=%q\n' "127.0.0.1/$port" "$password" \
        >"$dir/server.env"
    )
    # shellcheck disable=SC1091
    . "$dir/server.env"
  fi
  print_exports "$(cat "$dir/server.pid")"
}

launch() {
  local port=$1 pid i
  # setsid: the server outlives the shell that started it and gets no terminal signals.
  setsid env FIREBIRD="$dir/root" FIREBIRD_LOCK="$dir/lock" FIREBIRD_TMP="$dir/tmp" \
    ISC_USER= ISC_PASSWORD= "$FBSERVER" -p "$port" >>"$dir/log/server.log" 2>&1 </dev/null &
  pid=$!
  echo "$pid" >"$dir/server.pid"
  for i in $(seq 1 100); do
    alive "$pid" || return 1
    port_in_use "$port" && return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  return 1
}

print_exports() {
  printf 'export CLEANSE_FB_SERVER=%q\n' "$CLEANSE_FB_SERVER"
  printf 'export CLEANSE_FB_SERVER_PASSWORD=%q\n' "$CLEANSE_FB_SERVER_PASSWORD"
  printf 'export CLEANSE_FB_SERVER_DIR=%q\n' "$dir"
  printf 'export CLEANSE_FB_SERVER_PID=%q\n' "$1"
}

stop() {
  local pid i
  pid=$(server_pid) || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for i in $(seq 1 100); do
    alive "$pid" || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  while alive "$pid"; do sleep 0.05; done
}

kill_now() {
  local pid
  pid=$(server_pid) || return 0
  kill -KILL "$pid" 2>/dev/null || true
  while alive "$pid"; do sleep 0.05; done
}

case "$cmd" in
  start) start ;;
  stop) stop ;;
  kill) kill_now ;;
  *) usage ;;
esac
