#!/usr/bin/env bash
# Installs the two Debian packages from the build folder (as root, on Debian 12),
# starts the installed service (through systemd when it runs, else as the
# packaged unit would: its ExecStart as its User), loads the demo data set,
# lets the installed department edition sign in on a virtual display (Xvfb,
# typed by xdotool) and checks through the server's audit trail that it listed
# the demo records. Then purges the packages and removes what they left (the
# data folder and the service user), unless those were there before.
#
#   scripts/package-smoke.sh [BUILD_DIR]      (default build/, after "cpack -G DEB" there)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)

say() { echo "package-smoke: $*"; }
fail() { echo "package-smoke: FAILED: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || fail "run as root (installs packages)"
shopt -s nullglob
server_debs=("$build"/medifolio-server_*.deb)
client_debs=("$build"/medifolio-client_*.deb)
shopt -u nullglob
[ ${#server_debs[@]} -eq 1 ] && [ ${#client_debs[@]} -eq 1 ] \
  || fail "need exactly one medifolio-server_*.deb and one medifolio-client_*.deb in $build (cd $build && cpack -G DEB)"
for p in medifolio-server medifolio-client; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
    fail "$p is already installed here; this test installs and purges it"
  fi
done
for tool in xvfb-run xdotool; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup-debian.sh installs it)"
done

unit=/lib/systemd/system/medifolio-server.service
config=/etc/medifolio/server.ini
had_user=no; getent passwd medifolio >/dev/null && had_user=yes
had_data=no; [ -e /var/lib/medifolio ] && had_data=yes
# The service runs under systemd when systemd runs the machine (as postinst
# sees it); "degraded" (some other unit failed) counts.
use_systemd=no
if [ -d /run/systemd/system ]; then
  case "$(systemctl is-system-running 2>/dev/null || true)" in
    running | degraded | starting) use_systemd=yes ;;
  esac
fi
work=$(mktemp -d /tmp/medifolio-package-smoke.XXXXXX)
server_pid=""
client_pid=""

cleanup() {
  local status=$?
  set +e
  [ -n "$client_pid" ] && kill "$client_pid" 2>/dev/null
  if [ "$use_systemd" = yes ]; then
    systemctl stop medifolio-server.service 2>/dev/null
  elif [ -n "$server_pid" ]; then
    kill -TERM "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  fi
  say "purging the packages"
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -q medifolio-client medifolio-server >"$work/purge.log" 2>&1 \
    || { cat "$work/purge.log"; status=1; }
  # The package keeps the archive and its owner on purge; this test made them.
  [ "$had_data" = no ] && rm -rf /var/lib/medifolio
  [ "$had_user" = no ] && getent passwd medifolio >/dev/null && deluser --system medifolio >/dev/null 2>&1
  if [ "$status" -ne 0 ] && [ -f "$work/server.log" ]; then
    echo "--- server log (last lines)"; tail -n 20 "$work/server.log"
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

say "installing $(basename "${server_debs[0]}") and $(basename "${client_debs[0]}")"
started=$(date +%s)
DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${server_debs[0]}" "${client_debs[0]}" >"$work/install.log" 2>&1 \
  || { cat "$work/install.log"; fail "apt-get install"; }

# What the packages put in place.
version=$(/usr/bin/medifolio-server --version)
for edition in medifolio medifolio-department medifolio-hospital; do
  [ "$(env -u DISPLAY -u QT_QPA_PLATFORM "/usr/bin/$edition" --version)" = "$edition ${version#medifolio-server }" ] \
    || fail "$edition --version"
  [ -f "/usr/share/applications/$edition.desktop" ] || fail "desktop entry of $edition"
  [ -f "/usr/share/icons/hicolor/256x256/apps/$edition.png" ] || fail "icon of $edition"
done
[ -f "$config" ] && [ -f "$unit" ] || fail "config file or service unit missing"
grep -qx "$config" /var/lib/dpkg/info/medifolio-server.conffiles || fail "$config is not a conffile"
[ "$(stat -c %U /var/lib/medifolio)" = medifolio ] || fail "/var/lib/medifolio is not the service user's"
[ -f /var/lib/medifolio/medifolio.db ] || fail "postinst did not initialise /var/lib/medifolio"
say "installed: $version, data folder initialised, systemd: $use_systemd"

# The service as the unit runs it.
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
service_user=$(sed -n 's/^User=//p' "$unit")
read -r -a exec_words <<<"$exec_start"
data=""
for ((i = 0; i < ${#exec_words[@]}; ++i)); do
  [ "${exec_words[$i]}" = --data ] && data=${exec_words[$((i + 1))]}
done
[ -n "$data" ] && [ -n "$service_user" ] || fail "cannot read --data and User= from $unit"

# Session mode (the audit trail shows what the client read), on a free port,
# set in the data folder's own server.ini, which replaces the machine's file
# (the machine's file is left as packaged: other programs on a shared machine
# read it too).
port=8750
if ! python3 -c "import socket; s=socket.socket(); s.bind(('127.0.0.1', $port))" 2>/dev/null; then
  port=$(python3 -c "import socket; s=socket.socket(); s.bind(('127.0.0.1', 0)); print(s.getsockname()[1])")
fi
sed -e 's/^#auth = token$/auth = sessions/' -e "s/^#port = 8750$/port = $port/" "$config" >"$data/server.ini"
chown "root:$service_user" "$data/server.ini"
chmod 0640 "$data/server.ini"
grep -qx 'auth = sessions' "$data/server.ini" && grep -qx "port = $port" "$data/server.ini" \
  || fail "cannot write $data/server.ini"

[ "$use_systemd" = yes ] && systemctl stop medifolio-server.service
(cd "$data" && runuser -u "$service_user" -- /usr/bin/medifolio-server demo --data "$data" >"$work/demo.log" 2>&1) \
  || { cat "$work/demo.log"; fail "demo data"; }
if [ "$use_systemd" = yes ]; then
  systemctl start medifolio-server.service
else
  (cd "$data" && exec runuser -u "$service_user" -- $exec_start) >"$work/server.log" 2>&1 &
  server_pid=$!
fi
for _ in $(seq 100); do
  curl -fsS -o /dev/null "http://127.0.0.1:$port/medfoldir/update/ver.ini" 2>/dev/null && break
  sleep 0.1
done
curl -fsS -o /dev/null "http://127.0.0.1:$port/medfoldir/update/ver.ini" || fail "the installed server does not answer on port $port"
if [ "$use_systemd" = yes ]; then
  [ "$(systemctl show -p User --value medifolio-server.service)" = "$service_user" ] || fail "service user"
else
  ps -o uid= -C medifolio-server | grep -qw "$(id -u "$service_user")" || fail "server not running as $service_user"
fi
say "service answers on 127.0.0.1:$port as $service_user (session mode)"

# The installed department edition signs in as a demo doctor (zhangwei, a
# normal account of department 1) on a virtual display, as a user would type.
cat >"$work/client.sh" <<EOF
set -u
export HOME=$work/home XDG_CACHE_HOME=$work/home/cache XDG_CONFIG_HOME=$work/home/config
export MEDIFOLIO_RECORD_SERVER=http://127.0.0.1:$port/medfoldir/ MEDIFOLIO_FORUM_SERVER=http://127.0.0.1:$port/medfoldir/
mkdir -p "\$HOME"
/usr/bin/medifolio-department >"$work/client.log" 2>&1 &
client=\$!
window=""
for _ in \$(seq 100); do
  window=\$(xdotool search --name '^Medifolio科室版\$' 2>/dev/null | head -n 1)
  [ -n "\$window" ] && break
  sleep 0.1
done
[ -n "\$window" ] || { echo "no sign-in window"; kill \$client; exit 1; }
xdotool windowfocus --sync "\$window"
sleep 0.3
xdotool type --delay 20 zhangwei
xdotool key Tab
xdotool type --delay 20 zhang123
xdotool key Return
# The main window's caption starts with the program name and version.
for _ in \$(seq 150); do
  xdotool search --name '^Medifolio v' >/dev/null 2>&1 && break
  sleep 0.1
done
xdotool search --name '^Medifolio v' >/dev/null 2>&1 || { echo "no main window after sign-in"; kill \$client; exit 1; }
# The list is read right after the window opens.
for _ in \$(seq 100); do
  (cd / && runuser -u $service_user -- /usr/bin/medifolio-server audit --data $data --account 1001) 2>/dev/null | grep -q "	read	info	" && break
  sleep 0.1
done
kill \$client
wait \$client 2>/dev/null
exit 0
EOF
xvfb-run -a -s "-screen 0 1366x768x24" bash "$work/client.sh" || { cat "$work/client.log"; fail "client run"; }

# What the server saw: a session for 1001 and the records it listed.
audit=$(cd / && runuser -u "$service_user" -- /usr/bin/medifolio-server audit --data "$data" --account 1001)
grep -q "	signin	" <<<"$audit" || fail "no sign-in of account 1001 in the audit trail"
listed=$(grep "	read	info	" <<<"$audit" | tail -n 1 | cut -f 6)
[ -n "$listed" ] || fail "the client listed no records (audit trail: $audit)"
count=$(tr ',' '\n' <<<"$listed" | grep -c .)
say "the installed client signed in as 1001 and listed $count demo records (IDs $listed)"
# Installed in /usr/bin, the client keeps its files in the user's folders.
[ -d "$work/home/cache/Medifolio/Medifolio/caches" ] || fail "no image cache in the user's cache folder"
[ ! -e /usr/bin/caches ] || fail "the installed client wrote /usr/bin/caches"

say "passed in $(($(date +%s) - started)) s"
