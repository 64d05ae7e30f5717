#!/usr/bin/env bash
# Installs the build dependencies, builds everything, starts the stand-in
# server environment (unless ZELK_NO_STANDIN=1) and then the client. Extra
# arguments go to the client; the stand-in stops when the client ends. The
# client trusts the stand-in's CA and offers its router on the server
# settings page; sign in as user001 with 123456.
#
# The stand-in keeps its data (history, groups, registered devices, its CA)
# in one folder from run to run: build/standin-data, or ZELK_STANDIN_DATA.
# server/standin.sh reset DIR removes it. A run stops only the stand-in it
# started: when the folder's stand-in already runs, the client uses it and
# leaves it running. The router listens at port 14064 (ZELK_STANDIN_PORT
# changes it); when that port is taken the next free one is used and handed
# to the client.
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
  STANDIN_DIR="${ZELK_STANDIN_DATA:-$BUILD_DIR/standin-data}"
  mkdir -p "$STANDIN_DIR"
  STANDIN_DIR="$(cd "$STANDIN_DIR" && pwd)"
  server_running() {
    [ -f "$STANDIN_DIR/server.pid" ] && [ -f "$STANDIN_DIR/standin.env" ] &&
      tr '\0' ' ' < "/proc/$(cat "$STANDIN_DIR/server.pid")/cmdline" 2>/dev/null | grep -q -- "$STANDIN_DIR/server.conf"
  }
  if server_running; then
    echo "using the stand-in that already runs in $STANDIN_DIR" >&2
  else
    trap 'server/standin.sh stop "$STANDIN_DIR"' EXIT
    # The demo people get drawn pictures (tests leave them out).
    ZELK_STANDIN_SERVER_PROPS="StandIn.DemoAvatars=1${ZELK_STANDIN_SERVER_PROPS:+
$ZELK_STANDIN_SERVER_PROPS}" \
    ZELK_STANDIN_WATCH_PID=$$ ZELK_STANDIN_SERVER="$BUILD_DIR/bin/zelk_standin_server" \
      server/standin.sh start "$STANDIN_DIR"
  fi
  # Values may hold blanks (the control endpoint): read them as they are
  # instead of sourcing the file.
  while IFS='=' read -r name value; do
    [ -n "$name" ] && export "$name=$value"
  done < "$STANDIN_DIR/standin.env"
fi
"$BUILD_DIR/bin/Zelk5" "$@"
