#!/usr/bin/env bash
# Puts this machine in the state of a site that runs Medifolio, so that the
# test suite can show it ignores the machine: the two Debian packages of a
# build folder installed, and the machine's /etc/medifolio/server.ini set as an
# administrator would set it (session mode, the archive on a MariaDB, another
# port). That MariaDB does not exist: a test whose server read this file would
# fail at once. "purge" removes the packages again, and the data folder and
# service user they made, unless those were there before "install". As root,
# on Debian 12.
#
#   scripts/site-package.sh install [BUILD_DIR]   (default build/, after "cpack -G DEB" there)
#   scripts/site-package.sh purge [BUILD_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
action=${1:-}
build=$(cd "${2:-$top/build}" && pwd)
state=$build/site-package.state
config=/etc/medifolio/server.ini

say() { echo "site-package: $*"; }
fail() { echo "site-package: FAILED: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || fail "run as root (installs packages)"

case "$action" in
install)
  shopt -s nullglob
  debs=("$build"/medifolio-server_*.deb "$build"/medifolio-client_*.deb)
  shopt -u nullglob
  [ ${#debs[@]} -eq 2 ] || fail "need one medifolio-server_*.deb and one medifolio-client_*.deb in $build"
  for p in medifolio-server medifolio-client; do
    if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
      fail "$p is already installed here; this step installs and purges it"
    fi
  done
  had_user=no; getent passwd medifolio >/dev/null && had_user=yes
  had_data=no; [ -e /var/lib/medifolio ] && had_data=yes
  printf 'had_user=%s\nhad_data=%s\n' "$had_user" "$had_data" >"$state"
  log=$(mktemp)
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${debs[@]}" >"$log" 2>&1 \
    || { cat "$log"; rm -f "$log"; fail "apt-get install"; }
  rm -f "$log"
  [ -f "$config" ] || fail "$config was not installed"
  sed -i -e 's/^#auth = token$/auth = sessions/' -e 's/^#port = 8750$/port = 8751/' \
    -e 's|^#db_url = .*$|db_url = mysql://medifolio@127.0.0.1:9/medifolio|' "$config"
  grep -qx 'auth = sessions' "$config" && grep -qx 'port = 8751' "$config" && grep -q '^db_url = mysql://' "$config" \
    || fail "cannot configure $config"
  say "installed $(basename "${debs[0]}") and $(basename "${debs[1]}"); $config: session mode, MariaDB, port 8751"
  ;;
purge)
  had_user=yes had_data=yes
  # shellcheck disable=SC1090
  [ -f "$state" ] && . "$state"
  log=$(mktemp)
  status=0
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -q medifolio-client medifolio-server >"$log" 2>&1 \
    || { cat "$log"; status=1; }
  rm -f "$log" "$state"
  [ "$had_data" = no ] && rm -rf /var/lib/medifolio
  if [ "$had_user" = no ] && getent passwd medifolio >/dev/null; then
    deluser --system medifolio >/dev/null 2>&1 || status=1
  fi
  [ "$status" -eq 0 ] || fail "apt-get purge"
  say "purged"
  ;;
*)
  fail "usage: $0 install|purge [BUILD_DIR]"
  ;;
esac
