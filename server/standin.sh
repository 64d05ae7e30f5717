#!/usr/bin/env bash
# Starts, stops and describes the stand-in environment: a test CA, the
# stand-in server and a real glacier2router on loopback ports. The router
# listens at a stable port (so a client's saved server keeps working from one
# run to the next); the server's own ports are free ones.
#
#   server/standin.sh start DIR   make DIR if needed, start everything, write DIR/standin.env
#   server/standin.sh stop DIR    stop what "start DIR" started; the data stays
#   server/standin.sh env DIR     print DIR/standin.env
#   server/standin.sh reset DIR   stop it and remove DIR with all its data
#
# DIR is the stand-in's data folder: its database (standin.db: users'
# devices and passwords, messages, groups, contacts, the file store's book
# ...), the stored files (storageN/files), the test CA and the router's key,
# all kept from one start to the next, so registered devices
# and history are still there. DIR belongs to one stand-in: "start" refuses a
# folder whose stand-in still runs, and "stop" ends only the processes that
# this folder's stand-in started.
#
# ZELK_STANDIN_SERVER      the server program (default: build/bin/zelk_standin_server)
# ZELK_STANDIN_ROUTER_PROPS extra router properties, one "Name=Value" per line
# ZELK_STANDIN_SERVER_PROPS extra server properties, one "Name=Value" per line
# ZELK_STANDIN_PASSWORD    password of every demo user (default 123456)
# ZELK_STANDIN_PORT        the router's port (default 14064); when it is taken,
#                          the next free one above it, and a notice says so;
#                          0 takes any free port (tests)
# ZELK_STANDIN_WATCH_PID   stop everything once this process is gone (tests set
#                          it, so a crashed test leaves nothing running)
# ZELK_STANDIN_STORAGE     how many storage servers (lighttpd) the file store
#                          gets (default 1; 0: no file store, the client then
#                          transfers through the server)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
cmd="${1:-}"
dir="${2:-}"
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: $0 start|stop|env|reset DIR" >&2; exit 2; }

server_bin="${ZELK_STANDIN_SERVER:-$here/../build/bin/zelk_standin_server}"
host=127.0.0.1

# A loopback port free right now, from $1 upwards (0: any), from the small
# tool beside the server; a server built before the tool existed answers
# itself.
free_port() {
  if [ -x "${server_bin%/*}/zelk_free_port" ]; then
    "${server_bin%/*}/zelk_free_port" "$1"
  else
    "$server_bin" --free-port "$1"
  fi
}

wait_for() { # seconds, command...
  local tries=$(( $1 * 20 )); shift
  while ! "$@" 2>/dev/null; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.05
  done
}

# Whether process $1 is still the one this folder started: its command line
# names the folder's file $2 (a pid may have been reused since). Builtins
# only, here and below: on a busy machine every program started costs.
started_here() {
  local args
  { mapfile -d '' -t args < "/proc/$1/cmdline"; } 2>/dev/null || return 1
  case " ${args[*]} " in *"$2"*) return 0 ;; esac
  return 1
}

# Ended: no such process, or one that only waits to be reaped by whoever
# adopted it.
gone() {
  local stat
  { read -r stat < "/proc/$1/stat"; } 2>/dev/null || return 0
  stat="${stat##*) }"
  [ "${stat%% *}" = Z ]
}

# Asks the process of a pidfile to end; adds its pid to "signalled" when it
# was this folder's, for finish_pid.
signalled=()
signal_pid() { # pidfile, file the process's command line names
  [ -f "$1" ] || return 0
  local pid=""
  read -r pid < "$1" || true
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && started_here "$pid" "$2"; then
    kill -TERM "$pid" 2>/dev/null || true
    signalled+=("$pid")
  fi
  rm -f "$1"
}

finish_pid() { # pid signalled by signal_pid
  [ -n "$1" ] || return 0
  if ! wait_for 10 gone "$1"; then
    kill -KILL "$1" 2>/dev/null || true
  fi
}

stop_pid() { # pidfile, file the process's command line names
  signalled=()
  signal_pid "$1" "$2"
  finish_pid "${signalled[0]:-}"
}

make_ca() {
  local d="$1"
  # Made once per data folder and kept: the device certificates the server
  # signed with it stay valid across restarts. P-256 keys: as strong as
  # RSA-2048 and made at once, where an RSA key takes most of a second (every
  # stand-in test makes a folder of its own).
  if [ ! -s "$d/ca.pem" ] || [ ! -s "$d/ca.key" ]; then
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3650 -subj "/CN=Zelk stand-in test CA" \
      -keyout "$d/ca.key" -out "$d/ca.pem" \
      -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    rm -f "$d/router.pem"
  fi
  if [ ! -s "$d/router.pem" ] || [ ! -s "$d/router.key" ]; then
    # Key and certificate signed by the CA in one call.
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=$host" \
      -keyout "$d/router.key" -out "$d/router.pem" -CA "$d/ca.pem" -CAkey "$d/ca.key" -days 3650 \
      -addext "subjectAltName=IP:$host,DNS:localhost" -addext "extendedKeyUsage=serverAuth,clientAuth" \
      -addext "basicConstraints=CA:FALSE" 2>/dev/null
  fi
  chmod 600 "$d/ca.key" "$d/router.key"
}

# One storage server of the file store: lighttpd with WebDAV on a free
# loopback port. It takes only addresses the tracker signed (HMAC-SHA256 of
# method, expiry and path with the run's secret; checked by a Lua script of
# mod_magnet before WebDAV sees the request), until their expiry.
# A file being uploaded lies in files/up and is written through
# "/s/<expiry>/<signature>/up/<declared size, hex>/<id>", never past that
# size; its commit moves it (MOVE) to files/<id>, which only GET and HEAD
# reach: a committed file is read-only for everyone, whatever an address
# says. A chunked body has no length to check up front: what it wrote past
# the size is removed when the answer starts (check-after.lua), and the
# write is refused. The tracker removes (DELETE) an unfinished file whose
# reservation ran out.
start_storage() { # number, secret, largest body in KiB
  local n="$1" secret="$2" max_kib="$3" sd="$dir/storage$1" port
  mkdir -p "$sd/files/up" "$sd/tmp"
  port="$(free_port 0)" || return 1
  cat > "$sd/check.lua" <<LUA
local r = lighty.r
local expiry, mac, rest = string.match(r.req_attr["uri.path"], "^/s/(%x+)/(%x+)/(.+)$")
if not expiry or #expiry > 12 then return 403 end
local method = r.req_attr["request.method"]
local now = lighty.c.time()
local until_ = tonumber(expiry, 16)
if until_ < now or until_ > now + 3600 then return 403 end
local want = lighty.c.hmac("sha256", "$secret", method .. "\n" .. expiry .. "\n/" .. rest)
if not lighty.c.digest_eq(want, mac) then return 403 end
local name = string.match(rest, "^(%x+)$")
if name then
  if method ~= "GET" and method ~= "HEAD" then return 403 end
  r.req_attr["physical.rel-path"] = "/" .. name
  r.req_attr["physical.path"] = "$sd/files/" .. name
  return 0
end
local limit, id = string.match(rest, "^up/(%x+)/(%x+)$")
if not limit or #limit > 12 then return 403 end
if method ~= "PUT" and method ~= "HEAD" and method ~= "MOVE" and method ~= "DELETE" then return 403 end
if lighty.c.stat("$sd/files/" .. id) then return 403 end
limit = tonumber(limit, 16)
r.req_attr["physical.rel-path"] = "/up/" .. id
r.req_attr["physical.path"] = "$sd/files/up/" .. id
if method == "PUT" then
  local length = r.req_header["Content-Length"]
  if length then
    if #length > 15 or not string.match(length, "^%d+$") then return 400 end
    length = tonumber(length)
  end
  local range = r.req_header["Content-Range"]
  if range then
    local first, last = string.match(range, "^bytes (%d+)-(%d+)/[%d*]+$")
    if not first or #first > 15 or #last > 15 then return 400 end
    first, last = tonumber(first), tonumber(last)
    if last < first or last >= limit then return 413 end
    if length and length ~= last - first + 1 then return 400 end
  elseif length and length > limit then
    return 413
  end
  r.req_env["upload_limit"] = tostring(limit)
elseif method == "MOVE" then
  r.req_header["Destination"] = "/" .. id
  r.req_header["Overwrite"] = "F"
end
return 0
LUA
  cat > "$sd/check-after.lua" <<LUA
local r = lighty.r
local limit = r.req_env["upload_limit"]
if not limit then return 0 end
local path = r.req_attr["physical.path"]
local st = lighty.c.stat(path)
if st and st.st_size > tonumber(limit) then
  os.remove(path)
  return 413
end
return 0
LUA
  chmod 600 "$sd/check-after.lua"
  chmod 600 "$sd/check.lua"
  cat > "$sd/lighttpd.conf" <<CONF
server.document-root = "$sd/files"
server.bind = "$host"
server.port = $port
server.modules = ("mod_magnet", "mod_webdav")
server.errorlog = "$sd/error.log"
server.upload-dirs = ("$sd/tmp")
server.max-request-size = $max_kib
server.stream-request-body = 1
# A file replaced or removed is never served from a cached descriptor.
server.stat-cache-engine = "disable"
magnet.attract-physical-path-to = ("$sd/check.lua")
magnet.attract-response-start-to = ("$sd/check-after.lua")
webdav.activate = "enable"
webdav.is-readonly = "disable"
webdav.opts = ("partial-put-copy-modify" => "enable")
CONF
  rm -f "$sd/error.log"
  lighttpd -D -f "$sd/lighttpd.conf" > "$sd/lighttpd.log" 2>&1 &
  local pid=$!
  echo "$pid" > "$dir/storage$n.pid"
  # Its own word that it listens: another program that took the port
  # meanwhile answers on it too, while this one has ended unable to bind.
  if ! wait_for 10 storage_ready "$pid" "$sd/error.log" || ! grep -q 'server started' "$sd/error.log" \
     || gone "$pid"; then
    echo "storage server $n did not start; see $sd/lighttpd.log" >&2
    return 1
  fi
  echo "http://$host:$port"
}

# Done waiting for a storage server: it has bound its port, or it ended.
storage_ready() { # pid, error log
  grep -q 'server started' "$2" 2>/dev/null || gone "$1"
}

# Done waiting for the router: its client endpoint is bound, or it ended.
router_ready() { # pid, log
  grep -q '^Glacier2.Client ready' "$2" 2>/dev/null || gone "$1"
}

router_port_for_run() {
  local wanted="${ZELK_STANDIN_PORT:-14064}"
  local port
  port="$(free_port "$wanted")" || return 1
  if [ "$wanted" != 0 ] && [ "$port" != "$wanted" ]; then
    echo "router port $wanted is taken; the router listens at $port (the client is told through ZELK_STANDIN_ROUTER_PORT)" >&2
  fi
  echo "$port"
}

start() {
  mkdir -p "$dir"
  chmod 700 "$dir"
  dir="$(cd "$dir" && pwd)"
  [ -x "$server_bin" ] || { echo "no server program at $server_bin" >&2; exit 1; }
  local running name mark
  for running in "server:$dir/server.conf" "router:$dir/router.conf" "watch:standin.sh" \
                 "storage1:$dir/storage1/lighttpd.conf"; do
    name="${running%%:*}"; mark="${running#*:}"
    if [ -f "$dir/$name.pid" ] && started_here "$(cat "$dir/$name.pid")" "$mark"; then
      echo "$dir already holds a running stand-in; stop it first or use another folder" >&2
      exit 1
    fi
  done
  make_ca "$dir"

  local router_port; router_port="$(router_port_for_run)" || { echo "no free router port" >&2; exit 1; }
  # The apps' files next to the router, when free: their addresses, which
  # clients keep, stay the same from one run to the next.
  local apps_port=0
  [ "${ZELK_STANDIN_PORT:-14064}" = 0 ] || apps_port="$(free_port $((router_port + 1)))" || apps_port=0

  local storage_count="${ZELK_STANDIN_STORAGE:-1}" storage_urls="" storage_secret="" n url
  if [ "$storage_count" -gt 0 ]; then
    command -v lighttpd > /dev/null || { echo "lighttpd is not installed (tools/install-deps.sh)" >&2; exit 1; }
    storage_secret="$(openssl rand -hex 32)"
    # No body larger than the largest file the tracker hands out addresses for.
    local max_mb
    max_mb="$(printf '%s\n' "${ZELK_STANDIN_SERVER_PROPS:-}" | sed -n 's/^StandIn\.Storage\.MaxFileMB=\([0-9]*\)$/\1/p' | tail -1)"
    for n in $(seq 1 "$storage_count"); do
      url="$(start_storage "$n" "$storage_secret" "$(( ${max_mb:-8192} * 1024 + 1 ))")" || { stop_all; exit 1; }
      storage_urls="$storage_urls $url"
    done
  fi
  cat > "$dir/server.conf" <<CONF
StandIn.CaCert=$dir/ca.pem
StandIn.CaKey=$dir/ca.key
StandIn.RouterHost=$host
StandIn.RouterPort=$router_port
StandIn.PortFile=$dir/server.ports
StandIn.DataDir=$dir
StandIn.DemoPassword=${ZELK_STANDIN_PASSWORD:-123456}
StandIn.AppFilesPort=$apps_port
StandIn.AppPages=$here/data/apps
StandIn.MeetingPages=$(cd "$here/../resources/meeting" && pwd)
Ice.ThreadPool.Server.Size=4
Ice.ThreadPool.Server.SizeMax=64
Ice.Warn.Connections=0
# The router's message size (1024 KiB) plus room for the connection entries
# it adds to a forwarded request: a request the router takes never makes the
# server close the router's connection (every user's calls on it). Answers
# stay far below the router's size.
Ice.MessageSizeMax=1088
# A connection whose peer does not answer the close within a second is cut:
# stopping must not wait for clients (it did for half a minute).
Ice.Override.CloseTimeout=1000
StandIn.Storage.Servers=${storage_urls# }
StandIn.Storage.Secret=$storage_secret
CONF
  chmod 600 "$dir/server.conf"
  if [ -n "${ZELK_STANDIN_SERVER_PROPS:-}" ]; then
    printf '%s\n' "$ZELK_STANDIN_SERVER_PROPS" >> "$dir/server.conf"
  fi
  rm -f "$dir/server.ports"
  "$server_bin" --Ice.Config="$dir/server.conf" > "$dir/server.log" 2>&1 &
  echo $! > "$dir/server.pid"
  # Generous: tests start many stand-ins side by side on busy machines.
  if ! wait_for 60 test -f "$dir/server.ports"; then
    echo "stand-in server did not start; see $dir/server.log" >&2
    stop_all; exit 1
  fi
  # shellcheck disable=SC1091
  . "$dir/server.ports"
  local backend="tcp -h $host -p $SERVICES_PORT"

  cat > "$dir/router.conf" <<CONF
Glacier2.InstanceName=Glacier2-SSL
Glacier2.Client.Endpoints=ssl -h $host -p $router_port
Glacier2.Server.Endpoints=tcp -h $host
Glacier2.SessionManager=StandIn.SessionManager:$backend
Glacier2.SSLSessionManager=StandIn.SSLSessionManager:$backend
Glacier2.PermissionsVerifier=StandIn.PermissionsVerifier:$backend
Glacier2.SSLPermissionsVerifier=StandIn.SSLPermissionsVerifier:$backend
Glacier2.Client.ForwardContext=1
Glacier2.Server.ForwardContext=1
Ice.Default.Locator=StandIn.Locator:$backend
Ice.Plugin.IceSSL=IceSSL:createIceSSL
IceSSL.DefaultDir=$dir
IceSSL.CAs=ca.pem
IceSSL.CertFile=router.pem
IceSSL.KeyFile=router.key
IceSSL.VerifyPeer=1
Ice.Warn.Connections=0
Ice.MessageSizeMax=1024
# Each side of the router has a pool of its own: the clients' requests
# (sign-ins come in bursts, their TLS handshakes on several threads) and the
# server's pushes never wait for each other. Each connection's messages are
# still taken in order: a client's requests reach the server, and the pushes
# to a client reach it, in the order they were sent.
Ice.ThreadPool.Server.Size=4
Ice.ThreadPool.Server.SizeMax=16
Ice.ThreadPool.Server.Serialize=1
Glacier2.Client.ThreadPool.Size=4
Glacier2.Client.ThreadPool.SizeMax=16
Glacier2.Client.ThreadPool.Serialize=1
Glacier2.Server.ThreadPool.Size=4
Glacier2.Server.ThreadPool.SizeMax=16
Glacier2.Server.ThreadPool.Serialize=1
Ice.ThreadPool.Client.Size=2
Ice.ThreadPool.Client.SizeMax=8
# Every forwarded request names the client's connection and certificate
# ("_con.*"): the server checks that a request is the session's own.
Glacier2.AddConnectionContext=1
CONF
  if [ -n "${ZELK_STANDIN_ROUTER_PROPS:-}" ]; then
    printf '%s\n' "$ZELK_STANDIN_ROUTER_PROPS" >> "$dir/router.conf"
  fi
  # The router says when its client endpoint is bound: another program that
  # took the port meanwhile is not taken for it (the router then ends).
  # The log of the previous start goes first: its "ready" line would be read
  # before the new router's output replaces it (the redirection is made in the
  # router's own process, which on a busy machine runs later), and clients
  # would be sent to a port nobody listens at yet.
  rm -f "$dir/router.log"
  glacier2router --Ice.Config="$dir/router.conf" --Ice.PrintAdapterReady=1 \
    > "$dir/router.log" 2>&1 &
  local router_pid=$!
  echo "$router_pid" > "$dir/router.pid"
  if ! wait_for 60 router_ready "$router_pid" "$dir/router.log" \
     || ! grep -q '^Glacier2.Client ready' "$dir/router.log"; then
    echo "glacier2router did not start; see $dir/router.log" >&2
    stop_all; exit 1
  fi

  if [ -n "${ZELK_STANDIN_WATCH_PID:-}" ]; then
    ( while kill -0 "$ZELK_STANDIN_WATCH_PID" 2>/dev/null; do sleep 1; done
      "$here/standin.sh" stop "$dir" ) > /dev/null 2>&1 &
    echo $! > "$dir/watch.pid"
  fi

  cat > "$dir/standin.env" <<ENV
ZELK_STANDIN_HOST=$host
ZELK_STANDIN_ROUTER_PORT=$router_port
ZELK_STANDIN_INSTANCE=Glacier2-SSL
ZELK_STANDIN_CA=$dir/ca.pem
ZELK_STANDIN_CONTROL=StandIn.Control:tcp -h $host -p $CONTROL_PORT
ZELK_STANDIN_CORP_ID=1001
ZELK_STANDIN_ACCOUNT=user001
ZELK_STANDIN_APP_FILES=http://127.0.0.1:$APP_FILES_PORT
ZELK_STANDIN_TRACKER=$host:$TRACKER_PORT
ENV
  cat "$dir/standin.env"
}

stop_all() {
  # When the watcher itself runs this stop (as itself or as its child), it
  # must not be killed halfway.
  local watcher=""
  [ -f "$dir/watch.pid" ] && { read -r watcher < "$dir/watch.pid" || true; }
  if [ -n "$watcher" ] && { [ "$watcher" = "$$" ] || [ "$watcher" = "$PPID" ]; }; then
    rm -f "$dir/watch.pid"
  else
    stop_pid "$dir/watch.pid" "standin.sh"
  fi
  # All asked at once, then waited for: each takes its time to end.
  local pidfile n pid
  signalled=()
  signal_pid "$dir/router.pid" "$dir/router.conf"
  signal_pid "$dir/server.pid" "$dir/server.conf"
  for pidfile in "$dir"/storage*.pid; do
    [ -e "$pidfile" ] || continue
    n="${pidfile##*/storage}"; n="${n%.pid}"
    signal_pid "$pidfile" "$dir/storage$n/lighttpd.conf"
    rm -f "$dir/storage$n/check.lua" "$dir/storage$n/check-after.lua"
  done
  for pid in "${signalled[@]}"; do finish_pid "$pid"; done
}

# Removes a data folder on purpose, and only one that is a stand-in's.
reset() {
  [ -d "$dir" ] || return 0
  dir="$(cd "$dir" && pwd)"
  if [ ! -e "$dir/standin.db" ] && [ ! -e "$dir/server.conf" ] && [ ! -e "$dir/ca.pem" ]; then
    echo "$dir does not look like a stand-in data folder; left as it is" >&2
    exit 1
  fi
  stop_all
  rm -rf -- "$dir"
}

case "$cmd" in
  start) start ;;
  stop) [ -d "$dir" ] && dir="$(cd "$dir" && pwd)" && stop_all ;;
  env) cat "$dir/standin.env" ;;
  reset) reset ;;
  *) echo "usage: $0 start|stop|env|reset DIR" >&2; exit 2 ;;
esac
