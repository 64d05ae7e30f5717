#!/usr/bin/env bash
# Configures and builds everything into ./build (or $ZELK_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${ZELK_BUILD_DIR:-build}
JOBS=${ZELK_JOBS:-$(nproc)}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=${ZELK_BUILD_TYPE:-RelWithDebInfo} ${ZELK_CMAKE_ARGS:-}
cmake --build "$BUILD_DIR" -j "$JOBS"
