#!/bin/bash
# A private MariaDB server for the tests, in a throw-away folder.
#
#   scripts/mariadb-test-server.sh start DIR   start it; prints the lines to export
#   scripts/mariadb-test-server.sh stop DIR    stop it (by the PID it wrote)
#
# "start" creates DIR/data, starts mariadbd on a free loopback port with its
# socket in DIR, creates the database medifolio_test and the user medifolio
# with a random password (allowed to create further medifolio_test*
# databases, one per test server), and prints:
#   MEDIFOLIO_TEST_MARIADB_URL=mysql://medifolio@127.0.0.1:PORT/medifolio_test
#   MEDIFOLIO_TEST_MARIADB_PASSWORD=...
# e.g.  eval "$(scripts/mariadb-test-server.sh start /tmp/mdb)"; export MEDIFOLIO_TEST_MARIADB_URL MEDIFOLIO_TEST_MARIADB_PASSWORD
# Runs as root (the server runs as root too, with socket authentication).
set -euo pipefail

cmd=${1:-}
dir=${2:-}
if [[ -z "$cmd" || -z "$dir" ]]; then
  echo "usage: $0 start|stop DIR" >&2
  exit 2
fi

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

case "$cmd" in
start)
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  if [[ -f "$dir/pid" ]] && kill -0 "$(cat "$dir/pid")" 2>/dev/null; then
    echo "a server is already running for $dir" >&2
    exit 1
  fi
  if [[ ! -d "$dir/data/mysql" ]]; then
    mariadb-install-db --no-defaults --user=root --datadir="$dir/data" \
      --auth-root-authentication-method=socket >"$dir/install.log" 2>&1 || {
      cat "$dir/install.log" >&2
      exit 1
    }
  fi
  port=$(free_port)
  mariadbd --no-defaults --user=root --datadir="$dir/data" --socket="$dir/sock" \
    --port="$port" --bind-address=127.0.0.1 --pid-file="$dir/pid" --skip-log-bin \
    --log-error="$dir/error.log" >/dev/null 2>&1 &
  for _ in $(seq 1 300); do
    if mariadb --no-defaults --socket="$dir/sock" -uroot -e 'SELECT 1' >/dev/null 2>&1; then
      break
    fi
    sleep 0.1
  done
  if ! mariadb --no-defaults --socket="$dir/sock" -uroot -e 'SELECT 1' >/dev/null 2>&1; then
    echo "mariadbd did not start; see $dir/error.log" >&2
    tail -20 "$dir/error.log" >&2 || true
    exit 1
  fi
  password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
  mariadb --no-defaults --socket="$dir/sock" -uroot <<SQL
CREATE DATABASE IF NOT EXISTS medifolio_test CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
CREATE USER IF NOT EXISTS 'medifolio'@'127.0.0.1' IDENTIFIED BY '$password';
CREATE USER IF NOT EXISTS 'medifolio'@'localhost' IDENTIFIED BY '$password';
ALTER USER 'medifolio'@'127.0.0.1' IDENTIFIED BY '$password';
ALTER USER 'medifolio'@'localhost' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON \`medifolio\_test%\`.* TO 'medifolio'@'127.0.0.1';
GRANT ALL PRIVILEGES ON \`medifolio\_test%\`.* TO 'medifolio'@'localhost';
FLUSH PRIVILEGES;
SQL
  echo "$port" >"$dir/port"
  echo "MEDIFOLIO_TEST_MARIADB_URL=mysql://medifolio@127.0.0.1:$port/medifolio_test"
  echo "MEDIFOLIO_TEST_MARIADB_PASSWORD=$password"
  ;;
stop)
  if [[ -f "$dir/pid" ]]; then
    pid=$(cat "$dir/pid")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    rm -f "$dir/pid"
  fi
  ;;
*)
  echo "usage: $0 start|stop DIR" >&2
  exit 2
  ;;
esac
