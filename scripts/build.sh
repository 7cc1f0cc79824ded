#!/usr/bin/env bash
# Configures and builds into ./build (or $BUILD_DIR). $CMAKE_OPTIONS adds configure options
# (for example -DCLEANSE_WERROR=ON); the arguments go to the build (for example --target x).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
# shellcheck disable=SC2086 # the options are words on purpose
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo ${CMAKE_OPTIONS:-} >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)" "$@"
