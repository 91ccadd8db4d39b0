#!/usr/bin/env bash
# The owner under a hostile device's load, the agent against nginx in the
# same run: the two loads of tests/system/lan_hostility_test.sh from four
# hostile hosts on the test LAN (hostile_loads.sh), first against nginx
# with a limit of 64 connections per address, then against the agent, each
# on the agent's host; meanwhile the owner polls every 250 ms from the
# agent's host (loopback) and from a phone, a new connection each time.
#
# - load A: 1,000 TLS connections, each sending 200 pipelined GETs (and one
#   more every half second) and never reading a reply;
# - load B: 1,000 connections of one byte each, 150 renewed a second;
# in both, a connection refused or closed is made again. The figures: the
# owner's slowest answer and the polls left unanswered (no 200 within
# 3 s), under each load, for the agent with nginx's beside them.
#
#   bash bench/lan_hostility_bench.sh [path to brimol-agent]     (default: build/brimol-agent)
#   LOAD_A_HELD=30 LOAD_B_HELD=30 bash bench/lan_hostility_bench.sh
#   QUICK=1 bash bench/lan_hostility_bench.sh    (each load held 5 s: for trying)
#
# nginx (Debian's nginx-light or nginx) serves the agent's own /api/hello
# reply as a file, set up as the other HTTPS benchmarks' nginx
# (https_reference.sh) with `limit_conn` 64 per address added; its time
# limits are nginx's own defaults. Needs root (network namespaces), nginx,
# curl, openssl and python3. Every process runs inside the LAN's namespaces
# behind the guard; each load and poll ends by itself after two minutes; on
# exit the script stops what it started and deletes the namespaces and its
# files. Exit status 0 when it printed its figures, 1 when a measurement
# failed, 2 when something is missing, 3 when it refused.
readonly NAME=lan_hostility_bench
# shellcheck source=common.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/common.sh"
# shellcheck source=https_reference.sh
source "$ROOT/bench/https_reference.sh"
# shellcheck source=../tests/system/hostile_loads.sh
source "$ROOT/tests/system/hostile_loads.sh"
bench_settings LOAD_A_HELD=20/5 LOAD_B_HELD=15/5
readonly AGENT_IP=192.168.77.10
readonly AGENT_PORT=17701
readonly NGINX_PORT=17711
readonly PER_ADDRESS=64
readonly LOAD_CONNECTIONS=1000 LOAD_A_REQUESTS=200 LOAD_B_RATE=150
readonly OWNER_EVERY=0.25
readonly LIFETIME=900 # the agent's and nginx's, seconds

agent_binary "${1:-}"
need_tools nginx curl openssl sha256sum

scratch_dir brimol-hostility-bench
chmod 755 "$TOP" # nginx's workers read the file from here

bench_lan "blh$$" router agent phone
hostile_hosts_add || die "cannot add the hostile hosts"
lan_check_all || refuse "the namespaces are not what this script made"
lan_exec "$PHONE_NS" ping -c 1 -W 2 -n "$AGENT_IP" >/dev/null || die "the phone cannot reach the agent's host"

# --- the agent, a phone paired, and room for 8,192 open files ---------------------

TOKEN=$(openssl rand -hex 24)
DATA="$TOP/data"
mkdir -m 700 "$DATA"
cat >"$DATA/config.json" <<JSON
{
  "name": "bench",
  "port": $AGENT_PORT,
  "paired": [{"tokenHash": "$(printf %s "$TOKEN" | sha256sum | cut -d' ' -f1)", "device": "bench phone", "created": "2026-01-01T00:00:00Z"}],
  "scanEveryMinutes": 60
}
JSON
lan_start "$AGENT_NS" "$TOP/agent.out" "$TOP/agent.err" \
  timeout -s TERM -k 5 "$LIFETIME" bash -c 'ulimit -n 8192 && exec "$@"' agent \
  env PATH="$STAND_INS:$PATH" BRIMOL_DATA="$DATA" BRIMOL_INTERNET_TARGETS=127.0.0.1:9 \
  BRIMOL_SPEEDTEST_URL=http://127.0.0.1:9 BRIMOL_TELEGRAM_API=http://127.0.0.1:9 "$BIN" run
find_started_agent "$LAN_LAST_PID" "$TOP/agent.err"

# owner_answered PORT PATH: the phone's GET of PATH with its token is a 200.
owner_answered() {
  [[ $(lan_exec "$PHONE_NS" curl -sk --noproxy '*' -m 2 -o /dev/null -w '%{http_code}' \
    -H "Authorization: Bearer $TOKEN" "https://$AGENT_IP:$1$2") == 200 ]]
}
# await_owner PORT PATH: until owner_answered, 30 s at most.
await_owner() {
  local i
  for ((i = 0; i < 150; i++)); do
    owner_answered "$1" "$2" && return 0
    sleep 0.2
  done
  return 1
}
await_owner "$AGENT_PORT" /api/status || die "the agent does not answer the phone: $(tail -n 5 "$TOP/agent.err")"

# --- nginx on the agent's host ------------------------------------------------------

mkdir -p "$TOP/www"
lan_exec "$PHONE_NS" curl -sfk --noproxy '*' -m 5 -o "$TOP/www/hello.json" "https://$AGENT_IP:$AGENT_PORT/api/hello" ||
  die "the phone cannot read the agent's /api/hello"
failed=$(nginx_setup "$TOP/nginx" "$NGINX_PORT" "$TOP/www" "limit_conn peer $PER_ADDRESS;") || die "$failed"
sed -i "s|^http {|http {\n  limit_conn_zone \$binary_remote_addr zone=peer:1m;|" "$TOP/nginx/nginx.conf"
lan_start "$AGENT_NS" "$TOP/nginx/logs/stdout" "$TOP/nginx/logs/stderr" \
  timeout -s TERM -k 5 "$LIFETIME" nginx -p "$TOP/nginx/" -e "$TOP/nginx/logs/error.log" -c "$TOP/nginx/nginx.conf"
await_owner "$NGINX_PORT" /hello.json || die "nginx does not answer the phone: $(cat "$TOP/nginx/logs/error.log")"

# --- the loads --------------------------------------------------------------------------

# under_load SERVER PORT OWNER_PATH HOSTILE_PATH LOAD HELD MODE ARG...: the
# owner's polls of OWNER_PATH on PORT from the agent's host and the phone
# while the hostile hosts run MODE against PORT, held HELD seconds once
# their connections are made; "$TOP/owner.SERVER.LOAD" gets "<slowest ms>
# <unanswered> <polls>" over both places.
under_load() {
  local server=$1 port=$2 path=$3 load=$4 held=$5 mode=$6
  shift 6
  echo "$NAME: load $load against $server" >&2
  owner_poll_start "$AGENT_NS" "$TOP/polls.$server.$load.lo" "$OWNER_EVERY" "https://127.0.0.1:$port$path" "$TOKEN"
  owner_poll_start "$PHONE_NS" "$TOP/polls.$server.$load.phone" "$OWNER_EVERY" "https://$AGENT_IP:$port$path" "$TOKEN"
  hostile_load_start "$TOP" "$AGENT_IP" "$port" "$mode" "$@" >&2
  sleep "$held"
  owner_poll_stop
  hostile_load_stop >&2
  ((LOAD_MADE >= LOAD_CONNECTIONS)) || die "load $load against $server: the hostile hosts made $LOAD_MADE connections"
  "$PY" - "$TOP/polls.$server.$load.lo" "$TOP/polls.$server.$load.phone" >"$TOP/owner.$server.$load" <<'PY' ||
import json, sys
rows = [json.loads(l) for path in sys.argv[1:] for l in open(path) if l.startswith("{")]
if len(rows) != 2 or not all(r["polls"] for r in rows):
    sys.exit(1)
worst = [r["worst_ms"] for r in rows if r["worst_ms"] is not None]
print(max(worst) if worst else "none", sum(r["polls"] - r["answered"] for r in rows), sum(r["polls"] for r in rows))
PY
    die "load $load against $server: the owner's polls gave no result"
  echo "       owner: slowest answer, unanswered, polls: $(cat "$TOP/owner.$server.$load")" >&2
  await_owner "$port" "$path" || die "$server does not answer the phone 30 s after load $load"
}

PER_HOST=$((LOAD_CONNECTIONS / ${#HOSTILE_HOSTS[@]}))
for server in nginx agent; do
  if [[ $server == agent ]]; then port=$AGENT_PORT owner_path=/api/status hostile_path=/api/hello; else
    port=$NGINX_PORT owner_path=/hello.json hostile_path=/hello.json
  fi
  under_load "$server" "$port" "$owner_path" A "$LOAD_A_HELD" pipeline "$PER_HOST" "$LOAD_A_REQUESTS" "$hostile_path"
  under_load "$server" "$port" "$owner_path" B "$LOAD_B_HELD" trickle "$PER_HOST" $((LOAD_B_RATE / ${#HOSTILE_HOSTS[@]}))
done

# --- the figures ---------------------------------------------------------------------------

for load in A B; do
  read -r a_worst a_missed a_polls <"$TOP/owner.agent.$load"
  read -r n_worst n_missed n_polls <"$TOP/owner.nginx.$load"
  ratio=$(awk -v a="$a_worst" -v n="$n_worst" 'BEGIN { if (a + 0 == a && n + 0 == n && n > 0) printf "%.2f", a / n; else print "-" }')
  figure "load $load: the owner's slowest answer" "$a_worst ms" "nginx, limit_conn $PER_ADDRESS" "$n_worst ms" "$ratio" "≤ 1000 ms"
  figure "load $load: the owner's polls unanswered" "$a_missed of $a_polls" "nginx, limit_conn $PER_ADDRESS" \
    "$n_missed of $n_polls" - 0
done
