#!/usr/bin/env bash
# The monitor on a test LAN, with the real binary: the device scan (vendor,
# host name, open ports and type of every host), a host added later, a port
# opened on the router, an internet outage and a watched camera that goes
# offline and comes back, each seen in state.json, in the log and in the
# event list.
#
#   bash tests/system/lan_test.sh <path to brimol-agent> [datagram|raw|tool]
#
# The second argument makes the agent ping that way (BRIMOL_PING_WAY): ICMP
# datagram sockets (opened to every group of its namespace here), raw ICMP
# sockets (it runs as root), or the ping tool; the test checks that the way
# was taken, and every way must find the same hosts answering ping.
#
# How the scan sweeps the link follows from the agent's capabilities. The
# datagram way runs it without CAP_NET_RAW, so it sweeps by ping and then
# TCP: the pc, which ignores echo requests, is found by its port after the
# ping's time-out, and "silent", which drops every IP packet, is not found.
# The raw and tool ways run it as root, so it sweeps by ARP and pings only
# the devices that answered: the pc keeps its ARP round trip as latency,
# silent is found with its MAC, and the ping tool runs once per device.
# Two hosts ("twin-a" and "twin-b", other MACs) hold one address: the ARP
# sweep keeps one of them and logs the conflict once per scan; the ping
# sweep finds the address like any other.
#
# The LAN (lan_namespaces.sh): namespaces joined by a bridge that lives in a
# namespace of its own, 192.168.77.0/24. The agent (.10) runs inside its
# namespace behind a guard that refuses unless the process is there and the
# namespace holds only lo and eth0. The router (.1) is the default gateway,
# answers reverse lookups (dnsmasq) and stands in for the internet targets
# (TCP 443 and 80); the speed-test service and the Telegram API point at a
# closed loopback port. The camera (.20), printer (.30) and pc (.40) listen
# on their ports, the twins hold .60, silent .70, and the phone (.50) joins
# later. Needs root (and setpriv for the datagram way). Takes about two
# minutes: the agent scans once a minute and checks the internet every
# 30 s and the watched hosts every 60 s, and the waits follow those periods.
PING_WAY=${2:-}
readonly PING_WAY
readonly NAME="lan_test${PING_WAY:+ ($PING_WAY)}"
readonly USAGE_MORE="[datagram|raw|tool]"
# shellcheck source=prelude.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/prelude.sh"
readonly LOG_STAMP='[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}'
readonly SUBNET=192.168.77.0/24
readonly OUTAGE_SECONDS=35 # how long the internet targets stay closed
readonly CHECK_PERIOD=30   # of the agent's internet check
readonly SLACK=5           # seconds allowed for a check's own run and scheduling

# shellcheck source=lan_namespaces.sh
source "$HERE/lan_namespaces.sh"
# shellcheck source=agent_on_lan.sh
source "$HERE/agent_on_lan.sh"

need_agent_binary "${1:-}"
case $PING_WAY in
  "" | datagram | raw | tool) ;;
  *)
    echo "$NAME: the ping way is datagram, raw or tool, not \"$PING_WAY\"" >&2
    exit 2
    ;;
esac
need_tools /usr/bin/ping
# The datagram way runs the agent without CAP_NET_RAW (it may open no packet
# socket, so it sweeps by ping and TCP); the others run it as root, with it.
if [[ $PING_WAY == datagram ]]; then
  readonly ARP_SWEEP=0 NET_RAW=without
  need_tools setpriv
  WITHOUT_NET_RAW=(setpriv --bounding-set=-net_raw --inh-caps=-net_raw)
else
  readonly ARP_SWEEP=1 NET_RAW=with
  WITHOUT_NET_RAW=()
fi
make_scratch brimol-lan

now() { date +%s.%N; }
# calc EXPRESSION: floating-point arithmetic (awk), e.g. calc "$a - $b".
calc() { awk "BEGIN { print $1 }"; }

# wait_until SECONDS WHAT CMD...: polls CMD every 0.2 s; false on time-out.
wait_until() {
  local limit=$1 what=$2 deadline
  shift 2
  deadline=$(($(date +%s) + limit))
  while (($(date +%s) < deadline)); do
    "$@" && return 0
    kill -0 "$AGENT" 2>/dev/null || { echo "       (the agent is no longer running)"; return 1; }
    sleep 0.2
  done
  echo "       (no $what within $limit s)"
  return 1
}

# log_has N EXTENDED-REGEX: the agent's log holds at least N lines whose
# message (after the time stamp) matches.
log_has() { (($(log_count "$2") >= $1)); }
log_count() { grep -cE "^${LOG_STAMP} $1\$" "$AGENT_ERR"; }
# The message text of a log line, as a literal pattern for log_has.
literal() { printf '%s' "$1" | sed 's/[][\.*^$+?(){}|]/\\&/g'; }

# py FILE SCRIPT: runs SCRIPT with the parsed state.json as `d` and the
# helpers below; prints what SCRIPT prints.
py() {
  "$PY" - "$@" <<'PY'
import json, sys, datetime, re

path, script = sys.argv[1], sys.argv[2]
args = sys.argv[3:]
with open(path, encoding="utf-8") as f:
    d = json.load(f)

def when(text):
    # RFC 3339 with up to nine fractional digits -> seconds since the epoch.
    m = re.fullmatch(r"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)(?:\.(\d+))?(Z|[+-]\d\d:\d\d)", text)
    base = datetime.datetime.fromisoformat(m.group(1) + ("+00:00" if m.group(3) == "Z" else m.group(3)))
    return base.timestamp() + (float("0." + m.group(2)) if m.group(2) else 0)

def hour_minute(seconds):
    return datetime.datetime.fromtimestamp(seconds).strftime("%H:%M")

def duration_seconds(text):
    m = re.fullmatch(r"(?:(\d+)h)?(?:(\d+)m)?(\d+)s", text)
    return int(m.group(1) or 0) * 3600 + int(m.group(2) or 0) * 60 + int(m.group(3))

def by_ip(dev):
    return tuple(int(p) for p in dev["ip"].split("."))

def device_lines():
    out = []
    for key, dev in sorted(d["devices"].items(), key=lambda kv: by_ip(kv[1])):
        out.append("|".join([
            dev["ip"], dev.get("mac", ""), dev.get("vendor", ""), dev.get("hostname", ""), dev["type"],
            ",".join(str(p) for p in dev.get("openPorts", [])), "online" if dev["online"] else "offline",
            "key=mac" if key == dev.get("mac") else "key=" + key,
        ]))
    return "\n".join(out)

exec(script)
PY
}

# --- the LAN -------------------------------------------------------------------

readonly ROUTER_MAC=50:C7:BF:00:00:01  # TP-LINK
readonly AGENT_MAC=00:1B:21:00:00:10   # Intel Corporate
readonly CAMERA_MAC=C0:56:E3:00:00:20  # Hangzhou Hikvision
readonly PRINTER_MAC=3C:52:82:00:00:30 # Hewlett Packard
readonly PC_MAC=F8:BC:12:00:00:40      # Dell
readonly PHONE_MAC=00:0D:93:00:00:50   # Apple
readonly TWIN_A_MAC=00:15:5D:00:00:61  # Microsoft
readonly TWIN_B_MAC=00:15:5D:00:00:62  # Microsoft
readonly SILENT_MAC=00:11:32:00:00:70  # Synology
readonly TWIN_IP=192.168.77.60
readonly SILENT_IP=192.168.77.70
readonly LIFETIME=600                  # every helper process ends by itself

lan_init "blan$$" "$TOP" || abort "cannot set up the test LAN"
lan_make_bridge || abort "cannot make the bridge namespace"
lan_add_host router 1 "$ROUTER_MAC" || abort "cannot add the router"
lan_add_host agent 10 "$AGENT_MAC" gw || abort "cannot add the agent's host"
lan_add_host camera 20 "$CAMERA_MAC" || abort "cannot add the camera"
lan_add_host printer 30 "$PRINTER_MAC" || abort "cannot add the printer"
lan_add_host pc 40 "$PC_MAC" || abort "cannot add the pc"
lan_add_host twin-a 60 "$TWIN_A_MAC" || abort "cannot add twin-a"
lan_add_host twin-b 60 "$TWIN_B_MAC" || abort "cannot add twin-b"
lan_add_host silent 70 "$SILENT_MAC" || abort "cannot add silent"
lan_drop_ip silent || abort "cannot make silent drop IP packets"
AGENT_NS=$(lan_host_ns agent)

check_lan_or_abort

lan_dnsmasq "$LIFETIME" router=1 agent=10 camera=20 printer=30 pc=40 phone=50 twin=60 silent=70
DNSMASQ=$LAN_LAST_PID
lan_listen router "$LIFETIME" 443 80 || abort "router listeners"
INTERNET=$LAN_LAST_PID
lan_listen camera "$LIFETIME" 554 8000 || abort "camera listeners"
CAMERA=$LAN_LAST_PID
lan_listen printer "$LIFETIME" 9100 631 || abort "printer listeners"
lan_listen pc "$LIFETIME" 445 3389 || abort "pc listeners"
# Silent listens too: were its drop not to work, its port would show.
lan_listen silent "$LIFETIME" 445 || abort "silent listener"
# (A process inside a namespace sees that namespace's /proc/sys/net.)
lan_exec "$(lan_host_ns pc)" sh -c 'echo 1 >/proc/sys/net/ipv4/icmp_echo_ignore_all' ||
  abort "the pc keeps answering ping"
if [[ $PING_WAY == datagram ]]; then
  lan_exec "$AGENT_NS" sh -c 'echo 0 2147483647 >/proc/sys/net/ipv4/ping_group_range' ||
    abort "cannot open ICMP datagram sockets to the agent's namespace"
fi

# The agent's namespace reaches the router, and its resolver is dnsmasq there.
lan_exec "$AGENT_NS" ping -c 1 -W 2 -n "$LAN_ROUTER_IP" >/dev/null ||
  abort "ping from the agent's namespace to the router fails"
ok "ping works inside the agent's namespace"
AGENT=$DNSMASQ # wait_until watches this pid until the agent runs
wait_until 10 "reverse lookup answer" lan_exec "$AGENT_NS" getent hosts 192.168.77.20 >/dev/null ||
  abort "dnsmasq on the router does not answer: $(cat "$TOP/dnsmasq.err")"
expect_eq "reverse lookup in the agent's namespace goes to the router" \
  "$(lan_exec "$AGENT_NS" getent hosts 192.168.77.20 | tr -s ' ')" "192.168.77.20 camera.lan"

# Silent answers neither ping (no reply: status 1) nor TCP on its open
# port (no answer at all: the connection times out rather than being
# refused), yet its MAC comes back by ARP.
lan_exec "$AGENT_NS" ping -c 1 -W 1 -n "$SILENT_IP" >/dev/null
ping_status=$?
lan_exec "$AGENT_NS" timeout 2 bash -c "exec 3<>/dev/tcp/$SILENT_IP/445" 2>/dev/null
tcp_status=$?
expect_eq "silent drops ping and TCP, and answers ARP" \
  "$ping_status $tcp_status $(lan_exec "$AGENT_NS" ip neigh show "$SILENT_IP" | grep -oi "lladdr $SILENT_MAC")" \
  "1 124 lladdr $SILENT_MAC"

# --- the agent -------------------------------------------------------------------

DATA="$TOP/data"
new_data_dir "$DATA" <<'JSON'
{
  "name": "lan-test",
  "port": 7621,
  "watch": [{"id": "cam1", "name": "Hall camera", "ip": "192.168.77.20", "port": 554, "kind": "camera"}],
  "rules": {"newDevice": true, "deviceOffline": true, "internetDown": true, "newOpenPort": true,
            "nvrProblem": true, "cameraBlocked": true, "speedTestHours": 24,
            "quietHours": false, "quietFrom": 23, "quietTo": 7},
  "scanEveryMinutes": 1
}
JSON
STATE="$DATA/state.json"

T0=$(now)
lan_start "$AGENT_NS" "$TOP/agent.out" "$AGENT_ERR" \
  env -u http_proxy -u https_proxy -u HTTP_PROXY -u HTTPS_PROXY -u ALL_PROXY -u no_proxy -u ProgramData \
  PATH="$HERE/stand_ins:$HERE/ping_recorder:$PATH" \
  PING_RECORD="$TOP/ping-calls" \
  ${PING_WAY:+BRIMOL_PING_WAY=$PING_WAY} \
  BRIMOL_DATA="$DATA" \
  BRIMOL_INTERNET_TARGETS="$LAN_ROUTER_IP:443,$LAN_ROUTER_IP:80" \
  BRIMOL_SPEEDTEST_URL=http://127.0.0.1:9 \
  BRIMOL_TELEGRAM_API=http://127.0.0.1:9 \
  "${WITHOUT_NET_RAW[@]}" "$BIN" run
AGENT=$LAN_LAST_PID

# The capabilities of the agent itself, once the commands before it have
# exec'd it: CAP_NET_RAW (bit 13 of CapEff) only when it may sweep by ARP.
agent_execd() { [[ $(readlink "/proc/$AGENT/exe") == "$BIN" ]]; }
wait_until 10 "agent process" agent_execd || abort "the agent did not start"
CAP_EFF=$(awk '/^CapEff:/ {print $2}' "/proc/$AGENT/status")
[[ $CAP_EFF =~ ^[0-9a-f]{16}$ ]] || abort "cannot read the agent's capabilities: \"$CAP_EFF\""
expect_eq "the agent runs $NET_RAW CAP_NET_RAW (CapEff $CAP_EFF)" "$(((0x$CAP_EFF >> 13) & 1))" "$ARP_SWEEP"

SCAN_LINE="scan: [0-9]+ devices online on $(literal "$SUBNET")"
readonly SCAN_LINE

# --- the first scan --------------------------------------------------------------

wait_until 60 "first scan" log_has 1 "$SCAN_LINE" || abort "the first scan did not end"
T1=$(now)
ok "first scan ended $(calc "int(($T1 - $T0) * 10 + 0.5) / 10") s after the start"
case $PING_WAY in
  datagram) way_line="ping: ICMP datagram sockets" ;;
  raw) way_line="ping: raw ICMP sockets" ;;
  tool) way_line="ping: the ping tool, one process per request" ;;
  *) way_line=$(grep -oE "ping: .*" "$AGENT_ERR" | head -n 1) ;;
esac
if ((ARP_SWEEP)); then sweep_line="scan: ARP sweep"; else sweep_line="scan: ping and TCP sweep"; fi
expect_eq "the log says once which way the agent pings, and on the next line how it sweeps the link" \
  "$(log_count "$(literal "$way_line")")/$(log_count "scan: (ARP sweep|ping and TCP sweep)")/$(grep -A 1 -F " $way_line" "$AGENT_ERR" | sed -n 2p | cut -c21-)" \
  "1/1/$sweep_line"

# The twins' address is one device, with the MAC of whichever twin the
# sweep heard first (the ARP sweep), or the one the agent's own ARP cache
# took (the ping sweep). The bridge floods a broadcast to its ports in one
# order, so every scan hears the same twin first; a change would make the
# other twin a new device.
TWIN_MAC=$(py "$STATE" 'print(" ".join(dev.get("mac", "-") for dev in d["devices"].values() if dev["ip"] == args[0]))' "$TWIN_IP")
case $TWIN_MAC in
  "$TWIN_A_MAC") OTHER_TWIN_MAC=$TWIN_B_MAC ;;
  "$TWIN_B_MAC") OTHER_TWIN_MAC=$TWIN_A_MAC ;;
  *) OTHER_TWIN_MAC="" ;;
esac
expect_eq "first scan: $TWIN_IP is one device, with the MAC of one twin" \
  "$TWIN_MAC$([[ -n $OTHER_TWIN_MAC ]] && echo " (a twin's)")" "$TWIN_MAC (a twin's)"

# The scan's expectations that differ by the sweep: silent is found by ARP
# alone; the pc, which ignores ping, keeps its ARP round trip as latency,
# or is found by its port after the ping's time-out.
if ((ARP_SWEEP)); then
  DEVICES_ONLINE=7
  SILENT_DEVICE=$'\n'"$SILENT_IP|$SILENT_MAC|Synology|silent.lan|unknown||online|key=mac"
  SILENT_STAMPS=$'\n'"$SILENT_IP True True True"
  SILENT_LATENCY=$'\n'"$SILENT_IP under 800 ms"
  SILENT_SEEN=$'\n'"$SILENT_IP scan1 scan2"
  PC_LATENCY="under 800 ms"
  LATENCY_WHAT="every host under the ping's 800 ms time-out, the pc and silent, which ignore ping, with their ARP round trip"
else
  DEVICES_ONLINE=6
  SILENT_DEVICE="" SILENT_STAMPS="" SILENT_LATENCY="" SILENT_SEEN=""
  PC_LATENCY="800 ms or more"
  LATENCY_WHAT="hosts that answer ping under its 800 ms time-out; the pc, which ignores it, found by its port after it"
fi
readonly DEVICES_ONLINE SILENT_DEVICE SILENT_STAMPS SILENT_LATENCY SILENT_SEEN PC_LATENCY

expect_eq "first scan: log line" "$(grep -oE "$SCAN_LINE\$" "$AGENT_ERR")" "scan: $DEVICES_ONLINE devices online on $SUBNET"
expect_eq "first scan: every host with its vendor, host name, ports and type" "$(py "$STATE" 'print(device_lines())')" \
  "192.168.77.1|$ROUTER_MAC|TP-LINK|router.lan|router|80,443|online|key=mac
192.168.77.10|$AGENT_MAC|Intel Corporate|agent.lan|unknown||online|key=mac
192.168.77.20|$CAMERA_MAC|Hangzhou Hikvision|camera.lan|camera|554,8000|online|key=mac
192.168.77.30|$PRINTER_MAC|Hewlett Packard|printer.lan|printer|631,9100|online|key=mac
192.168.77.40|$PC_MAC|Dell|pc.lan|computer|445,3389|online|key=mac
$TWIN_IP|$TWIN_MAC|Microsoft|twin.lan|unknown||online|key=mac$SILENT_DEVICE"
expect_eq "first scan: one time stamp (firstSeen = lastSeen = lastScan), latency 0 only for the agent itself" \
  "$(py "$STATE" '
stamp = d["lastScan"]
for dev in sorted(d["devices"].values(), key=by_ip):
    print(dev["ip"], dev["firstSeen"] == stamp, dev["lastSeen"] == stamp, dev.get("latencyMs", 0) > 0)')" \
  "192.168.77.1 True True True
192.168.77.10 True True False
192.168.77.20 True True True
192.168.77.30 True True True
192.168.77.40 True True True
$TWIN_IP True True True$SILENT_STAMPS"
expect_eq "first scan: $LATENCY_WHAT" \
  "$(py "$STATE" '
for dev in sorted(d["devices"].values(), key=by_ip):
    if dev["ip"] != "192.168.77.10":
        print(dev["ip"], "under 800 ms" if dev["latencyMs"] < 800 else "800 ms or more")')" \
  "192.168.77.1 under 800 ms
192.168.77.20 under 800 ms
192.168.77.30 under 800 ms
192.168.77.40 $PC_LATENCY
$TWIN_IP under 800 ms$SILENT_LATENCY"
if ((ARP_SWEEP)); then
  expect_eq "first scan: the ARP conflict at $TWIN_IP is logged once, the MAC kept first" \
    "$(grep -cF " scan: ARP conflict: " "$AGENT_ERR")/$(log_count "$(literal "scan: ARP conflict: $TWIN_IP claimed by $TWIN_MAC and $OTHER_TWIN_MAC")")" \
    "1/1"
else
  expect_eq "first scan: no ARP conflict logged by the ping sweep" "$(grep -cF " scan: ARP conflict" "$AGENT_ERR")" 0
fi

ping_calls=$({ wc -l <"$TOP/ping-calls"; } 2>/dev/null || echo 0)
if [[ $PING_WAY == tool ]]; then
  # One call per device the ARP sweep found (the agent pings not itself);
  # the record's last word is the address.
  found=$(py "$STATE" 'print(" ".join(sorted(dev["ip"] for dev in d["devices"].values() if dev["ip"] != "192.168.77.10")))')
  pinged=$(awk '{print $NF}' "$TOP/ping-calls" | LC_ALL=C sort -u | paste -sd ' ')
  expect_eq "the tool way runs the ping tool only for the devices found ($ping_calls calls)" \
    "$pinged/$((ping_calls > 0 && ping_calls <= DEVICES_ONLINE))" "$found/1"
elif [[ -n $PING_WAY ]]; then
  expect_eq "the $PING_WAY way runs no ping tool" "$ping_calls" 0
fi
expect_eq "first scan raises no event" "$(py "$STATE" 'print(d["events"] or [], d["nextEvent"])')" "[] 0"
SCAN1_STAMP=$(py "$STATE" 'print(d["lastScan"])')

# --- changes on the LAN ----------------------------------------------------------

# The internet goes away: the router's target listeners stop.
own_namespace_stop "$INTERNET"
T_STOP=$(now)
# The watched camera goes away: its listeners stop and its link goes down, so
# it answers neither TCP nor ping.
own_namespace_stop "$CAMERA"
ip -n "$(lan_host_ns camera)" link set eth0 down || abort "cannot take the camera's link down"
# A port opens on the router.
lan_listen router "$LIFETIME" 8080 || abort "router listener on 8080"
# A new host joins.
lan_add_host phone 50 "$PHONE_MAC" || abort "cannot add the phone"
lan_check_all || abort "the namespaces are not what this test made (after adding the phone)"
lan_listen phone "$LIFETIME" 62078 || abort "phone listener"

wait_until $((CHECK_PERIOD + SLACK)) '"internet down" log line' log_has 1 "internet down" ||
  fail "no \"internet down\" line within one check period of the outage"
while (($(calc "$(now) < $T_STOP + $OUTAGE_SECONDS"))); do sleep 0.2; done
lan_listen router "$LIFETIME" 443 80 || abort "router listeners, restarted"
T_START=$(now)
OUTAGE=$(calc "int($T_START - $T_STOP + 0.5)")
ok "the internet targets were closed for $OUTAGE s"

wait_until $((CHECK_PERIOD + SLACK)) "internetDown event" log_has 1 "event: Internet was down [0-9hms]+ — From [0-9]{2}:[0-9]{2} to [0-9]{2}:[0-9]{2}" ||
  fail "no internetDown event within one check period of the end of the outage"

readonly OFFLINE_DETAIL="192.168.77.20 · check power / PoE port and cable"
wait_until 80 "cameraOffline event" log_has 1 "$(literal "event: Hall camera is offline — $OFFLINE_DETAIL")" ||
  fail "no cameraOffline event within 80 s"

# --- the second scan -------------------------------------------------------------

wait_until 100 "second scan" log_has 2 "$SCAN_LINE" || abort "the second scan did not end"
expect_eq "second scan: log line" "$(grep -oE "$SCAN_LINE\$" "$AGENT_ERR" | tail -n 1)" "scan: $DEVICES_ONLINE devices online on $SUBNET"
expect_eq "second scan: the phone is new, the router shows 8080, the camera is offline with its record kept" \
  "$(py "$STATE" 'print(device_lines())')" \
  "192.168.77.1|$ROUTER_MAC|TP-LINK|router.lan|router|80,443,8080|online|key=mac
192.168.77.10|$AGENT_MAC|Intel Corporate|agent.lan|unknown||online|key=mac
192.168.77.20|$CAMERA_MAC|Hangzhou Hikvision|camera.lan|camera|554,8000|offline|key=mac
192.168.77.30|$PRINTER_MAC|Hewlett Packard|printer.lan|printer|631,9100|online|key=mac
192.168.77.40|$PC_MAC|Dell|pc.lan|computer|445,3389|online|key=mac
192.168.77.50|$PHONE_MAC|Apple|phone.lan|phone|62078|online|key=mac
$TWIN_IP|$TWIN_MAC|Microsoft|twin.lan|unknown||online|key=mac$SILENT_DEVICE"
expect_eq "second scan: first and last seen" "$(py "$STATE" '
scan1, scan2 = args[0], d["lastScan"]
print(scan2 > scan1)
for dev in sorted(d["devices"].values(), key=by_ip):
    first = "scan1" if dev["firstSeen"] == scan1 else "scan2" if dev["firstSeen"] == scan2 else dev["firstSeen"]
    last = "scan1" if dev["lastSeen"] == scan1 else "scan2" if dev["lastSeen"] == scan2 else dev["lastSeen"]
    print(dev["ip"], first, last)' "$SCAN1_STAMP")" \
  "True
192.168.77.1 scan1 scan2
192.168.77.10 scan1 scan2
192.168.77.20 scan1 scan1
192.168.77.30 scan1 scan2
192.168.77.40 scan1 scan2
192.168.77.50 scan2 scan2
$TWIN_IP scan1 scan2$SILENT_SEEN"
expect_eq "second scan: one newDevice event in the log" \
  "$(log_count "$(literal "event: New device: phone.lan — 192.168.77.50 · $PHONE_MAC")")" 1
expect_eq "second scan: one openPort event in the log, for 8080 only" \
  "$(grep -cF "event: New open port on the router — " "$AGENT_ERR")/$(log_count "$(literal "event: New open port on the router — Port 8080 · 192.168.77.1")")" "1/1"

# --- the camera comes back -------------------------------------------------------

ip -n "$(lan_host_ns camera)" link set eth0 up || abort "cannot bring the camera's link up"
lan_listen camera "$LIFETIME" 554 8000 || abort "camera listeners, restarted"
wait_until 80 "back-online event" log_has 1 "$(literal "event: Hall camera is back online — 192.168.77.20")" ||
  fail "no event for the camera coming back within 80 s"

# --- stop, and the saved record --------------------------------------------------

stop_agent TERM 15
expect_eq "the agent ends with status 0 on SIGTERM" "$STATUS" 0
T_END=$(now)

expect_eq "event list: exactly the five events, with their texts" "$(py "$STATE" '
for e in sorted(d["events"], key=lambda e: (e["kind"], e["title"])):
    title = re.sub(r"^Internet was down \S+$", "Internet was down <D>", e["title"])
    detail = re.sub(r"^From \d\d:\d\d to \d\d:\d\d$", "From <HH:MM> to <HH:MM>", e["detail"])
    print(e["kind"], "|", title, "|", detail, "|", e["severity"])')" \
  "cameraOffline | Hall camera is offline | $OFFLINE_DETAIL | critical
info | Hall camera is back online | 192.168.77.20 | info
internetDown | Internet was down <D> | From <HH:MM> to <HH:MM> | critical
newDevice | New device: phone.lan | 192.168.77.50 · $PHONE_MAC | warn
openPort | New open port on the router | Port 8080 · 192.168.77.1 | warn"
expect_eq "event list: ids 1 to 5 in time order, the camera offline before it is back" "$(py "$STATE" '
ev = d["events"]
print([e["id"] for e in ev], d["nextEvent"], [when(e["time"]) for e in ev] == sorted(when(e["time"]) for e in ev))
kinds = [e["kind"] for e in ev]
print(kinds.index("cameraOffline") < kinds.index("info"))')" \
  "[1, 2, 3, 4, 5] 5 True
True"
expect_eq "every event is logged once as \"event: <title> — <detail>\"" "$(py "$STATE" '
lines = open(args[0], encoding="utf-8").read().splitlines()
for e in d["events"]:
    print(sum(1 for l in lines if l[20:] == "event: " + e["title"] + " — " + e["detail"]))' "$AGENT_ERR")" \
  "1
1
1
1
1"
expect_eq "\"internet down\" logged once" "$(log_count "internet down")" 1

# The outage: netDownAt is the first check after the targets closed, the
# event the first check after they opened again; the title's length is the
# time between the two, which differs from the measured outage by less than
# one check period.
expect_eq "internetDown: its start and end lie within one check period of the measured outage, the title gives their distance, the detail their local times" \
  "$(py "$STATE" '
t_stop, t_start, period, slack = float(args[0]), float(args[1]), int(args[2]), int(args[3])
e = next(e for e in d["events"] if e["kind"] == "internetDown")
down, up = when(d["netDownAt"]), when(e["time"])
shown = duration_seconds(e["title"][len("Internet was down "):])
print("start in window:", t_stop - 1 <= down <= t_stop + period + slack, round(down - t_stop, 1))
print("end in window:", t_start - 1 <= up <= t_start + period + slack, round(up - t_start, 1))
print("title matches:", abs(shown - (up - down)) <= 1, shown, round(up - down, 1))
print("detail matches:", e["detail"] == "From %s to %s" % (hour_minute(down), hour_minute(up)))
print("up again:", d["netUp"])' "$T_STOP" "$T_START" "$CHECK_PERIOD" "$SLACK" | sed -E 's/ True .*/ True/')" \
  "start in window: True
end in window: True
title matches: True
detail matches: True
up again: True"
echo "       measured outage ${OUTAGE}s; event: $(grep -oE 'Internet was down [0-9hms]+ — .*' "$AGENT_ERR")"

expect_eq "latency samples: lost during the outage, answered before and after" "$(py "$STATE" '
t_stop, t_start, t_end = float(args[0]), float(args[1]), float(args[2])
lat = d["latency"]
down = [s for s in lat if s["ms"] == -1]
up = [s for s in lat if s["ms"] != -1]
print("lost samples:", len(down) >= 1 and all(s["loss"] == 1 and t_stop - 1 <= when(s["t"]) <= t_start + 1 for s in down))
print("answered samples:", len(up) >= 2 and all(s["loss"] == 0 and s["ms"] >= 0 for s in up))
print("all within the run:", all(float(args[3]) - 1 <= when(s["t"]) <= t_end + 1 for s in lat))' \
  "$T_STOP" "$T_START" "$T_END" "$T0")" \
  "lost samples: True
answered samples: True
all within the run: True"

expect_eq "watched camera: up now, and its uptime counts the checks that found it down" "$(py "$STATE" '
print(d["hostUp"])
buckets = d["uptime"]["192.168.77.20"].values()
up, total = sum(b["u"] for b in buckets), sum(b["t"] for b in buckets)
print(total >= 3, 1 <= total - up <= total - 2)')" \
  "{'192.168.77.20': True}
True True"

# Each scan logs the conflict before its end; a line after the last end
# belongs to a scan that the stop cut short.
if ((ARP_SWEEP)); then
  expect_eq "every scan logged the ARP conflict at $TWIN_IP once, with the same MACs, and no other conflict" \
    "$("$PY" - "$AGENT_ERR" "scan: ARP conflict: $TWIN_IP claimed by $TWIN_MAC and $OTHER_TWIN_MAC" <<'PY'
import re, sys
messages = [line[20:] for line in open(sys.argv[1], encoding="utf-8").read().splitlines()]
per_scan, n, other = [], 0, 0
for m in messages:
    if re.fullmatch(r"scan: \d+ devices online on .*", m):
        per_scan.append(n)
        n = 0
    elif m == sys.argv[2]:
        n += 1
    elif m.startswith("scan: ARP conflict: "):
        other += 1
each = "one in each" if all(c == 1 for c in per_scan) else "conflict lines per scan: %s" % per_scan
print("%d scans, %s, %s after the last, %d other" % (len(per_scan), each, "at most one" if n <= 1 else n, other))
PY
)" "$(log_count "$SCAN_LINE") scans, one in each, at most one after the last, 0 other"
fi
expect_eq "every log line is \"YYYY/MM/DD HH:MM:SS message\" and no scan failed" \
  "$(grep -cvE "^${LOG_STAMP} " "$AGENT_ERR")/$(grep -E "^${LOG_STAMP} scan: " "$AGENT_ERR" |
    grep -vE " scan: (ARP sweep|ping and TCP sweep|ARP conflict: .*)\$" | grep -cvE " ${SCAN_LINE}\$")" "0/0"
expect_eq "the log ends with \"stopping\"" "$(tail -n 1 "$AGENT_ERR" | cut -c21-)" "stopping"

echo "       the run took $(calc "int($T_END - $T0 + 0.5)") s; agent log:"
sed 's/^/         /' "$AGENT_ERR"

if ((FAILS)); then
  echo "$NAME: $FAILS check(s) failed"
  exit 1
fi
echo "$NAME: passed"
