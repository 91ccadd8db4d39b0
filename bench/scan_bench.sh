#!/usr/bin/env bash
# The device scan on the test LAN: one full scan of the /24 by the agent's own
# code, sweeping by ARP (as an agent with a packet socket does) and by ping
# and TCP (as one without), against a plain sweep with the same time-outs and
# parallelism, against nmap (a ping sweep, then a connect probe of the same
# 19 ports on the hosts it found) and against arp-scan, taking turns in the
# same run; the same scan without asking devices their names, and how many
# hosts each way names (reverse DNS knows only the router, the agent and the
# camera; the printer and the phone answer mDNS, the pc NetBIOS, the media
# box UPnP, with real responders). One host drops every IP packet and answers
# ARP alone. Then the same on a /22 on the same bridge (the widest network
# the agent sweeps): the agent's ARP-way scan, its ARP sweep's own share,
# nmap and arp-scan. Last, the idle cost of the running agent between scans.
# See README.md beside this file.
#
#   bench/scan_bench.sh [BUILD_DIR]        (default: build)
#   ROUNDS=5 IDLE_SECONDS=120 bench/scan_bench.sh build
#
# Needs root (network namespaces), nmap (apt-get install nmap) and arp-scan
# (apt-get install arp-scan). Every probe runs inside the LAN's namespaces
# (tests/system/lan_namespaces.sh), behind the guard that refuses unless the
# namespace is the one made here.
readonly NAME=scan_bench
# shellcheck source=common.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/common.sh"

BUILD=$(realpath "${1:-$ROOT/build}")
AGENT_BIN="$BUILD/brimol-agent"
BENCH="$BUILD/bench/scan_bench"
ROUNDS=${ROUNDS:-5}
IDLE_SECONDS=${IDLE_SECONDS:-120}
readonly PORTS=22,23,80,139,443,445,515,554,631,3389,5000,8000,8008,8080,8899,9100,34567,37777,62078
readonly LIFETIME=$((ROUNDS * 150 + IDLE_SECONDS + 300)) # helpers end by themselves
NAME_LIFETIME=$LIFETIME
# shellcheck source=../tests/system/name_responders.sh
source "$ROOT/tests/system/name_responders.sh"

for f in "$AGENT_BIN" "$BENCH"; do
  [[ -x $f ]] || { echo "$NAME: $f is missing; build first (ninja -C $BUILD)" >&2; exit 2; }
done
need_tools nmap /usr/sbin/arp-scan /usr/sbin/nmbd /usr/sbin/minidlnad

scratch_dir brimol-scan-bench

# --- the LAN: the system test's hosts, and a phone ------------------------------

bench_lan "bsb$$" router agent camera printer pc phone media

# The quiet host answers ARP and drops every IP packet from the LAN, as a
# device behind a strict firewall: only a sweep by ARP sees it.
{ lan_add_host quiet 70 24:0A:C4:00:00:70 && lan_drop_ip quiet; } || die "cannot add the quiet host" # Espressif

# The /22, 10.77.0.0/22, on the same bridge: its own agent host (its default
# route and resolver the router, which holds 10.77.0.1 too), a camera, a
# printer and a quiet host, in three of its four /24 blocks.
readonly WIDE_NET=10.77.0.0/22
readonly WIDE_AGENT_IP=10.77.0.10
ip -n "$(lan_host_ns router)" addr add 10.77.0.1/22 dev eth0 || die "cannot give the router the /22"
{ lan_add_host wagent "$WIDE_AGENT_IP/22" 00:1B:21:00:01:10 &&
  ip -n "$(lan_host_ns wagent)" route add default via 10.77.0.1; } || die "cannot add the /22's agent"
lan_add_host wcamera 10.77.1.20/22 C0:56:E3:00:01:20 || die "cannot add the /22's camera"
lan_add_host wprinter 10.77.2.30/22 3C:52:82:00:02:30 || die "cannot add the /22's printer"
{ lan_add_host wquiet 10.77.3.200/22 24:0A:C4:00:03:C8 && lan_drop_ip wquiet; } || die "cannot add the /22's quiet host"
WIDE_NS=$(lan_host_ns wagent)
lan_check_all || refuse "the namespaces are not what this script made"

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
lan_listen wcamera "$LIFETIME" 554 8000 || die "the /22's camera listeners"
lan_listen wprinter "$LIFETIME" 9100 631 || die "the /22's printer listeners"
for ((i = 0; i < 50; i++)); do
  lan_exec "$AGENT_NS" getent hosts 192.168.77.20 >/dev/null && break
  sleep 0.2
done
lan_exec "$AGENT_NS" getent hosts 192.168.77.20 >/dev/null || die "dnsmasq does not answer"
lan_exec "$WIDE_NS" getent hosts 192.168.77.20 >/dev/null || die "dnsmasq does not answer the /22"

# --- full scans, taking turns ------------------------------------------------------

# The agent pings each of its three ways in turn (BRIMOL_PING_WAY); the
# agent's namespace lets every group open ICMP datagram sockets, as systemd
# sets it on a machine, and the benchmark runs as root, so raw sockets open.
for ns in "$AGENT_NS" "$WIDE_NS"; do
  lan_exec "$ns" sh -c 'echo 0 2147483647 >/proc/sys/net/ipv4/ping_group_range' ||
    die "cannot open ICMP datagram sockets to the agent's namespace"
done
# agent-arp sweeps by ARP (pinging with datagram sockets); the others sweep
# by ping and TCP, as the agent did before it could sweep by ARP.
readonly KINDS=(agent-arp agent-datagram agent-raw agent-tool agent-unnamed plain nmap arp-scan)
readonly WIDE_KINDS=(agent-arp nmap arp-scan)

# Each prints "wall_ms=.. cpu_ms=.. peak_kb=.. base_kb=.. found=a,b,.." into
# $TOP/<kind>.<round> for the /24, $TOP/wide-<kind>.<round> for the /22.
# run_agent NS OUT KIND: the agent's scan from NS into OUT; KIND agent-WAY
# pings WAY, agent-unnamed asks no device its name, agent-arp sweeps by ARP.
run_agent() {
  local ns=$1 out=$2 kind=$3 way=${3#agent-} naming="" sweep=probes
  case $kind in
    agent-unnamed) way=datagram naming=off ;;
    agent-arp) way=datagram sweep=arp ;;
  esac
  lan_exec "$ns" env BRIMOL_PING_WAY="$way" BRIMOL_BENCH_NAMING="$naming" BRIMOL_BENCH_SWEEP="$sweep" \
    "$BENCH" agent --in-netns "$ns" >"$out" 2>"$TOP/agent-scan.err" ||
    die "agent scan failed: $(cat "$TOP/agent-scan.err")"
  { grep -q "^scan_bench: ping: " "$TOP/agent-scan.err" && ! grep -q "BRIMOL_PING_WAY" "$TOP/agent-scan.err"; } ||
    die "the agent scan did not ping the $way way: $(cat "$TOP/agent-scan.err")"
  [[ $sweep == probes ]] || grep -q "^scan_bench: scan: ARP sweep$" "$TOP/agent-scan.err" ||
    die "the agent scan did not sweep by ARP: $(cat "$TOP/agent-scan.err")"
}
run_plain() {
  lan_exec "$AGENT_NS" "$BENCH" plain --in-netns "$AGENT_NS" >"$1" 2>"$TOP/plain.err" ||
    die "plain sweep failed: $(cat "$TOP/plain.err")"
}
# by_address: dotted addresses, one a line, in numeric order, joined by commas.
by_address() { sort -t. -k1,1n -k2,2n -k3,3n -k4,4n | paste -sd,; }
# run_nmap NS NET OUT: nmap -sn of NET from NS, then -sT of the 19 ports on
# the hosts it found.
run_nmap() {
  local ns=$1 net=$2 out=$3 hosts sweep probe named
  lan_exec "$ns" "$BENCH" run nmap -sn -oG - "$net" >"$TOP/nmap-sn.out" 2>"$TOP/nmap-sn.fig" ||
    die "nmap -sn failed: $(cat "$TOP/nmap-sn.fig")"
  hosts=$(awk '/Status: Up/ {print $2}' "$TOP/nmap-sn.out")
  [[ -n $hosts ]] || die "nmap -sn found nothing"
  # shellcheck disable=SC2086
  lan_exec "$ns" "$BENCH" run nmap -n -sT -p "$PORTS" -oG - $hosts >"$TOP/nmap-st.out" 2>"$TOP/nmap-st.fig" ||
    die "nmap -sT failed: $(cat "$TOP/nmap-st.fig")"
  sweep=$(tail -n 1 "$TOP/nmap-sn.fig")
  probe=$(tail -n 1 "$TOP/nmap-st.fig")
  # The two steps' sums; the larger peak.
  # Hosts that -sn named: "Host: 192.168.77.1 (router.lan)".
  named=$(grep -c 'Status: Up' <(grep -v '()' "$TOP/nmap-sn.out"))
  awk -v a="$sweep" -v b="$probe" -v hosts="$(by_address <<<"$hosts")" -v named="$named" 'BEGIN {
    split(a, x, /[ =]/); split(b, y, /[ =]/)
    printf "wall_ms=%.1f cpu_ms=%.1f self_ms=0 children_ms=%.1f peak_kb=%d base_kb=0 found=%s named=%s sweep_wall_ms=%s sweep_cpu_ms=%s\n",
      x[2] + y[2], x[4] + y[4], x[4] + y[4], (x[6] > y[6] ? x[6] : y[6]), hosts, named, x[2], x[4]
  }' >"$out"
}
# run_arpscan NS OWN_IP OUT: arp-scan of the network on NS's eth0 (its
# defaults: two tries, 500 ms, 256 kbit/s); it does not list the sweeping
# host, so its address OWN_IP is added, as the others list theirs.
run_arpscan() {
  local ns=$1 own=$2 out=$3 hosts
  lan_exec "$ns" "$BENCH" run /usr/sbin/arp-scan -I eth0 --localnet --plain --ignoredups \
    >"$TOP/arp-scan.out" 2>"$TOP/arp-scan.fig" || die "arp-scan failed: $(cat "$TOP/arp-scan.fig")"
  hosts=$({ echo "$own"; awk '$1 ~ /^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$/ {print $1}' "$TOP/arp-scan.out"; } | sort -u | by_address)
  echo "$(tail -n 1 "$TOP/arp-scan.fig") self_ms=0 base_kb=0 found=$hosts named=0" >"$out"
}
# run_kind KIND ROUND [wide]: one scan of KIND on the /24, or on the /22.
run_kind() {
  local ns=$AGENT_NS net=192.168.77.0/24 own=192.168.77.10 out="$TOP/$1.$2"
  if [[ ${3:-} == wide ]]; then
    ns=$WIDE_NS net=$WIDE_NET own=$WIDE_AGENT_IP out="$TOP/wide-$1.$2"
  fi
  case $1 in
    agent-*) run_agent "$ns" "$out" "$1" ;;
    plain) run_plain "$out" ;;
    nmap) run_nmap "$ns" "$net" "$out" ;;
    arp-scan) run_arpscan "$ns" "$own" "$out" ;;
  esac
}

echo "scan_bench: $ROUNDS rounds of ${KINDS[*]} on the /24, then ${WIDE_KINDS[*]} on the /22;" \
  "turns rotated each round" >&2
for ((r = 1; r <= ROUNDS; r++)); do
  line="  round $r:"
  for ((k = 0; k < ${#KINDS[@]}; k++)); do
    kind=${KINDS[$(((k + r) % ${#KINDS[@]}))]}
    run_kind "$kind" "$r"
    line+=" $kind $(cut -d' ' -f1,2 "$TOP/$kind.$r");"
  done
  echo "$line" >&2
  line="  round $r, /22:"
  for ((k = 0; k < ${#WIDE_KINDS[@]}; k++)); do
    kind=${WIDE_KINDS[$(((k + r) % ${#WIDE_KINDS[@]}))]}
    run_kind "$kind" "$r" wide
    line+=" $kind $(cut -d' ' -f1,2 "$TOP/wide-$kind.$r");"
  done
  echo "$line" >&2
done

# --- the running agent between scans -------------------------------------------------
# It sweeps and pings the ways it chooses itself: by ARP (it runs as root)
# and with ICMP datagram sockets here. It logs "scan: ARP sweep" at start; a
# scan's end is its "scan: N devices online" line.
readonly SCAN_DONE=" scan: [0-9]+ devices online"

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
  grep -qsE "$SCAN_DONE" "$TOP/agent.err" && break
  kill -0 "$AGENT" 2>/dev/null || die "the agent ended: $(cat "$TOP/agent.err")"
  sleep 0.2
done
grep -qE "$SCAN_DONE" "$TOP/agent.err" || die "the agent's first scan did not end: $(cat "$TOP/agent.err")"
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
SCANS_IN_WINDOW=$(($(grep -cE "$SCAN_DONE" "$TOP/agent.err") - 1))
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
wide = ("wide-agent-arp", "wide-nmap", "wide-arp-scan")
runs = {k: rows(k) for k in ("agent-arp",) + agents + ("agent-unnamed", "plain", "nmap", "arp-scan") + wide}

def stat(kind, field):
    v = [float(r[field]) for r in runs[kind]]
    return statistics.median(v), min(v), max(v)

# Which hosts each kind found: the same in every round, else a fault. The
# ARP ways (the agent's and arp-scan) find every host nmap -sn finds (it
# sweeps by ARP too, as root on Ethernet); the sweeps by ping and TCP find
# all of them but the quiet host, which drops every IP packet.
QUIET = {"192.168.77.70", "10.77.3.200"}
found = {k: [set(r["found"].split(",")) for r in runs[k]] for k in runs}
faults = [f"{k} found different hosts in different rounds: {[sorted(s) for s in v]}"
          for k, v in found.items() if any(s != v[0] for s in v)]
found = {k: v[0] for k, v in found.items()}
def expected(kind):
    reference = found["wide-nmap" if kind.startswith("wide-") else "nmap"]
    return reference if kind.endswith(("-arp", "arp-scan", "nmap")) else reference - QUIET
faults += [f"{k} found {sorted(found[k])}, not {sorted(expected(k))}" for k in runs if found[k] != expected(k)]
faults += [f"{k} did not find the quiet host" for k in ("nmap", "wide-nmap") if not found[k] & QUIET]
def found_text(kind):
    reference = found["wide-nmap" if kind.startswith("wide-") else "nmap"]
    missed, more = reference - found[kind], found[kind] - reference
    return (f"{len(found[kind])}: " + ("every host nmap -sn finds" if not missed else "all but " + ",".join(sorted(missed)))
            + ("" if not more else "; more: " + ",".join(sorted(more))))

print(f"full scan of 192.168.77.0/24 (254 addresses, {len(found['nmap'])} hosts up, the quiet host 192.168.77.70"
      f" answering ARP alone), {rounds} rounds in turn; medians (min, max)")
labels = {"agent-arp": "agent, ARP sweep",
          "agent-datagram": "agent, ICMP datagram sockets", "agent-raw": "agent, raw ICMP sockets",
          "agent-tool": "agent, the ping tool", "agent-unnamed": "agent, datagram, no asking",
          "plain": "reference: plain sweep",
          "nmap": "reference: nmap -sn, then -sT",
          "arp-scan": "reference: arp-scan"}
def print_kinds(labels):
    for kind, label in labels.items():
        w, c, p = stat(kind, "wall_ms"), stat(kind, "cpu_ms"), stat(kind, "peak_kb")
        print(f"  {label:<30} wall {w[0]/1000:6.2f} s ({w[1]/1000:.2f}, {w[2]/1000:.2f})"
              f"   cpu {c[0]:7.1f} ms ({c[1]:.1f}, {c[2]:.1f})   peak {p[0]/1024:5.1f} MiB")
        if kind.endswith("agent-arp"):
            sw, af = stat(kind, "sweep_ms"), stat(kind, "after_ms")
            print(f"  {'':<30}   of which the ARP sweep {sw[0]/1000:.2f} s ({sw[1]/1000:.2f}, {sw[2]/1000:.2f}),"
                  f" {stat(kind, 'arp_found')[0]:.0f} devices answering,")
            print(f"  {'':<30}   and after it {af[0]/1000:.2f} s ({af[1]/1000:.2f}, {af[2]/1000:.2f})"
                  f" (learning still going on, the save)")
        elif kind.endswith("nmap"):
            print(f"  {'':<30}   of which nmap -sn {stat(kind, 'sweep_wall_ms')[0]/1000:.2f} s,"
                  f" cpu {stat(kind, 'sweep_cpu_ms')[0]:.1f} ms")
        if not kind.endswith(("nmap", "arp-scan")):
            s, ch = stat(kind, "self_ms"), stat(kind, "children_ms")
            print(f"  {'':<30}   of which own process {s[0]:6.1f} ms ({s[1]:.1f}, {s[2]:.1f}),"
                  f" ping processes {ch[0]:7.1f} ms ({ch[1]:.1f}, {ch[2]:.1f})")
        print(f"  {'':<30}   hosts found {found_text(kind)}")
print_kinds(labels)
tool_peak = stat("agent-tool", "peak_kb")[0]
for kind in ("agent-arp",) + agents:
    peak = stat(kind, "peak_kb")[0]
    target = "" if kind == "agent-tool" else f" (target <= the ping tool's: {'met' if peak <= tool_peak else 'NOT met'})"
    print(f"  {labels[kind]}: VmRSS {stat(kind, 'base_kb')[0]/1024:.1f} MiB before the scan,"
          f" VmHWM {peak/1024:.1f} MiB after it{target}")
print(f"  hosts found: {'as expected, the same in every round' if not faults else 'NOT as expected'}")
for fault in faults:
    print(f"    {fault}")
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
# The ARP way against nmap, against the agent's sweep by ping and TCP, and
# its sweep alone against arp-scan's.
def arp_way(prefix, nmap_target):
    aw, ac = stat(prefix + "agent-arp", "wall_ms")[0], stat(prefix + "agent-arp", "cpu_ms")[0]
    sw = stat(prefix + "agent-arp", "sweep_ms")[0]
    nw, nc = stat(prefix + "nmap", "wall_ms")[0], stat(prefix + "nmap", "cpu_ms")[0]
    snw, snc = stat(prefix + "nmap", "sweep_wall_ms")[0], stat(prefix + "nmap", "sweep_cpu_ms")[0]
    xw, xc = stat(prefix + "arp-scan", "wall_ms")[0], stat(prefix + "arp-scan", "cpu_ms")[0]
    print(f"  {labels['agent-arp']}:")
    print(f"      / nmap -sn, then -sT: wall {aw/nw:.2f}, cpu {ac/nc:.2f}{nmap_target(ac, nc)}")
    print(f"      / nmap -sn alone:     wall {aw/snw:.2f}, cpu {ac/snc:.2f}")
    print(f"      its ARP sweep alone / arp-scan: wall {sw/xw:.2f} ({sw/1000:.2f} s against {xw/1000:.2f} s;"
          f" arp-scan's cpu {xc:.1f} ms)")
    return aw, ac, sw, nw, nc, snw, snc, xw, xc
arp24 = arp_way("", lambda ac, nc: f" (target <= 3: {'met' if ac <= 3 * nc else 'NOT met'})")
print(f"      / agent, ICMP datagram sockets (the sweep by ping and TCP): wall {arp24[0]/dw:.3f}, cpu {arp24[1]/dc:.3f}")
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
aw, ac, sw, nw, nc, snw, snc, xw, xc = arp24
arp_peak = stat("agent-arp", "peak_kb")[0]
figure("scan wall, ARP sweep", f"{aw/1000:.2f} s", "nmap -sn, then -sT", f"{nw/1000:.2f} s", f"{aw/nw:.2f}", "-")
figure("scan CPU, ARP sweep", f"{ac:.1f} ms", "nmap -sn, then -sT", f"{nc:.1f} ms", f"{ac/nc:.2f}", "≤ 3")
figure("scan wall, ARP sweep", f"{aw/1000:.2f} s", "agent, sweep by ping and TCP", f"{dw/1000:.2f} s", f"{aw/dw:.3f}", "-")
figure("scan CPU, ARP sweep", f"{ac:.1f} ms", "agent, sweep by ping and TCP", f"{dc:.1f} ms", f"{ac/dc:.3f}", "-")
figure("scan VmHWM, ARP sweep", f"{arp_peak/1024:.1f} MiB", "agent, the ping tool", f"{tool_peak/1024:.1f} MiB",
       f"{arp_peak/tool_peak:.3f}", "≤ 1")
figure("ARP sweep alone, wall", f"{sw/1000:.2f} s", "arp-scan", f"{xw/1000:.2f} s", f"{sw/xw:.2f}", "-")
for kind in ("agent-arp", "agent-datagram", "plain", "arp-scan"):
    figure(f"hosts found of {len(found['nmap'])}, {labels[kind].removeprefix('agent, ').removeprefix('reference: ')}",
           f"{len(found[kind])}", "nmap -sn", f"{len(found['nmap'])}", "-", "-")

print(f"\nfull scan of {len(found['wide-nmap'])} hosts on 10.77.0.0/22 (1022 addresses, the quiet host 10.77.3.200"
      f" answering ARP alone), the same bridge, {rounds} rounds in turn; medians (min, max)")
print_kinds({"wide-" + k: labels[k] for k in ("agent-arp", "nmap", "arp-scan")})
aw, ac, sw, nw, nc, snw, snc, xw, xc = arp_way("wide-", lambda ac, nc: "")
print(f"      the whole scan: {aw/1000:.2f} s (target <= 3 s: {'met' if aw <= 3000 else 'NOT met'})")
figure("/22 scan wall, ARP sweep", f"{aw/1000:.2f} s", "nmap -sn, then -sT", f"{nw/1000:.2f} s", f"{aw/nw:.2f}", "≤ 3 s")
figure("/22 scan CPU, ARP sweep", f"{ac:.1f} ms", "nmap -sn, then -sT", f"{nc:.1f} ms", f"{ac/nc:.2f}", "-")
figure("/22 scan wall, ARP sweep", f"{aw/1000:.2f} s", "nmap -sn", f"{snw/1000:.2f} s", f"{aw/snw:.2f}", "-")
figure("/22 scan CPU, ARP sweep", f"{ac:.1f} ms", "nmap -sn", f"{snc:.1f} ms", f"{ac/snc:.2f}", "-")
figure("/22 ARP sweep alone, wall", f"{sw/1000:.2f} s", "arp-scan", f"{xw/1000:.2f} s", f"{sw/xw:.2f}", "-")
figure("/22 ARP sweep alone, wall", f"{sw/1000:.2f} s", "nmap -sn", f"{snw/1000:.2f} s", f"{sw/snw:.2f}", "-")
for kind in ("wide-agent-arp", "wide-arp-scan"):
    figure(f"/22 hosts found of {len(found['wide-nmap'])}, {labels[kind[5:]].removeprefix('agent, ').removeprefix('reference: ')}",
           f"{len(found[kind])}", "nmap -sn", f"{len(found['wide-nmap'])}", "-", "-")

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
if faults or scans != 0:
    sys.exit(1)
PY
