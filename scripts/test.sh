#!/usr/bin/env bash
# The whole test run: packages, build, a private MariaDB for the back-end
# tests, then every CTest test (labels unit, client, gui, server, mariadb),
# then the client and gui tests a second time against session-mode servers.
# Tests run MEDIFOLIO_TEST_JOBS at a time (default 3: they mostly wait on
# their servers); the few that must run alone say so (RUN_SERIAL).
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
jobs=${MEDIFOLIO_TEST_JOBS:-3}
status=0
started=$(date +%s)
ctest --output-on-failure --timeout 600 -j"$jobs" "$@" || status=$?
echo "== all tests: $(($(date +%s) - started)) s"
# The client and GUI tests once more, each against a server in session mode
# (the test launchers add "--auth sessions" and use an operator key for
# their fixtures).
echo "== client and gui tests against servers in session mode"
started=$(date +%s)
MEDIFOLIO_TEST_AUTH=sessions ctest --output-on-failure --timeout 600 -j"$jobs" -L 'client|gui' "$@" || status=$?
echo "== client and gui tests in session mode: $(($(date +%s) - started)) s"
exit "$status"
