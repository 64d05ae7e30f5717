#!/usr/bin/env bash
# Installs the build dependencies, builds everything, starts the stand-in
# server environment (unless ZELK_NO_STANDIN=1) and then the client. Extra
# arguments go to the client; the stand-in stops when the client ends. The
# client trusts the stand-in's CA and offers its router on the server
# settings page; sign in as user001 with 123456.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${ZELK_SKIP_INSTALL:-}" ]; then
  tools/install-deps.sh
fi
tools/build.sh
BUILD_DIR=${ZELK_BUILD_DIR:-build}
if [ -z "${ZELK_NO_STANDIN:-}" ]; then
  STANDIN_DIR="$BUILD_DIR/standin"
  ZELK_STANDIN_WATCH_PID=$$ ZELK_STANDIN_SERVER="$BUILD_DIR/bin/zelk_standin_server" \
    server/standin.sh start "$STANDIN_DIR"
  trap 'server/standin.sh stop "$STANDIN_DIR"' EXIT
  # Values may hold blanks (the control endpoint): read them as they are
  # instead of sourcing the file.
  while IFS='=' read -r name value; do
    [ -n "$name" ] && export "$name=$value"
  done < "$STANDIN_DIR/standin.env"
fi
"$BUILD_DIR/bin/Zelk5" "$@"
