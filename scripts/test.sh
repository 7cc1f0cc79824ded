#!/usr/bin/env bash
# Installs what is missing, builds, starts a private Firebird server for the tests that
# need one (label "server"), runs every test through CTest and stops the server again,
# whatever happens.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/install-deps.sh
bash scripts/build.sh

server_dir=$(mktemp -d "${TMPDIR:-/tmp}/cleanse-fbserver.XXXXXX")
cleanup() {
  bash "$root/scripts/fbserver.sh" stop "$server_dir" || true
  rm -rf "$server_dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if exports=$(bash scripts/fbserver.sh start "$server_dir"); then
  eval "$exports"
  echo "Firebird test server on $CLEANSE_FB_SERVER (pid $CLEANSE_FB_SERVER_PID)"
else
  # The server tests fail in CI (CI=true) and are skipped elsewhere.
  echo "warning: the Firebird test server did not start; server tests cannot run" >&2
fi

cd "${BUILD_DIR:-build}"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)"
bash "$OLDPWD/scripts/package-test.sh"
