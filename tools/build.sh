#!/usr/bin/env bash
# Configures and builds everything into ./build (or $ZELK_BUILD_DIR).
# A build folder is configured once, when it is new or when the build type
# (ZELK_BUILD_TYPE) or ZELK_CMAKE_ARGS differ from the ones it was configured
# with; after that ninja alone decides what to do (it reruns CMake itself
# when a build file changed), so an up-to-date tree costs only ninja's no-op.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${ZELK_BUILD_DIR:-build}
JOBS=${ZELK_JOBS:-$(nproc)}
CONFIG="-DCMAKE_BUILD_TYPE=${ZELK_BUILD_TYPE:-RelWithDebInfo} ${ZELK_CMAKE_ARGS:-}"
STAMP="$BUILD_DIR/.zelk-configured"
if [ ! -f "$BUILD_DIR/build.ninja" ] || [ "$(cat "$STAMP" 2>/dev/null)" != "$CONFIG" ]; then
  # shellcheck disable=SC2086 # the arguments are words on purpose
  cmake -S . -B "$BUILD_DIR" -G Ninja $CONFIG
  printf '%s' "$CONFIG" > "$STAMP"
fi
cmake --build "$BUILD_DIR" -j "$JOBS"
