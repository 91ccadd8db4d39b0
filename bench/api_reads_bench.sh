#!/usr/bin/env bash
# The phone's two busiest reads against nginx on the test LAN, in the same
# run: wrk -t2 -c64 from the phone's namespace over HTTPS with a paired
# token on GET /api/devices (1000 stored devices) and GET /api/status, with
# the agent's monitor loop running (internet checks, a watched camera,
# scans); nginx serves the very reply bytes as static files from the
# agent's host. Then the time of a requested scan with and without wrk
# loading /api/devices. See README.md beside this file.
#
#   bash bench/api_reads_bench.sh [path to brimol-agent]     (default: build/brimol-agent)
#   ROUNDS=7 DURATION=30 bash bench/api_reads_bench.sh build/brimol-agent
#   QUICK=1 bash bench/api_reads_bench.sh build/brimol-agent  (3 rounds of 3 s: for trying)
#
# Needs root (network namespaces), nginx, wrk and dnsmasq, curl, openssl
# and python3. Every process runs inside the LAN's namespaces
# (tests/system/lan_namespaces.sh), behind the guard that refuses unless the
# namespace is one made here and holds only the links made here. Helpers end
# by themselves after a bound; on exit the script stops what it started and
# deletes the namespaces and its files. Exit status 0 when it printed its
# figures, 1 when a measurement failed, 2 when something is missing, 3 when
# it refused.
readonly NAME=api_reads_bench
# shellcheck source=common.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/common.sh"
# shellcheck source=https_reference.sh
source "$ROOT/bench/https_reference.sh"
bench_settings ROUNDS=5/3 DURATION=20/3
readonly THREADS=2 CONNECTIONS=64 # wrk -t2 -c64
readonly STORED_DEVICES=1000
readonly AGENT_IP=192.168.77.10
readonly AGENT_PORT=17651
readonly NGINX_PORT=17661
# Every server and helper ends by itself after this many seconds.
readonly LIFETIME=$((ROUNDS * (4 * DURATION + 120) + 600))

agent_binary "${1:-}"
need_tools nginx wrk dnsmasq curl openssl sha256sum

scratch_dir brimol-reads-bench
chmod 755 "$TOP" # nginx's workers read the replies from here

# --- the LAN: a router, the agent's host, a phone, a camera and a printer -----

bench_lan "brb$$" router agent camera printer phone

lan_dnsmasq "$LIFETIME" router=1 agent=10 camera=20 printer=30 phone=50
lan_listen router "$LIFETIME" 443 80 || die "router listeners"
lan_listen camera "$LIFETIME" 554 80 || die "camera listeners"
lan_listen printer "$LIFETIME" 9100 631 || die "printer listeners"
lan_exec "$PHONE_NS" ping -c 1 -W 2 -n "$AGENT_IP" >/dev/null || die "the phone cannot reach the agent's host"

# --- the agent: a paired phone, a watched camera, 1000 stored devices ---------

TOKEN=$(openssl rand -hex 24)
DATA="$TOP/data"
mkdir -m 700 "$DATA"
cat >"$DATA/config.json" <<JSON
{
  "name": "bench",
  "port": $AGENT_PORT,
  "paired": [{"tokenHash": "$(printf %s "$TOKEN" | sha256sum | cut -d' ' -f1)", "device": "bench phone", "created": "2026-01-01T00:00:00Z"}],
  "watch": [{"id": "cam", "name": "Camera", "ip": "192.168.77.20", "port": 554, "kind": "camera"}],
  "scanEveryMinutes": 60
}
JSON
# Devices from the networks a laptop's agent has seen: addresses spread
# over 10.20.0.0/16, half with vendor and host name, ports and latency.
"$PY" - "$DATA/state.json" "$STORED_DEVICES" <<'PY' || die "cannot write state.json"
import json, sys
path, count = sys.argv[1], int(sys.argv[2])
devices = {}
for i in range(count):
    mac = "02:00:00:00:%02X:%02X" % (i // 256, i % 256)
    d = {"ip": "10.20.%d.%d" % (i // 250, i % 250 + 1), "mac": mac, "type": ("computer", "phone", "camera", "unknown")[i % 4],
         "online": i % 3 != 0, "firstSeen": "2026-01-02T03:04:05.123456789Z", "lastSeen": "2026-12-01T10:05:00.75Z"}
    if i % 2:
        d.update({"vendor": "Vendor & Co <%d>" % i, "hostname": "host-%d.lan" % i, "openPorts": [22, 80, 443][: i % 4],
                  "latencyMs": 0.25 + i / 7})
    devices[mac] = d
with open(path, "w", encoding="utf-8") as f:
    json.dump({"devices": devices}, f)
PY

lan_start "$AGENT_NS" "$TOP/agent.out" "$TOP/agent.err" \
  timeout -s TERM -k 5 "$LIFETIME" env PATH="$STAND_INS:$PATH" BRIMOL_DATA="$DATA" \
  BRIMOL_INTERNET_TARGETS=192.168.77.1:443 \
  BRIMOL_SPEEDTEST_URL=http://127.0.0.1:9 BRIMOL_TELEGRAM_API=http://127.0.0.1:9 \
  "$BIN" run
find_started_agent "$LAN_LAST_PID" "$TOP/agent.err"
wait_scans 1 120 "$TOP/agent.err" || die "the agent's first scan did not end: $(tail -n 5 "$TOP/agent.err")"

# phone_get PATH OUT: the phone's GET with its token; the body to OUT.
phone_get() {
  lan_exec "$PHONE_NS" curl -sfk --noproxy '*' -m 10 -H "Authorization: Bearer $TOKEN" -o "$2" "https://$AGENT_IP:$1"
}
mkdir -p "$TOP/www/api"
for route in devices status; do
  phone_get "$AGENT_PORT/api/$route" "$TOP/www/api/$route" || die "the phone cannot read /api/$route"
done
got=$("$PY" -c 'import json, sys; print(len(json.load(open(sys.argv[1]))))' "$TOP/www/api/devices") ||
  die "/api/devices is no JSON list"
((got >= STORED_DEVICES)) || die "/api/devices lists $got devices, not at least $STORED_DEVICES"
lan_exec "$PHONE_NS" curl -sk --noproxy '*' -m 10 -o /dev/null -w '%{http_code}' "https://$AGENT_IP:$AGENT_PORT/api/devices" |
  grep -qx 401 || die "the agent answers the phone without a token"

# --- nginx on the agent's host, serving the same bytes --------------------------

start_nginx() {
  local d="$TOP/nginx" i failed
  failed=$(nginx_setup "$d" "$AGENT_IP:$NGINX_PORT" "$TOP/www" 'location /api/ { default_type application/json; }') ||
    die "$failed"
  lan_start "$AGENT_NS" "$d/logs/stdout" "$d/logs/stderr" \
    timeout -s TERM -k 5 "$LIFETIME" nginx -p "$d/" -e "$d/logs/error.log" -c "$d/nginx.conf"
  local wrapper=$LAN_LAST_PID
  for ((i = 0; i < 100; i++)); do
    NGINX_MASTER=$(pgrep -P "$wrapper" -x nginx | head -n 1)
    [[ -n $NGINX_MASTER ]] && mapfile -t NGINX_WORKERS < <(pgrep -P "$NGINX_MASTER")
    [[ -n $NGINX_MASTER ]] && ((${#NGINX_WORKERS[@]} == 2)) && break
    sleep 0.1
  done
  ((${#NGINX_WORKERS[@]} == 2)) || die "nginx did not start with 2 workers: $(cat "$d/logs/error.log")"
  for route in devices status; do
    phone_get "$NGINX_PORT/api/$route" "$TOP/nginx.$route" || die "the phone cannot read nginx's /api/$route"
    cmp -s "$TOP/nginx.$route" "$TOP/www/api/$route" || die "nginx does not serve the agent's /api/$route bytes"
  done
}
NGINX_WORKERS=()
start_nginx

# --- the figures ------------------------------------------------------------------

# wrk_run PORT ROUTE SECONDS OUT: wrk from the phone with the token.
wrk_run() {
  lan_exec "$PHONE_NS" wrk -t"$THREADS" -c"$CONNECTIONS" -d"$3s" --latency \
    -H "Authorization: Bearer $TOKEN" "https://$AGENT_IP:$1/api/$2" >"$4" 2>&1
}

# read_round NAME ROUTE ROUND: one wrk run against NAME's ROUTE.
read_round() {
  local name=$1 route=$2 r=$3 port pids c0 c1 out="$TOP/wrk.$1.$2.$3"
  if [[ $name == agent ]]; then port=$AGENT_PORT pids=("$AGENT"); else port=$NGINX_PORT pids=("$NGINX_MASTER" "${NGINX_WORKERS[@]}"); fi
  c0=$(cpu_ticks "${pids[@]}") || die "$name ended"
  wrk_run "$port" "$route" "$DURATION" "$out" || die "wrk against $name failed: $(cat "$out")"
  c1=$(cpu_ticks "${pids[@]}") || die "$name ended"
  wrk_figures $((c1 - c0)) "$HZ" <"$out" >"$TOP/read.$name.$route.$r" || die "cannot read wrk's figures: $(cat "$out")"
}

# scan_round LOAD ROUND: the wall time of one requested scan, from the
# request to its log line; with LOAD=load, while wrk reads /api/devices.
scan_round() {
  local load=$1 r=$2 before t0 t1 wrk_pid=""
  if [[ $load == load ]]; then
    wrk_run "$AGENT_PORT" devices 300 "$TOP/wrk.scan.$r" &
    wrk_pid=$!
    sleep 2
  fi
  before=$(scans_done "$TOP/agent.err")
  t0=$(date +%s%N)
  lan_exec "$AGENT_NS" curl -sfk --noproxy '*' -m 10 -X POST -o /dev/null "https://127.0.0.1:$AGENT_PORT/api/scan" ||
    die "POST /api/scan failed"
  wait_scans $((before + 1)) 120 "$TOP/agent.err" || die "the requested scan did not end: $(tail -n 5 "$TOP/agent.err")"
  t1=$(date +%s%N)
  if [[ -n $wrk_pid ]]; then
    # The background job is a subshell whose one child is wrk.
    pkill -INT -P "$wrk_pid" 2>/dev/null
    wait "$wrk_pid" 2>/dev/null
  fi
  awk -v ns=$((t1 - t0)) 'BEGIN { printf "seconds=%.3f\n", ns / 1e9 }' >"$TOP/scan.$load.$r"
}

echo "api_reads_bench: warm-up (unmeasured)" >&2
warm=$((DURATION / 5 < 2 ? 2 : DURATION / 5))
for port in "$AGENT_PORT" "$NGINX_PORT"; do
  for route in devices status; do
    wrk_run "$port" "$route" "$warm" "$TOP/warm" || die "wrk warm-up on port $port failed: $(cat "$TOP/warm")"
  done
done

echo "api_reads_bench: $ROUNDS rounds of wrk -t$THREADS -c$CONNECTIONS -d${DURATION}s per route, agent and nginx in turn" >&2
for ((r = 1; r <= ROUNDS; r++)); do
  for route in devices status; do
    if ((r % 2)); then
      read_round agent "$route" "$r"; read_round nginx "$route" "$r"
    else
      read_round nginx "$route" "$r"; read_round agent "$route" "$r"
    fi
    echo "  round $r /api/$route: agent $(cut -d' ' -f1 "$TOP/read.agent.$route.$r"), nginx $(cut -d' ' -f1 "$TOP/read.nginx.$route.$r")" >&2
  done
done

echo "api_reads_bench: $ROUNDS requested scans alone and $ROUNDS under wrk on /api/devices, in turn" >&2
for ((r = 1; r <= ROUNDS; r++)); do
  if ((r % 2)); then
    scan_round idle "$r"; scan_round load "$r"
  else
    scan_round load "$r"; scan_round idle "$r"
  fi
  echo "  round $r: scan alone $(cat "$TOP/scan.idle.$r"), under load $(cat "$TOP/scan.load.$r")" >&2
done
kill -0 "$AGENT" 2>/dev/null || die "the agent ended during the rounds: $(tail -n 5 "$TOP/agent.err")"

"$PY" - "$TOP" "$ROUNDS" "$DURATION" "$STORED_DEVICES" \
  "$(stat -c %s "$TOP/www/api/devices")" "$(stat -c %s "$TOP/www/api/status")" <<'PY'
import statistics, sys

top, rounds, duration, stored = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
size = {"devices": int(sys.argv[5]), "status": int(sys.argv[6])}

def load(path):
    with open(path) as f:
        return {k: float(v) for k, v in (kv.split("=", 1) for kv in f.read().split())}

def series(name, route, field):
    return [load(f"{top}/read.{name}.{route}.{r}")[field] for r in range(1, rounds + 1)]

def med(v):
    return statistics.median(v), min(v), max(v)

rows = []
figures = []  # bench/figure.sh's lines, for bench/run's table
for route, target in (("devices", 0.5), ("status", 0.7)):
    print(f"GET /api/{route} over HTTPS from the phone with its token ({size[route]}-byte body"
          + (f", {stored} stored devices" if route == "devices" else "") + f"): wrk -t2 -c64 -d{duration}s,"
          f" {rounds} rounds in turn; medians (min, max)")
    for name in ("agent", "nginx"):
        rps, p99, cpu = (med(series(name, route, f)) for f in ("rps", "p99_us", "cpu_us"))
        errors = sum(series(name, route, "errors")) + sum(series(name, route, "non2xx"))
        label = "agent" if name == "agent" else "reference: nginx"
        print(f"  {label:<17} {rps[0]:9.0f} req/s ({rps[1]:.0f}, {rps[2]:.0f})"
              f"   p99 {p99[0] / 1000:6.2f} ms ({p99[1] / 1000:.2f}, {p99[2] / 1000:.2f})"
              f"   cpu {cpu[0]:7.2f} µs/request   errors and non-2xx {int(errors)}")
    ratios = [a / b for a, b in zip(series("agent", route, "rps"), series("nginx", route, "rps"))]
    print("  agent / nginx, round by round: " + " ".join(f"{x:.2f}" for x in ratios)
          + f"  (median {statistics.median(ratios):.2f})\n")
    a, n = med(series("agent", route, "rps"))[0], med(series("nginx", route, "rps"))[0]
    bad = sum(series("agent", route, "errors")) + sum(series("agent", route, "non2xx"))
    rows.append((f"requests/s, GET /api/{route}", f"{a:.0f}", f"{n:.0f}", f"{a / n:.2f}",
                 f"ratio >= {target:.2f}, no errors", "met" if a / n >= target and bad == 0 else "NOT met"))
    figures.append((f"requests/s, GET /api/{route}", f"{a:.0f} req/s", "nginx", f"{n:.0f} req/s", f"{a / n:.2f}",
                    f"≥ {target:.2f}"))
    nginx_bad = sum(series("nginx", route, "errors")) + sum(series("nginx", route, "non2xx"))
    figures.append((f"wrk errors and non-2xx, GET /api/{route}", f"{bad:.0f}", "nginx", f"{nginx_bad:.0f}", "-", "0"))

alone = [load(f"{top}/scan.idle.{r}")["seconds"] for r in range(1, rounds + 1)]
loaded = [load(f"{top}/scan.load.{r}")["seconds"] for r in range(1, rounds + 1)]
print(f"A requested scan of 192.168.77.0/24, from POST /api/scan to its log line; {rounds} rounds in turn")
print(f"  alone                      {med(alone)[0]:6.2f} s ({med(alone)[1]:.2f}, {med(alone)[2]:.2f})")
print(f"  under wrk on /api/devices  {med(loaded)[0]:6.2f} s ({med(loaded)[1]:.2f}, {med(loaded)[2]:.2f})")
a, n = med(loaded)[0], med(alone)[0]
rows.append(("scan time, under load / alone", f"{a:.2f} s", f"{n:.2f} s", f"{a / n:.2f}", "ratio <= 1.10",
             "met" if a / n <= 1.10 else "NOT met"))
figures.append(("scan time under wrk on /api/devices", f"{a:.2f} s", "the same scan alone", f"{n:.2f} s",
                f"{a / n:.2f}", "≤ 1.10"))

head = ("figure", "agent", "reference", "ratio", "target", "")
widths = [max(len(str(r[i])) for r in rows + [head]) for i in range(6)]
print(f"\nsummary: medians of {rounds} rounds (the scan's reference is the same scan with no load)")
for r in [head] + rows:
    print("  " + "  ".join(str(c).ljust(w) if i in (0, 4, 5) else str(c).rjust(w) for i, (c, w) in enumerate(zip(r, widths))).rstrip())
for f in figures:
    print("\t".join(("figure",) + f))
PY
