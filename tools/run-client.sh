#!/usr/bin/env bash
# Installs the build dependencies, builds everything and starts the client.
# Extra arguments go to the client.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${ZELK_SKIP_INSTALL:-}" ]; then
  tools/install-deps.sh
fi
tools/build.sh
BUILD_DIR=${ZELK_BUILD_DIR:-build}
exec "$BUILD_DIR/bin/Zelk5" "$@"
