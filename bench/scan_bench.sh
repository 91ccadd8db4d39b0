#!/usr/bin/env bash
# The device scan on the test LAN: one full scan of the /24 by the agent's own
# code, against a plain sweep with the same time-outs and parallelism and
# against nmap (a ping sweep, then a connect probe of the same 19 ports on the
# hosts it found), taking turns in the same run; the same scan without asking
# devices their names, and how many hosts each way names (reverse DNS knows
# only the router, the agent and the camera; the printer and the phone
# answer mDNS, the pc NetBIOS, the media box UPnP, with real responders);
# then the idle cost of the running agent between scans. See README.md
# beside this file.
#
#   bench/scan_bench.sh [BUILD_DIR]        (default: build)
#   ROUNDS=5 IDLE_SECONDS=120 bench/scan_bench.sh build
#
# Needs root (network namespaces) and nmap (apt-get install nmap). Every
# probe runs inside the LAN's namespaces (tests/system/lan_namespaces.sh),
# behind the guard that refuses unless the namespace is the one made here.
readonly NAME=scan_bench
# shellcheck source=common.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/common.sh"

BUILD=$(realpath "${1:-$ROOT/build}")
AGENT_BIN="$BUILD/brimol-agent"
BENCH="$BUILD/bench/scan_bench"
ROUNDS=${ROUNDS:-5}
IDLE_SECONDS=${IDLE_SECONDS:-120}
readonly PORTS=22,23,80,139,443,445,515,554,631,3389,5000,8000,8008,8080,8899,9100,34567,37777,62078
readonly LIFETIME=$((ROUNDS * 60 + IDLE_SECONDS + 300)) # helpers end by themselves
NAME_LIFETIME=$LIFETIME
# shellcheck source=../tests/system/name_responders.sh
source "$ROOT/tests/system/name_responders.sh"

for f in "$AGENT_BIN" "$BENCH"; do
  [[ -x $f ]] || { echo "$NAME: $f is missing; build first (ninja -C $BUILD)" >&2; exit 2; }
done
need_tools nmap /usr/sbin/nmbd /usr/sbin/minidlnad

scratch_dir brimol-scan-bench

# --- the LAN: the system test's hosts, and a phone ------------------------------

bench_lan "bsb$$" router agent camera printer pc phone media

lan_dnsmasq "$LIFETIME" router=1 agent=10 camera=20
DNSMASQ_WRAPPER=$LAN_LAST_PID
name_start_zeroconf printer Office-Printer _ipp._tcp "model=LaserJet 400" || die "zeroconf on the printer"
name_start_zeroconf phone Johns-iPhone _companion-link._tcp "model=iPhone14,2" || die "zeroconf on the phone"
name_start_nmbd pc STUDY-PC || die "nmbd on the pc"
name_start_minidlna media "Living Room" || die "minidlna on the media box"
name_wait_nmbd agent pc STUDY-PC 30 || die "nmbd does not answer"
lan_listen router "$LIFETIME" 443 80 || die "router listeners"
lan_listen camera "$LIFETIME" 554 8000 || die "camera listeners"
lan_listen printer "$LIFETIME" 9100 631 || die "printer listeners"
lan_listen pc "$LIFETIME" 445 3389 || die "pc listeners"
lan_listen phone "$LIFETIME" 62078 || die "phone listeners"
for ((i = 0; i < 50; i++)); do
  lan_exec "$AGENT_NS" getent hosts 192.168.77.20 >/dev/null && break
  sleep 0.2
done
lan_exec "$AGENT_NS" getent hosts 192.168.77.20 >/dev/null || die "dnsmasq does not answer"

# --- full scans, taking turns ------------------------------------------------------

# The agent pings each of its three ways in turn (BRIMOL_PING_WAY); the
# agent's namespace lets every group open ICMP datagram sockets, as systemd
# sets it on a machine, and the benchmark runs as root, so raw sockets open.
lan_exec "$AGENT_NS" sh -c 'echo 0 2147483647 >/proc/sys/net/ipv4/ping_group_range' ||
  die "cannot open ICMP datagram sockets to the agent's namespace"
readonly KINDS=(agent-datagram agent-raw agent-tool agent-unnamed plain nmap)

# Each prints "wall_ms=.. cpu_ms=.. peak_kb=.. base_kb=.. found=a,b,.." into
# $TOP/<kind>.<round>.
# run_agent WAY ROUND [KIND]: the agent's scan pinging WAY, into
# $TOP/KIND.ROUND (agent-WAY); KIND agent-unnamed asks no device its name.
run_agent() {
  local way=$1 round=$2 kind=${3:-agent-$1}
  lan_exec "$AGENT_NS" env BRIMOL_PING_WAY="$way" BRIMOL_BENCH_NAMING="$([[ $kind == agent-unnamed ]] && echo off)" \
    "$BENCH" agent --in-netns "$AGENT_NS" \
    >"$TOP/$kind.$round" 2>"$TOP/agent-scan.err" || die "agent scan failed: $(cat "$TOP/agent-scan.err")"
  grep -q "^scan_bench: ping: " "$TOP/agent-scan.err" && ! grep -q "BRIMOL_PING_WAY" "$TOP/agent-scan.err" ||
    die "the agent scan did not ping the $way way: $(cat "$TOP/agent-scan.err")"
}
run_plain() {
  lan_exec "$AGENT_NS" "$BENCH" plain --in-netns "$AGENT_NS" >"$TOP/plain.$1" 2>"$TOP/plain.err" ||
    die "plain sweep failed: $(cat "$TOP/plain.err")"
}
run_nmap() {
  local hosts sweep probe
  lan_exec "$AGENT_NS" "$BENCH" run nmap -sn -oG - 192.168.77.0/24 >"$TOP/nmap-sn.out" 2>"$TOP/nmap-sn.fig" ||
    die "nmap -sn failed: $(cat "$TOP/nmap-sn.fig")"
  hosts=$(awk '/Status: Up/ {print $2}' "$TOP/nmap-sn.out")
  [[ -n $hosts ]] || die "nmap -sn found nothing"
  # shellcheck disable=SC2086
  lan_exec "$AGENT_NS" "$BENCH" run nmap -n -sT -p "$PORTS" -oG - $hosts >"$TOP/nmap-st.out" 2>"$TOP/nmap-st.fig" ||
    die "nmap -sT failed: $(cat "$TOP/nmap-st.fig")"
  sweep=$(tail -n 1 "$TOP/nmap-sn.fig")
  probe=$(tail -n 1 "$TOP/nmap-st.fig")
  # The two steps' sums; the larger peak.
  # Hosts that -sn named: "Host: 192.168.77.1 (router.lan)".
  named=$(grep -c 'Status: Up' <(grep -v '()' "$TOP/nmap-sn.out"))
  awk -v a="$sweep" -v b="$probe" -v hosts="$(echo "$hosts" | sort -t. -k4,4n | paste -sd,)" -v named="$named" 'BEGIN {
    split(a, x, /[ =]/); split(b, y, /[ =]/)
    printf "wall_ms=%.1f cpu_ms=%.1f self_ms=0 children_ms=%.1f peak_kb=%d base_kb=0 found=%s named=%s sweep_wall_ms=%s sweep_cpu_ms=%s\n",
      x[2] + y[2], x[4] + y[4], x[4] + y[4], (x[6] > y[6] ? x[6] : y[6]), hosts, named, x[2], x[4]
  }' >"$TOP/nmap.$1"
}
run_kind() {
  case $1 in
    agent-unnamed) run_agent datagram "$2" agent-unnamed ;;
    agent-*) run_agent "${1#agent-}" "$2" ;;
    plain) run_plain "$2" ;;
    nmap) run_nmap "$2" ;;
  esac
}

echo "scan_bench: $ROUNDS rounds of ${KINDS[*]}, turns rotated each round" >&2
for ((r = 1; r <= ROUNDS; r++)); do
  line="  round $r:"
  for ((k = 0; k < ${#KINDS[@]}; k++)); do
    kind=${KINDS[$(((k + r) % ${#KINDS[@]}))]}
    run_kind "$kind" "$r"
    line+=" $kind $(cut -d' ' -f1,2 "$TOP/$kind.$r");"
  done
  echo "$line" >&2
done

# --- the running agent between scans -------------------------------------------------
# It pings the way it chooses itself: ICMP datagram sockets here.

DATA="$TOP/data"
mkdir -m 700 "$DATA"
cat >"$DATA/config.json" <<'JSON'
{
  "name": "scan-bench",
  "watch": [{"id": "cam1", "name": "Hall camera", "ip": "192.168.77.20", "port": 554, "kind": "camera"}],
  "scanEveryMinutes": 600
}
JSON
lan_start "$AGENT_NS" /dev/null "$TOP/agent.err" \
  env PATH="$STAND_INS:$PATH" \
  BRIMOL_DATA="$DATA" BRIMOL_INTERNET_TARGETS=192.168.77.1:443,192.168.77.1:80 \
  BRIMOL_SPEEDTEST_URL=http://127.0.0.1:9 BRIMOL_TELEGRAM_API=http://127.0.0.1:9 \
  "$AGENT_BIN" run
AGENT=$LAN_LAST_PID
for ((i = 0; i < 300; i++)); do
  grep -qs " scan: " "$TOP/agent.err" && break
  kill -0 "$AGENT" 2>/dev/null || die "the agent ended: $(cat "$TOP/agent.err")"
  sleep 0.2
done
grep -q " scan: [0-9]* devices online" "$TOP/agent.err" || die "the agent's first scan did not end: $(cat "$TOP/agent.err")"
# Let the runs that started with the scan settle (the first checks, the save).
sleep 5
# dnsmasq runs under `timeout`: its own process is the wrapper's child.
DNSMASQ=""
for stat in /proc/[0-9]*/stat; do
  [[ $(sed 's/.*) //' "$stat" 2>/dev/null | awk '{print $2}') == "$DNSMASQ_WRAPPER" ]] || continue
  DNSMASQ=${stat#/proc/}
  DNSMASQ=${DNSMASQ%/stat}
done
[[ -n $DNSMASQ ]] || die "cannot find dnsmasq's process"

# ticks PID: utime stime cutime cstime threads (fields 14-17 and 20 of stat),
# then the nanoseconds that the process's live threads have run (schedstat):
# the tick counts include ended threads and waited-for children but move in
# 10 ms steps; the idle agent's threads all live through the window.
ticks() {
  local ns
  ns=$(cat /proc/"$1"/task/*/schedstat | awk '{n += $1} END {printf "%d", n}')
  echo "$(sed 's/.*) //' "/proc/$1/stat" | awk '{print $12, $13, $14, $15, $18}') $ns"
}
rss() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
hwm() { awk '/^VmHWM:/ {print $2}' "/proc/$1/status"; }

echo "scan_bench: idle agent for $IDLE_SECONDS s (no scan due for 600 minutes)" >&2
AGENT_HWM_AFTER_SCAN=$(hwm "$AGENT")
A0=$(ticks "$AGENT")
D0=$(ticks "$DNSMASQ")
T0=$(date +%s.%N)
: >"$TOP/rss.agent"
: >"$TOP/rss.dnsmasq"
END=$(($(date +%s) + IDLE_SECONDS))
while (($(date +%s) < END)); do
  rss "$AGENT" >>"$TOP/rss.agent" || die "the agent ended during the idle window"
  rss "$DNSMASQ" >>"$TOP/rss.dnsmasq"
  sleep 2
done
A1=$(ticks "$AGENT")
D1=$(ticks "$DNSMASQ")
T1=$(date +%s.%N)
AGENT_HWM_END=$(hwm "$AGENT")
SCANS_IN_WINDOW=$(($(grep -c " scan: " "$TOP/agent.err") - 1))
own_namespace_stop "$AGENT"

# --- the figures -----------------------------------------------------------------------

"$PY" - "$TOP" "$ROUNDS" "$HZ" "$T0" "$T1" "$A0" "$A1" "$D0" "$D1" \
  "$AGENT_HWM_AFTER_SCAN" "$AGENT_HWM_END" "$SCANS_IN_WINDOW" <<'PY'
import statistics, sys

top, rounds, hz = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
t0, t1 = float(sys.argv[4]), float(sys.argv[5])
a0, a1, d0, d1 = (list(map(int, s.split())) for s in sys.argv[6:10])
hwm_scan, hwm_end, scans = int(sys.argv[10]), int(sys.argv[11]), int(sys.argv[12])

def rows(kind):
    out = []
    for r in range(1, rounds + 1):
        with open(f"{top}/{kind}.{r}") as f:
            out.append(dict(kv.split("=", 1) for kv in f.read().split()))
    return out

ways = ("datagram", "raw", "tool")
agents = tuple("agent-" + w for w in ways)
runs = {k: rows(k) for k in agents + ("agent-unnamed", "plain", "nmap")}

def stat(kind, field):
    v = [float(r[field]) for r in runs[kind]]
    return statistics.median(v), min(v), max(v)

found = {k: {r["found"] for r in runs[k]} for k in runs}
same = all(len(s) == 1 for s in found.values()) and len({next(iter(s)) for s in found.values()}) == 1
print(f"full scan of 192.168.77.0/24 (254 addresses, 7 hosts up), {rounds} rounds in turn; medians (min, max)")
labels = {"agent-datagram": "agent, ICMP datagram sockets", "agent-raw": "agent, raw ICMP sockets",
          "agent-tool": "agent, the ping tool", "agent-unnamed": "agent, datagram, no asking",
          "plain": "reference: plain sweep",
          "nmap": "reference: nmap -sn, then -sT"}
for kind, label in labels.items():
    w, c, p = stat(kind, "wall_ms"), stat(kind, "cpu_ms"), stat(kind, "peak_kb")
    print(f"  {label:<30} wall {w[0]/1000:6.2f} s ({w[1]/1000:.2f}, {w[2]/1000:.2f})"
          f"   cpu {c[0]:7.1f} ms ({c[1]:.1f}, {c[2]:.1f})   peak {p[0]/1024:5.1f} MiB")
    if kind != "nmap":
        s, ch = stat(kind, "self_ms"), stat(kind, "children_ms")
        print(f"  {'':<30}   of which own process {s[0]:6.1f} ms ({s[1]:.1f}, {s[2]:.1f}),"
              f" ping processes {ch[0]:7.1f} ms ({ch[1]:.1f}, {ch[2]:.1f})")
tool_peak = stat("agent-tool", "peak_kb")[0]
for kind in agents:
    peak = stat(kind, "peak_kb")[0]
    target = "" if kind == "agent-tool" else f" (target <= the ping tool's: {'met' if peak <= tool_peak else 'NOT met'})"
    print(f"  {labels[kind]}: VmRSS {stat(kind, 'base_kb')[0]/1024:.1f} MiB before the scan,"
          f" VmHWM {peak/1024:.1f} MiB after it{target}")
print(f"  nmap -sn alone                 wall {stat('nmap', 'sweep_wall_ms')[0]/1000:6.2f} s   cpu {stat('nmap', 'sweep_cpu_ms')[0]:7.1f} ms")
print(f"  hosts found: {'the same in every run' if same else 'DIFFERENT: ' + repr(found)}")
pw, nw = stat("plain", "wall_ms")[0], stat("nmap", "wall_ms")[0]
pc, nc = stat("plain", "cpu_ms")[0], stat("nmap", "cpu_ms")[0]
pself = stat("plain", "self_ms")[0]
for kind in agents:
    aw, ac = stat(kind, "wall_ms")[0], stat(kind, "cpu_ms")[0]
    sockets = kind != "agent-tool"
    print(f"  {labels[kind]}:")
    print(f"      / plain sweep: wall {aw/pw:.3f} (target <= 1.05: {'met' if aw <= 1.05 * pw else 'NOT met'}),"
          f" cpu {ac/pc:.3f}, own process only {stat(kind, 'self_ms')[0]/pself:.3f}")
    print(f"      / nmap:        wall {aw/nw:.2f}, cpu {ac/nc:.2f}"
          + (f" (target <= 3: {'met' if ac <= 3 * nc else 'NOT met'})" if sockets else " (the old way, for scale)"))

uw, uc = stat("agent-unnamed", "wall_ms")[0], stat("agent-unnamed", "cpu_ms")[0]
dw, dc = stat("agent-datagram", "wall_ms")[0], stat("agent-datagram", "cpu_ms")[0]
names = {k: stat(k, "named")[0] for k in ("agent-datagram", "agent-unnamed", "nmap")}
print(f"  asking devices their names: wall {dw/uw:.3f} of the scan without asking"
      f" (target <= 1.10: {'met' if dw <= 1.10 * uw else 'NOT met'}), cpu {dc/uc:.3f} of it")
print(f"  hosts named: {names['agent-datagram']:.0f} by the agent, {names['agent-unnamed']:.0f} by reverse DNS alone,"
      f" {names['nmap']:.0f} by nmap -sn")

# The same figures as one line each for bench/run's table (bench/figure.sh's format).
def figure(name, value, reference, reference_value, ratio, target):
    print("\t".join(("figure", name, value, reference, reference_value, ratio, target)))
for kind in agents:
    aw, ac, peak = stat(kind, "wall_ms")[0], stat(kind, "cpu_ms")[0], stat(kind, "peak_kb")[0]
    sockets = kind != "agent-tool"
    way = labels[kind].removeprefix("agent, ")
    figure(f"scan wall, {way}", f"{aw/1000:.2f} s", "plain sweep", f"{pw/1000:.2f} s", f"{aw/pw:.3f}",
           "≤ 1.05" if sockets else "-")
    figure(f"scan CPU, {way}", f"{ac:.1f} ms", "nmap -sn, then -sT", f"{nc:.1f} ms", f"{ac/nc:.2f}",
           "≤ 3" if sockets else "-")
    if sockets:
        figure(f"scan VmHWM, {way}", f"{peak/1024:.1f} MiB", "agent, the ping tool", f"{tool_peak/1024:.1f} MiB",
               f"{peak/tool_peak:.3f}", "≤ 1")

figure("scan wall, asking names", f"{dw/1000:.2f} s", "the scan without asking", f"{uw/1000:.2f} s",
       f"{dw/uw:.3f}", "≤ 1.10")
figure("hosts named of 7", f"{names['agent-datagram']:.0f}", "reverse DNS alone", f"{names['agent-unnamed']:.0f}",
       "-", "-")
figure("hosts named of 7", f"{names['agent-datagram']:.0f}", "nmap -sn", f"{names['nmap']:.0f}", "-", "-")

secs = t1 - t0
def share(x0, x1, i):
    return (x1[i] + x1[i + 1] - x0[i] - x0[i + 1]) / hz / secs * 100
def rss(name):
    v = [int(l) for l in open(f"{top}/rss.{name}") if l.strip()]
    return statistics.median(v), max(v)
ar, dr = rss("agent"), rss("dnsmasq")
def ran(x0, x1):
    return (x1[5] - x0[5]) / 1e9 / secs * 100
def ticked(x0, x1, i):
    return (x1[i] + x1[i + 1] - x0[i] - x0[i + 1]) * 1000 // hz
print(f"\nidle agent between scans: {secs:.0f} s, {scans} scans in the window, threads {a0[4]} -> {a1[4]}")
print(f"  agent   cpu {ran(a0, a1):.4f} % ({(a1[5] - a0[5]) / 1e6:.1f} ms run by its threads;"
      f" ticks: {ticked(a0, a1, 0)} ms own, {ticked(a0, a1, 2)} ms children)"
      f"\n          VmRSS median {ar[0]/1024:.1f} MiB, max {ar[1]/1024:.1f} MiB;"
      f" VmHWM {hwm_scan/1024:.1f} MiB after start and the first scan, {hwm_end/1024:.1f} MiB at the end")
print(f"  dnsmasq cpu {ran(d0, d1):.4f} % ({(d1[5] - d0[5]) / 1e6:.1f} ms; ticks: {ticked(d0, d1, 0)} ms)"
      f"   VmRSS median {dr[0]/1024:.1f} MiB, max {dr[1]/1024:.1f} MiB  (an idle daemon beside it, for scale)")
figure("idle agent CPU between scans", f"{ran(a0, a1):.4f} %", "dnsmasq, idle", f"{ran(d0, d1):.4f} %", "-", "-")
figure("idle agent VmRSS (median)", f"{ar[0]/1024:.1f} MiB", "dnsmasq, idle", f"{dr[0]/1024:.1f} MiB",
       f"{ar[0]/dr[0]:.2f}", "-")
if not same or scans != 0:
    sys.exit(1)
PY
