#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing.
set -euo pipefail

packages=(
  cmake g++ make ccache pkg-config clang-format
  qt6-base-dev libgl-dev
  firebird-dev libfbclient2 firebird3.0-server-core firebird3.0-utils
  firebird3.0-server
  clang libfuzzer-14-dev # scripts/fuzz.sh
  fonts-dejavu-core fonts-liberation2
  dpkg-dev file man-db
  strace # bench/network.sh counts the client's sends
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  # The server package would start a system Firebird service on port 3050; the tests
  # run their own server (scripts/fbserver.sh), so keep the service from starting while
  # the package installs. Its SYSDBA password question is left empty, which makes the
  # package pick a random one.
  policy=/usr/sbin/policy-rc.d
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\n# Added by supplier-cleanse install-deps.sh for the length of one install.\nexit 101\n' \
      | $SUDO tee "$policy" >/dev/null
    $SUDO chmod 755 "$policy"
    trap '$SUDO rm -f "$policy"' EXIT
  fi
  echo "firebird3.0-server shared/firebird/sysdba_password/first_install password" \
    | $SUDO debconf-set-selections 2>/dev/null || true
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
