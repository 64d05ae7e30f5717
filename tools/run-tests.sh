#!/usr/bin/env bash
# Installs the build dependencies, builds everything and runs all tests headless.
# ZELK_BUILD_TYPE, ZELK_BUILD_DIR and ZELK_CMAKE_ARGS choose the build as for
# tools/build.sh (a Debug build, or -DZELK_SANITIZE=ON, each in a folder of its
# own); arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${ZELK_SKIP_INSTALL:-}" ]; then
  tools/install-deps.sh
fi
tools/build.sh
BUILD_DIR=${ZELK_BUILD_DIR:-build}
export QT_QPA_PLATFORM=offscreen
export QTWEBENGINE_DISABLE_SANDBOX=1
export QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --no-sandbox"
# Each test program runs its cases in a random order, another one each run,
# so that a case leaning on its neighbours fails here; the seed is printed,
# and GTEST_RANDOM_SEED=N replays that order (GTEST_SHUFFLE=0: file order).
export GTEST_SHUFFLE=${GTEST_SHUFFLE:-1}
if [ "$GTEST_SHUFFLE" != 0 ]; then
  export GTEST_RANDOM_SEED=${GTEST_RANDOM_SEED:-$(shuf -i 1-99999 -n 1)}
  echo "Test cases shuffled with seed $GTEST_RANDOM_SEED (GTEST_RANDOM_SEED=$GTEST_RANDOM_SEED replays the order)"
fi
cd "$BUILD_DIR"
ctest --output-on-failure -j "${ZELK_TEST_JOBS:-$(nproc)}" "$@"
