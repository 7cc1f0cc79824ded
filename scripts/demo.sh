#!/usr/bin/env bash
# Installs what is missing, builds, makes the demo store database when it is missing,
# registers it as "Demo Store" and starts the wizard on it. Without a display it prints
# the proposed cleanse of the demo database as CSV instead.
set -euo pipefail
cd "$(dirname "$0")/.."
# Only the program writes to standard output (the CSV without a display), so
# `bash scripts/demo.sh > proposal.csv` holds nothing else: set-up goes to stderr.
bash scripts/install-deps.sh >&2
bash scripts/build.sh --target supplier-cleanse supplier-cleanse-demo-db >&2
BUILD_DIR=${BUILD_DIR:-build}
DEMO_DB=${DEMO_DB:-$PWD/$BUILD_DIR/demo/demo-store.fdb}

if [ ! -f "$DEMO_DB" ]; then
  mkdir -p "$(dirname "$DEMO_DB")"
  "$BUILD_DIR/supplier-cleanse-demo-db" --scale "${DEMO_SCALE:-1}" "$DEMO_DB" >&2
fi
"$BUILD_DIR/supplier-cleanse" --register-database "Demo Store" "$DEMO_DB" >&2

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$BUILD_DIR/supplier-cleanse" --database "$DEMO_DB" "$@"
fi
echo "No display: printing the proposed cleanse of the demo database instead." >&2
exec "$BUILD_DIR/supplier-cleanse" --report --database "$DEMO_DB" "$@"
