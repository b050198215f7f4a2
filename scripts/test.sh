#!/usr/bin/env bash
# The whole test run: packages, build, a private MariaDB for the back-end
# tests, then every CTest test (labels unit, client, gui, server, mariadb).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${MEDIFOLIO_BUILD_DIR:-$top/build}

"$top/scripts/setup-debian.sh"
"$top/scripts/build.sh"

mariadb_dir=$(mktemp -d /tmp/medifolio-mariadb.XXXXXX)
cleanup() {
  if [ -x "$top/scripts/mariadb-test-server.sh" ]; then
    "$top/scripts/mariadb-test-server.sh" stop "$mariadb_dir" || true
  fi
  rm -rf "$mariadb_dir"
}
trap cleanup EXIT

if [ -x "$top/scripts/mariadb-test-server.sh" ]; then
  # Prints KEY=VALUE lines for the MariaDB tests.
  while IFS= read -r line; do
    case "$line" in *=*) export "${line?}" ;; esac
  done < <("$top/scripts/mariadb-test-server.sh" start "$mariadb_dir")
fi

cd "$build"
ctest --output-on-failure --timeout 600 "$@"
