#!/usr/bin/env bash
# Devices that reverse DNS can't name, named by what they tell when the
# agent asks them, on a test LAN of real responders from Debian:
# - printer (.20): python3-zeroconf announcing Office-Printer.local with
#   _ipp._tcp and a device-info model: named, typed printer, its model kept;
#   renamed to Front-Printer between two scans, the new name shows;
# - pc (.30): Samba's nmbd as STUDY-PC: named, typed computer;
# - media (.40): minidlna as "Living Room": named by its friendlyName, its
#   modelName kept;
# - nas (.45): nmbd as DEN-NAS and minidlna together: typed nas;
# - silent (.50): answers nothing of the three: stays unnamed and unknown;
# - named (.60): has a PTR record (dnsmasq) and announces another name by
#   mDNS: keeps its DNS name;
# - liar (.70): answers mDNS and NetBIOS with junk and SSDP with a LOCATION
#   on decoy (.75), which is never fetched;
# - decoy (.75): answers SSDP with a description on itself that is over the
#   64 KiB bound: not taken.
# The agent's mDNS responder on 5353 keeps answering the app's browse.
#
#   bash tests/system/naming_test.sh <path to brimol-agent>
#
# Needs root. Takes about 40 s: two scans, and the responders' starts.
readonly NAME=naming_test
readonly LIFETIME=300 # every helper process ends by itself
NAME_LIFETIME=$LIFETIME
# shellcheck source=prelude.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/prelude.sh"
# shellcheck source=lan_namespaces.sh
source "$HERE/lan_namespaces.sh"
# shellcheck source=agent_on_lan.sh
source "$HERE/agent_on_lan.sh"
# shellcheck source=name_responders.sh
source "$HERE/name_responders.sh"

need_agent_binary "${1:-}"
need_tools /usr/sbin/nmbd /usr/sbin/minidlnad /usr/sbin/dnsmasq curl
make_scratch brimol-naming
readonly TOKEN=naming-test-token-0123456789abcdef
readonly PORT=7621

lan_init "bnam$$" "$TOP" || abort "cannot set up the test LAN"
lan_make_bridge || abort "cannot make the bridge namespace"
lan_add_host router 1 50:C7:BF:00:00:01 || abort "cannot add the router"
lan_add_host agent 10 00:1B:21:00:00:10 gw || abort "cannot add the agent's host"
for host in printer=20 pc=30 media=40 nas=45 silent=50 named=60 liar=70 decoy=75; do
  lan_add_host "${host%=*}" "${host#*=}" "02:00:00:00:00:${host#*=}" || abort "cannot add ${host%=*}"
done
AGENT_NS=$(lan_host_ns agent)
check_lan_or_abort

# --- the responders ------------------------------------------------------------

lan_dnsmasq "$LIFETIME" router=1 agent=10 named=60 || abort "dnsmasq"
name_start_zeroconf printer Office-Printer _ipp._tcp "model=LaserJet 400" || abort "zeroconf on printer"
name_start_zeroconf named Wrong-Name _http._tcp || abort "zeroconf on named"
name_start_nmbd pc STUDY-PC || abort "nmbd on pc"
name_start_nmbd nas DEN-NAS || abort "nmbd on nas"
name_start_minidlna media "Living Room" || abort "minidlna on media"
name_start_minidlna nas "Den Media" || abort "minidlna on nas"
# liar HOST ADDRESS LOCATION [DESCRIPTION_BYTES]: name_liar.py on HOST.
liar() {
  local host=$1
  shift
  lan_start "$(lan_host_ns "$host")" "$TOP/liar.$host.out" "$TOP/liar.$host.err" \
    timeout "$LIFETIME" "$PY" "$HERE/name_liar.py" "$TOP/liar.$host.ready" "$@"
  wait_for_file "$TOP/liar.$host.ready" || abort "the liar on $host did not start: $(cat "$TOP/liar.$host.err")"
}
wait_for_file() {
  local i
  for ((i = 0; i < 200; i++)); do
    [[ -e $1 ]] && return 0
    sleep 0.05
  done
  return 1
}
liar liar "$LAN_PREFIX.70" "http://$LAN_PREFIX.75:8080/from-the-liar.xml"
liar decoy "$LAN_PREFIX.75" "http://$LAN_PREFIX.75:8080/big.xml" 70000
name_wait_nmbd agent pc STUDY-PC 30 || abort "nmbd on pc does not answer"
name_wait_nmbd agent nas DEN-NAS 30 || abort "nmbd on nas does not answer"
ok "zeroconf, nmbd, minidlna and the stand-ins answer on the LAN"

# --- the agent -----------------------------------------------------------------

DATA="$TOP/data"
new_data_dir "$DATA" <<JSON
{
  "name": "naming-test",
  "port": $PORT,
  "paired": [{"tokenHash": "$(token_hash "$TOKEN")", "device": "test phone", "created": "2026-01-01T00:00:00Z"}],
  "scanEveryMinutes": 60
}
JSON
lan_run_agent "$DATA" "$TOP/agent.out"

scans() { grep -cE "scan: [0-9]+ devices online on 192\.168\.77\.0/24$" "$AGENT_ERR"; }
await_scans() {
  local i
  for ((i = 0; i < 300; i++)); do
    (($(scans) >= $1)) && return 0
    kill -0 "$AGENT" 2>/dev/null || abort "the agent ended: $(tail -5 "$AGENT_ERR")"
    sleep 0.1
  done
  abort "scan $1 did not end within 30 s"
}
await_scans 1

# device IP FIELD: the stored FIELD of the device at IP ("-" when absent).
device() {
  "$PY" - "$DATA/state.json" "$1" "$2" <<'PY'
import json, sys
devices = json.load(open(sys.argv[1], encoding="utf-8"))["devices"].values()
found = [d for d in devices if d["ip"] == sys.argv[2]]
print(found[0].get(sys.argv[3], "-") if found else "(not found)")
PY
}
expect_device() { expect_eq "$1: $3" "$(device "$LAN_PREFIX.$2" "$3")" "$4"; }

expect_device "mDNS host name" 20 hostname Office-Printer
expect_device "mDNS printer service" 20 type printer
expect_device "mDNS device-info model" 20 model "LaserJet 400"
expect_device "NetBIOS workstation name" 30 hostname STUDY-PC
expect_device "NetBIOS name" 30 type computer
expect_device "UPnP friendlyName" 40 hostname "Living Room"
DLNA_MODEL=$(lan_exec "$AGENT_NS" curl -s --max-time 5 "http://$LAN_PREFIX.40:$NAME_DLNA_PORT/rootDesc.xml" |
  sed -n 's|.*<modelName>\([^<]*\)</modelName>.*|\1|p' | head -1)
expect_device "UPnP modelName, as minidlna's description gives it" 40 model "$DLNA_MODEL"
expect_device "NetBIOS before UPnP" 45 hostname DEN-NAS
expect_device "a media server with a NetBIOS name" 45 type nas
expect_device "a device that tells nothing" 50 hostname -
expect_device "a device that tells nothing" 50 type unknown
expect_device "a DNS name wins over mDNS" 60 hostname named.lan
expect_device "junk answers" 70 hostname -
expect_device "junk answers" 70 model -
expect_device "an oversized description" 75 hostname -
expect_eq "the decoy's own description is fetched (so its log shows fetches)" \
  "$(grep -c "GET /big.xml from $LAN_PREFIX.10" "$TOP/liar.decoy.out")" 1
expect_eq "a LOCATION on another address is never fetched" \
  "$(grep -c from-the-liar "$TOP/liar.decoy.out")" 0
BROWSED=$(lan_exec "$(lan_host_ns silent)" "$PY" "$HERE/mdns_peer.py" browse "$LAN_PREFIX.50" 5)
expect_eq "the agent's own mDNS responder still answers a browse" \
  "$(printf '%s' "$BROWSED" | "$PY" -c 'import json, sys; print(json.load(sys.stdin).get("name"))')" \
  "naming-test._brimol._tcp.local."

# --- a rename between scans ----------------------------------------------------

name_start_zeroconf printer Front-Printer _ipp._tcp "model=LaserJet 400" || abort "zeroconf renamed"
lan_exec "$AGENT_NS" curl -sk --max-time 5 -o /dev/null -X POST -H "Authorization: Bearer $TOKEN" \
  "https://127.0.0.1:$PORT/api/scan" || fail "POST /api/scan"
await_scans 2
expect_device "a rename shows at the next scan" 20 hostname Front-Printer
expect_device "a name told once stays while the device is asked again" 30 hostname STUDY-PC

finish
