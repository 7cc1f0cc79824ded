#!/usr/bin/env bash
# Builds the Debian package from the build folder, installs it on this machine, runs the
# installed program from another folder (--version, and --report on a small demo database),
# checks its manual page and where it logs, then removes the package again.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=$(cd "${BUILD_DIR:-build}" && pwd)
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

fail() {
  echo "package test: $*" >&2
  exit 1
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD_DIR/CMakeCache.txt")
deb="$BUILD_DIR/supplier-cleanse_${version}_amd64.deb"
rm -f "$deb"
cmake --build "$BUILD_DIR" --target supplier-cleanse manpage supplier-cleanse-demo-db >/dev/null
(cd "$BUILD_DIR" && cpack -G DEB >/dev/null)
[ -f "$deb" ] || fail "cpack made no $(basename "$deb")"
echo "package test: built $(basename "$deb"): $(dpkg-deb -f "$deb" Depends)"

work=$(mktemp -d)
cleanup() {
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq supplier-cleanse >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" \
  >"$work/apt.log" 2>&1 || fail "apt-get could not install the package: $(tail -5 "$work/apt.log")"
[ -x /usr/bin/supplier-cleanse ] || fail "/usr/bin/supplier-cleanse is not installed"
for f in /usr/share/applications/supplier-cleanse.desktop \
  /usr/share/icons/hicolor/scalable/apps/supplier-cleanse.svg \
  /usr/share/icons/hicolor/48x48/apps/supplier-cleanse.png; do
  [ -f "$f" ] || fail "$f is not installed"
done
man -w supplier-cleanse >/dev/null || fail "man supplier-cleanse finds no page"
MANWIDTH=200 man supplier-cleanse 2>/dev/null | grep -q -- "--register-database NAME PATH" ||
  fail "the manual page lacks the options"

# The installed program runs from any folder; its settings and logs go to the XDG folders.
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state"
# A machine-wide file nobody can write, so even root keeps its settings per user.
export VQ32_REGISTRY_MACHINE=/proc/supplier-cleanse/registry.reg
unset VQ32_REGISTRY_USER VQ32_LOG_DIR
mkdir -p "$HOME"
cd "$work"
out=$(supplier-cleanse --version)
[ "$out" = "supplier-cleanse $version" ] || fail "--version printed \"$out\""

"$BUILD_DIR/supplier-cleanse-demo-db" --scale 0.02 "$work/demo.fdb" >/dev/null
supplier-cleanse --report --database "$work/demo.fdb" >"$work/proposal.csv" 2>"$work/report.err" ||
  fail "--report failed: $(cat "$work/report.err")"
# The plan's first row names the database it was made for; the header follows.
head -1 "$work/proposal.csv" | grep -q "^plan_for_database,.*demo\.fdb,as_of," || fail "no row naming the database"
sed -n 2p "$work/proposal.csv" | grep -q '^supplier_id,supplier_code,supplier,' || fail "no CSV header"
rows=$(($(wc -l <"$work/proposal.csv") - 2))
[ "$rows" -gt 0 ] || fail "the report proposes nothing on the demo database"
ls "$XDG_STATE_HOME"/Tallomar/VQ32/logs/supplier-cleanse_*.log >/dev/null 2>&1 ||
  fail "no log file in $XDG_STATE_HOME/Tallomar/VQ32/logs"
[ ! -e /usr/bin/logs ] || fail "the installed program made /usr/bin/logs"
[ -f "$XDG_CONFIG_HOME/Tallomar/VQ32/registry.reg" ] || fail "no per-user settings in $XDG_CONFIG_HOME"

$SUDO env DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq supplier-cleanse >/dev/null
[ ! -e /usr/bin/supplier-cleanse ] || fail "the package left /usr/bin/supplier-cleanse behind"
echo "package test: installed, ran --version and --report ($rows rows), removed"
