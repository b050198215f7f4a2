#!/usr/bin/env bash
# Installs the Debian 12 packages Medifolio needs to build, test and run.
# Idempotent: packages already present are left alone, and apt is only asked
# when something is missing.
#   --cluster-demo  also what scripts/cluster-demo.sh needs (Galera, HAProxy,
#                   rsync); neither the build nor the tests need them.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libqt6sql6-mysql libgl-dev
  libcpp-httplib-dev libmicrohttpd-dev libbenchmark-dev rapidjson-dev libsqlite3-dev libsodium-dev
  mariadb-server mariadb-client
  # tst_serverrights reads the SQLite archive beside the server it runs.
  sqlite3
  xvfb xauth fonts-noto-cjk curl python3
  qt6-translations-l10n
  # The Debian packages (dpkg-shlibdeps) and their smoke test (scripts/package-smoke.sh).
  dpkg-dev xdotool
)
if [ "${1:-}" = "--cluster-demo" ]; then
  packages+=(galera-4 haproxy rsync)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

echo "setup: installing ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update
"${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
