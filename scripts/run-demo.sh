#!/usr/bin/env bash
# Runs the program: builds it, starts medifolio-server with demo data in a
# folder of its own (kept between runs) and the client against it. Pass
# "department" or "hospital" to run another edition. The server runs in
# session mode (per-user sessions, rights checked on the server).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${MEDIFOLIO_BUILD_DIR:-$top/build}
data=${MEDIFOLIO_DEMO_DIR:-$HOME/.local/share/medifolio-demo}
port=${MEDIFOLIO_DEMO_PORT:-8750}

"$top/scripts/setup-debian.sh"
"$top/scripts/build.sh"

case "${1:-personal}" in
  personal) client=medifolio ;;
  department) client=medifolio-department ;;
  hospital) client=medifolio-hospital ;;
  *) echo "usage: $0 [personal|department|hospital]" >&2; exit 2 ;;
esac

server="$build/server/medifolio-server"
if [ -x "$server" ]; then
  if [ ! -e "$data/.demo-ready" ]; then
    mkdir -p "$data"
    "$server" demo --data "$data"
    touch "$data/.demo-ready"
  fi
  # A demo folder made by an earlier version is brought to this one (the
  # server refuses an archive of an older schema).
  "$server" upgrade --data "$data" >/dev/null
  # Session mode: the server signs users in and enforces their rights
  # (docs/sessions.md); MEDIFOLIO_DEMO_AUTH=token runs the shared-token
  # protocol instead.
  "$server" serve --data "$data" --port "$port" --auth "${MEDIFOLIO_DEMO_AUTH:-sessions}" &
  server_pid=$!
  trap 'kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true' EXIT
  for _ in $(seq 1 100); do
    curl -s -o /dev/null "http://127.0.0.1:$port/medfoldir/update/ver.ini" && break
    sleep 0.1
  done
  export MEDIFOLIO_RECORD_SERVER="http://127.0.0.1:$port/medfoldir/"
  export MEDIFOLIO_FORUM_SERVER="http://127.0.0.1:$port/medfoldir/"
fi

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: running the client under xvfb-run." >&2
  xvfb-run -a "$build/client/$client"
else
  "$build/client/$client"
fi
