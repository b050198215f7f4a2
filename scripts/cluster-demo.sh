#!/bin/bash
# Several record servers on a MariaDB Galera cluster behind HAProxy, on one
# machine, in a temporary folder, and what a node loss does to them.
#
#   scripts/cluster-demo.sh [--build DIR] [--seconds S] [--clients N] [--keep]
#
# Starts a three-node Galera cluster on loopback ports, two medifolio-server
# copies on it sharing one data folder (so one image folder), and HAProxy in
# front: HTTP to the two copies with health checks on /medfoldir/health, and
# TCP to the three database nodes for the copies' connections. Loads the demo
# data, then:
#   1. throughput: the same read/write load for S seconds through HAProxy and
#      against one server copy alone;
#   2. failover: the load runs through HAProxy while one database node and one
#      server copy are killed (SIGKILL, by PID) and started again;
# and reports requests answered, errors, whether every write that was
# acknowledged is present afterwards on every node (count and checksum per
# node), and how long the cluster took to be whole and synced again.
#
# Needs galera-4, mariadb-server, haproxy and rsync (Debian 12:
# apt-get install galera-4 mariadb-server haproxy rsync, or
# scripts/setup-debian.sh --cluster-demo). Runs as root: the database nodes
# run as the mysql user, and root signs in to them by socket authentication.
# Everything it starts is stopped by PID on exit; the folder is removed unless
# --keep is given. Not part of the tests.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build"
seconds=15
clients=6
keep=0
while [[ $# -gt 0 ]]; do
  case "$1" in
  --build) build=$2; shift 2 ;;
  --seconds) seconds=$2; shift 2 ;;
  --clients) clients=$2; shift 2 ;;
  --keep) keep=1; shift ;;
  *) echo "usage: $0 [--build DIR] [--seconds S] [--clients N] [--keep]" >&2; exit 2 ;;
  esac
done
server_bin="$build/server/medifolio-server"
for need in "$server_bin" /usr/sbin/mariadbd /usr/lib/galera/libgalera_smm.so /usr/sbin/haproxy /usr/bin/rsync; do
  if [[ ! -x "$need" && ! -f "$need" ]]; then
    echo "missing $need (build the server; apt-get install galera-4 mariadb-server haproxy rsync)" >&2
    exit 1
  fi
done

work=$(mktemp -d /tmp/medifolio-cluster.XXXXXX)
declare -A pids=()

stop_pid() { # name: SIGTERM, then SIGKILL after 20 s
  local name=$1 pid=${pids[$1]:-}
  [[ -z "$pid" ]] && return 0
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  fi
  unset "pids[$name]"
}
cleanup() {
  local name
  for name in haproxy serverA serverB node3 node2 node1; do stop_pid "$name"; done
  if [[ $keep == 0 ]]; then rm -rf "$work"; else echo "kept $work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}
now() { date +%s.%N; }
elapsed() { python3 -c "print(f'{$2 - $1:.1f}')"; }

# --- the database nodes ------------------------------------------------------
declare -a sqlport gport istport sstport
for i in 1 2 3; do
  sqlport[$i]=$(free_port); gport[$i]=$(free_port); istport[$i]=$(free_port); sstport[$i]=$(free_port)
done
# The nodes run as mysql (the state transfer's rsync daemon would drop to
# nobody under root); the folder must let them in.
chmod 755 "$work"
cluster="gcomm://127.0.0.1:${gport[1]},127.0.0.1:${gport[2]},127.0.0.1:${gport[3]}"
for i in 1 2 3; do
  mkdir -p "$work/node$i"
  cat >"$work/node$i/my.cnf" <<CNF
[mysqld]
user=mysql
datadir=$work/node$i/data
socket=$work/node$i/sock
port=${sqlport[$i]}
bind-address=127.0.0.1
pid-file=$work/node$i/pid
log-error=$work/node$i/error.log
binlog_format=ROW
default_storage_engine=InnoDB
innodb_autoinc_lock_mode=2
innodb_buffer_pool_size=64M
innodb_log_file_size=48M
innodb_flush_log_at_trx_commit=2
wsrep_on=ON
wsrep_provider=/usr/lib/galera/libgalera_smm.so
wsrep_cluster_name=medifolio_demo
wsrep_cluster_address=$cluster
wsrep_node_name=node$i
wsrep_node_address=127.0.0.1:${gport[$i]}
wsrep_provider_options="base_port=${gport[$i]};gmcast.listen_addr=tcp://127.0.0.1:${gport[$i]};ist.recv_addr=127.0.0.1:${istport[$i]};gcache.size=256M"
wsrep_sst_method=rsync
wsrep_sst_receive_address=127.0.0.1:${sstport[$i]}
CNF
  chown -R mysql:mysql "$work/node$i"
  mariadb-install-db --defaults-file="$work/node$i/my.cnf" --user=mysql --auth-root-authentication-method=socket \
    >"$work/node$i/install.log" 2>&1 || { cat "$work/node$i/install.log" >&2; exit 1; }
done

sql() { # node, statement(s) on stdin or as $2
  if [[ $# -ge 2 ]]; then
    mariadb --no-defaults --socket="$work/node$1/sock" -uroot -N -B -e "$2"
  else
    mariadb --no-defaults --socket="$work/node$1/sock" -uroot -N -B
  fi
}
status_of() { sql "$1" "SHOW GLOBAL STATUS LIKE '$2'" 2>/dev/null | cut -f2; }

start_node() { # node [extra option]
  local i=$1
  rm -f "$work/node$i/pid"
  mariadbd --defaults-file="$work/node$i/my.cnf" ${2:-} >/dev/null 2>&1 &
  pids[node$i]=$!
}
wait_synced() { # node, seconds
  local i=$1 limit=$(( $2 * 10 ))
  for _ in $(seq 1 "$limit"); do
    if [[ "$(status_of "$i" wsrep_local_state_comment)" == Synced && "$(status_of "$i" wsrep_ready)" == ON ]]; then
      return 0
    fi
    kill -0 "${pids[node$i]}" 2>/dev/null || { echo "node$i ended; see $work/node$i/error.log" >&2; tail -20 "$work/node$i/error.log" >&2; return 1; }
    sleep 0.1
  done
  echo "node$i not synced after $2 s" >&2
  tail -20 "$work/node$i/error.log" >&2
  return 1
}

# A joining node now and then fails to start its group thread at once
# ("Failed to set thread schedparams"); it is started a second time then.
join_node() { # node [extra option]
  start_node "$@"
  wait_synced "$1" 120 && return 0
  echo "starting node$1 once more" >&2
  start_node "$@"
  wait_synced "$1" 120
}

echo "== starting a three-node Galera cluster in $work"
join_node 1 --wsrep-new-cluster
join_node 2
join_node 3
echo "cluster size $(status_of 1 wsrep_cluster_size), nodes on 127.0.0.1:${sqlport[1]}, ${sqlport[2]}, ${sqlport[3]}"

password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
sql 1 <<SQL
CREATE DATABASE medifolio_demo CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
CREATE USER 'medifolio'@'127.0.0.1' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON medifolio_demo.* TO 'medifolio'@'127.0.0.1';
SQL

# --- HAProxy -----------------------------------------------------------------
dbport=$(free_port); webport=$(free_port); portA=$(free_port); portB=$(free_port)
cat >"$work/haproxy.cfg" <<CFG
global
    maxconn 2000
defaults
    timeout connect 2s
    timeout client 60s
    timeout server 60s
    retries 3
    option redispatch
# The server copies' database connections, spread over the nodes. A node
# that is up but not synced is refused by the copy itself (wsrep_ready).
listen galera
    bind 127.0.0.1:$dbport
    mode tcp
    balance leastconn
    server node1 127.0.0.1:${sqlport[1]} check inter 1s fall 2 rise 2
    server node2 127.0.0.1:${sqlport[2]} check inter 1s fall 2 rise 2
    server node3 127.0.0.1:${sqlport[3]} check inter 1s fall 2 rise 2
# The clients. A copy whose health answer is not 200 gets no requests.
listen medifolio
    bind 127.0.0.1:$webport
    mode http
    balance roundrobin
    option httpchk GET /medfoldir/health
    http-check expect status 200
    server copyA 127.0.0.1:$portA check inter 1s fall 2 rise 2
    server copyB 127.0.0.1:$portB check inter 1s fall 2 rise 2
CFG
haproxy -f "$work/haproxy.cfg" -db >"$work/haproxy.log" 2>&1 &
pids[haproxy]=$!
# The account's password in an owner-only option file, not on a command line.
(umask 077; printf '[client]\nuser=medifolio\npassword=%s\nhost=127.0.0.1\nport=%s\n' "$password" "$dbport" >"$work/client.cnf")
for _ in $(seq 1 100); do
  mariadb --defaults-file="$work/client.cnf" -e 'SELECT 1' medifolio_demo >/dev/null 2>&1 && break
  sleep 0.1
done

# --- two server copies on one data folder ------------------------------------
export MEDIFOLIO_DB_URL="mysql://medifolio@127.0.0.1:$dbport/medifolio_demo"
export MEDIFOLIO_DB_PASSWORD="$password"
mkdir -p "$work/data"
echo "== loading the demo data"
"$server_bin" demo --data "$work/data" >"$work/demo.log" 2>&1 || { cat "$work/demo.log" >&2; exit 1; }
# Session mode with an operator key: the load sends the key where a session
# stands, and every request is audited as in a hospital's deployment.
export DEMO_TOKEN
DEMO_TOKEN=$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')
(umask 077; printf '%s' "$DEMO_TOKEN" >"$work/operator.key")
start_copy() { # A|B port
  "$server_bin" serve --data "$work/data" --listen 127.0.0.1 --port "$2" --per-address-connections 0 \
    --auth sessions --operator-key-file "$work/operator.key" \
    >>"$work/server$1.out" 2>>"$work/server$1.log" &
  pids[server$1]=$!
}
wait_http() { # url, seconds
  for _ in $(seq 1 $(( $2 * 10 ))); do
    [[ "$(curl -s -o /dev/null -w '%{http_code}' "$1" 2>/dev/null)" == 200 ]] && return 0
    sleep 0.1
  done
  echo "no 200 from $1 after $2 s" >&2; return 1
}
start_copy A "$portA"; start_copy B "$portB"
wait_http "http://127.0.0.1:$portA/medfoldir/health" 30
wait_http "http://127.0.0.1:$portB/medfoldir/health" 30
wait_http "http://127.0.0.1:$webport/medfoldir/health" 30
echo "server copies on :$portA and :$portB (PIDs ${pids[serverA]}, ${pids[serverB]}), HAProxy on :$webport (database :$dbport)"

# --- the load ----------------------------------------------------------------
# Processes of one keep-alive connection each; every request is a statement as
# the client sends it: record lists and single records (reads, 70%), record
# inserts (20%) and edits raising changenum (10%). An insert answered
# "new<ID>" is an acknowledged write: its ID goes to the file given.
cat >"$work/load.py" <<'PY'
import http.client, json, os, random, sys, time, multiprocessing as mp
host, port, seconds, procs, acked = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
token = os.environ["DEMO_TOKEN"]
def worker(n, out):
    rnd = random.Random(n * 7919 + int(time.time()))
    conn = None
    counts = {"ok": 0, "errors": 0, "reads": 0, "writes": 0}
    reasons = {}
    per_second = {}
    ids, mine = [], []
    end = time.time() + seconds
    seq = 0
    while time.time() < end:
        r = rnd.random()
        if r < 0.35:
            kind, sql = "read", "SELECT ID,name,date,changenum FROM info WHERE del=0 ORDER BY ID DESC LIMIT 0,30"
        elif r < 0.7:
            kind, sql = "read", "SELECT * FROM info WHERE ID=%d" % (rnd.choice(mine) if mine else 1)
        elif r < 0.9:
            seq += 1
            kind = "insert"
            sql = ("INSERT INTO info SET name='cl-%d-%d',sex=1,age=40,number='1',type=1,secret=0,zhenduan='骨折',"
                   "tag='集群演示 \\'引号\\' 50%%',departmentnum=1,docname='demo',addperson=101,changenum=changenum+1,"
                   "date='2026-12-13'" % (n, seq))
        else:
            kind = "update"
            sql = "UPDATE info SET changenum=changenum+1 WHERE ID=%d" % (rnd.choice(mine) if mine else 1)
        second = int(time.time())
        ok = False
        reason = "no answer"
        try:
            if conn is None:
                conn = http.client.HTTPConnection(host, port, timeout=30)
            conn.request("POST", "/medfoldir/medifolio.php", (token + sql).encode(),
                         {"Content-Type": "text/plain; charset=UTF-8"})
            resp = conn.getresponse()
            body = resp.read().decode("utf-8", "replace")
            reason = "%s HTTP %d %s" % (kind, resp.status, body[:20])
            if resp.status == 200:
                if kind == "read":
                    ok = body.startswith("[") or body == "noresult"
                elif kind == "insert":
                    ok = body.startswith("new")
                    if ok:
                        ids.append(int(body[3:])); mine.append(int(body[3:]))
                else:
                    ok = body == "updateok"
            if resp.getheader("Connection", "").lower() == "close":
                conn.close(); conn = None
        except Exception:
            if conn is not None:
                conn.close()
            conn = None
        counts["ok" if ok else "errors"] += 1
        if not ok:
            reasons[reason] = reasons.get(reason, 0) + 1
        counts["reads" if kind == "read" else "writes"] += 1
        s = per_second.setdefault(second, [0, 0])
        s[0 if ok else 1] += 1
    out.put((counts, per_second, ids, reasons))
if __name__ == "__main__":
    q = mp.Queue()
    ps = [mp.Process(target=worker, args=(i, q)) for i in range(procs)]
    start = time.time()
    for p in ps: p.start()
    results = [q.get() for _ in ps]
    for p in ps: p.join()
    took = time.time() - start
    total = {"ok": 0, "errors": 0, "reads": 0, "writes": 0}
    per_second, ids, reasons = {}, [], {}
    for c, s, i, r in results:
        for k in total: total[k] += c[k]
        for k, v in r.items(): reasons[k] = reasons.get(k, 0) + v
        for sec, (a, b) in s.items():
            t = per_second.setdefault(sec, [0, 0]); t[0] += a; t[1] += b
        ids += i
    with open(acked, "w") as f:
        f.write("".join("%d\n" % i for i in ids))
    secs = sorted(per_second)
    print(json.dumps({"answered": total["ok"], "errors": total["errors"], "reads": total["reads"],
                      "writes": total["writes"], "acked_inserts": len(ids), "seconds": round(took, 1),
                      "error_kinds": reasons,
                      "per_second": [[s - secs[0]] + per_second[s] for s in secs] if secs else []}))
PY
probe=$(curl -s -X POST --data-binary "${DEMO_TOKEN}SELECT ID FROM info WHERE ID=1" -H 'Content-Type: text/plain; charset=UTF-8' \
  "http://127.0.0.1:$webport/medfoldir/medifolio.php")
if [[ "$probe" != \[* && "$probe" != noresult ]]; then
  echo "the query token was not accepted (answer: ${probe:0:80})" >&2; exit 1
fi

summary() { python3 -c '
import json, sys
d = json.load(open(sys.argv[1]))
rate = d["answered"] / d["seconds"] if d["seconds"] else 0
print("  answered %d (%.0f/s), errors %d, writes %d, acknowledged inserts %d"
      % (d["answered"], rate, d["errors"], d["writes"], d["acked_inserts"]))
' "$1"; }

echo "== throughput, $clients connections, $seconds s each (load average $(cut -d" " -f1-3 /proc/loadavg))"
python3 "$work/load.py" 127.0.0.1 "$webport" "$seconds" "$clients" "$work/acked-haproxy" >"$work/haproxy.json"
echo "through HAProxy (two copies, three nodes):"; summary "$work/haproxy.json"
python3 "$work/load.py" 127.0.0.1 "$portB" "$seconds" "$clients" "$work/acked-one" >"$work/one.json"
echo "one server copy alone (same cluster):"; summary "$work/one.json"

# --- failover ----------------------------------------------------------------
fail_seconds=$(( seconds * 3 ))
echo "== failover: $fail_seconds s of load through HAProxy; node2 and copy A killed at 10 s, started again at 20 s"
python3 "$work/load.py" 127.0.0.1 "$webport" "$fail_seconds" "$clients" "$work/acked-failover" >"$work/failover.json" &
loadpid=$!
sleep 10
t_kill=$(now)
echo "killing node2 (PID ${pids[node2]}) and server copy A (PID ${pids[serverA]})"
kill -9 "${pids[node2]}" "${pids[serverA]}"
wait "${pids[node2]}" 2>/dev/null || true
wait "${pids[serverA]}" 2>/dev/null || true
unset "pids[node2]" "pids[serverA]"
sleep 10
t_restart=$(now)
echo "starting node2 and server copy A again"
start_node 2
start_copy A "$portA"
wait_http "http://127.0.0.1:$portA/medfoldir/health" 60
t_copy=$(now)
wait_synced 2 120 || { echo "starting node2 once more" >&2; join_node 2; }
t_synced=$(now)
wait "$loadpid"
echo "node2 synced again $(elapsed "$t_restart" "$t_synced") s after its restart ($(elapsed "$t_kill" "$t_synced") s after the kill); cluster size $(status_of 1 wsrep_cluster_size)"
echo "copy A healthy again $(elapsed "$t_restart" "$t_copy") s after its restart"
summary "$work/failover.json"
python3 - "$work/failover.json" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
bad = [(s, ok, err) for s, ok, err in d["per_second"] if err]
print("  seconds with errors (second: answered/errors):", ", ".join(f"{s}: {ok}/{err}" for s, ok, err in bad) or "none")
print("  errors by kind:", ", ".join(f"{k!r}: {v}" for k, v in sorted(d["error_kinds"].items())) or "none")
PY
grep -h "health:\|not synced" "$work/serverA.log" "$work/serverB.log" 2>/dev/null | sort | uniq -c | sed 's/^/  server log: /' || true

# --- every acknowledged write on every node -----------------------------------
echo "== acknowledged writes on each node"
awk 1 "$work"/acked-haproxy "$work"/acked-one "$work"/acked-failover | grep -v '^$' | sort -un >"$work/acked-all"
acked=$(wc -l <"$work/acked-all")
for i in 1 2 3; do
  found=0
  # In chunks of 2000 IDs per statement.
  while read -r chunk; do
    n=$(sql "$i" "SELECT COUNT(*) FROM medifolio_demo.info WHERE ID IN ($chunk)")
    found=$((found + n))
  done < <(paste -sd, "$work/acked-all" | python3 -c '
import sys
ids = sys.stdin.read().strip().split(",")
for i in range(0, len(ids), 2000): print(",".join(ids[i:i+2000]))')
  sum=$(sql "$i" "SELECT CONCAT(COUNT(*), ' rows, checksum ', SUM(CRC32(CONCAT_WS('|', ID, name, changenum, tag, del)))) FROM medifolio_demo.info")
  echo "node$i: $found of $acked acknowledged inserts present; info: $sum"
done
# The archive check over the shared image folder and the cluster's tables.
if "$server_bin" check --data "$work/data" >"$work/check.log" 2>&1; then
  echo "archive check: $(grep -m1 '^check passed' "$work/check.log" || tail -1 "$work/check.log")"
else
  echo "archive check FAILED:"; sed 's/^/  /' "$work/check.log" | head -20
fi
