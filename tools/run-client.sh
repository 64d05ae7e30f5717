#!/usr/bin/env bash
# Installs the build dependencies, builds everything, starts the stand-in
# server environment (unless ZELK_NO_STANDIN=1) and then the client. Extra
# arguments go to the client; the stand-in stops when the client ends. The
# client trusts the stand-in's CA and offers its router on the server
# settings page; sign in as user001 with 123456.
#
# Every run has its own stand-in folder (build/standin.XXXXXX) and stops only
# what it started, so two runs side by side do not disturb each other. The
# router listens at port 14064 (ZELK_STANDIN_PORT changes it); when that port
# is taken the next free one is used and handed to the client.
#
# A client that already runs on the built program's data root only comes to
# the front: no packages, no build, no second stand-in.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${ZELK_BUILD_DIR:-build}
if [ -x "$BUILD_DIR/bin/Zelk5" ] && ZELK_RAISE_ONLY=1 "$BUILD_DIR/bin/Zelk5"; then
  echo "The client already runs: its window was brought to the front."
  exit 0
fi
if [ -z "${ZELK_SKIP_INSTALL:-}" ]; then
  tools/install-deps.sh
fi
tools/build.sh
if [ -z "${ZELK_NO_STANDIN:-}" ]; then
  STANDIN_DIR="$(mktemp -d "$BUILD_DIR/standin.XXXXXX")"
  trap 'server/standin.sh stop "$STANDIN_DIR"; rm -rf "$STANDIN_DIR"' EXIT
  ZELK_STANDIN_WATCH_PID=$$ ZELK_STANDIN_SERVER="$BUILD_DIR/bin/zelk_standin_server" \
    server/standin.sh start "$STANDIN_DIR"
  # Values may hold blanks (the control endpoint): read them as they are
  # instead of sourcing the file.
  while IFS='=' read -r name value; do
    [ -n "$name" ] && export "$name=$value"
  done < "$STANDIN_DIR/standin.env"
fi
"$BUILD_DIR/bin/Zelk5" "$@"
