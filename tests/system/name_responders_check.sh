#!/usr/bin/env bash
# The name responders of name_responders.sh, each asked by a real client
# from another host of a test LAN, as the agent's scan will ask them:
#
# - nmbd on the pc: `nmblookup -A` from the phone lists its names;
# - minidlna on the tv: an SSDP M-SEARCH from the phone to the group gets
#   replies with LOCATION, and curl reads the description there; one sent
#   to the tv's own address gets none;
# - zeroconf on the printer: dig asks it single queries from an ephemeral
#   port (mDNS legacy unicast), and name_clients.py reads the same replies
#   leniently, section by section. dig (BIND 9.18) rejects some of them
#   (FORMERR) or shows them in part, depending on the order zeroconf puts
#   their records in: python3-zeroconf 0.47 writes an NSEC's type bitmap
#   with two-byte window and length fields, and an instance without
#   properties with a TXT of no bytes;
# - each renamed (stopped, started with a new name) answers with the new
#   name only.
#
# It prints how long each responder took from its start to its first
# answer, and the answers themselves. No agent takes part: this shows the
# peers that the system tests of the agent's naming build on.
#
#   bash tests/system/name_responders_check.sh
#
# Needs root, samba (nmbd), samba-common-bin (nmblookup), minidlna,
# bind9-dnsutils (dig), curl and python3-zeroconf. Takes about 30 s.
readonly NAME="name_responders_check"
# shellcheck source=prelude.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/prelude.sh"
readonly PHONE_IP=192.168.77.50
readonly PC_IP=192.168.77.40
readonly TV_IP=192.168.77.60
readonly PRINTER_IP=192.168.77.30
readonly ANSWER_SECONDS=15 # the longest a responder may take to answer

# shellcheck source=lan_namespaces.sh
source "$HERE/lan_namespaces.sh"
# shellcheck source=agent_on_lan.sh
source "$HERE/agent_on_lan.sh"
# shellcheck source=name_responders.sh
source "$HERE/name_responders.sh"

(($# == 0)) || { echo "$NAME: usage: $0" >&2; exit 2; }
need_tools nmbd nmblookup minidlnad dig curl
need_python_module zeroconf python3-zeroconf
make_scratch brimol-names

# --- the LAN -------------------------------------------------------------------

lan_init "bname$$" "$TOP" || abort "cannot set up the test LAN"
lan_make_bridge || abort "cannot make the bridge namespace"
lan_add_host printer 30 3C:52:82:00:00:30 || abort "cannot add the printer"
lan_add_host pc 40 F8:BC:12:00:00:40 || abort "cannot add the pc"
lan_add_host phone 50 00:0D:93:00:00:50 || abort "cannot add the phone"
lan_add_host tv 60 A8:23:FE:00:00:60 || abort "cannot add the tv"
PHONE_NS=$(lan_host_ns phone)
check_lan_or_abort

now_ms() { echo $(($(date +%s%N) / 1000000)); }
# seconds_since MS: the seconds from MS (now_ms) to now, to a tenth.
seconds_since() { awk -v d=$(($(now_ms) - $1)) 'BEGIN { printf "%.1f", d / 1000 }'; }
# on_phone CMD...: CMD on the phone, behind the guard, ended after 30 s.
on_phone() { lan_exec "$PHONE_NS" timeout 30 "$@"; }
# json FILTER: FILTER (a Python expression over `d`, the JSON object on the
# standard input) printed, one line per item when it is a list.
json() {
  "$PY" -c '
import json, sys
d = json.load(sys.stdin)
v = eval(sys.argv[1])
print("\n".join(map(str, v)) if isinstance(v, list) else v)' "$1"
}

# --- nmbd ----------------------------------------------------------------------

# node_status_names: the names nmblookup -A lists for the pc, one per line
# as "NAME <xx> [<GROUP>]", sorted.
node_status_names() {
  name_nmblookup phone -A "$PC_IP" 2>/dev/null |
    awk '$2 ~ /^<..>$/ {print $1, $2, ($4 == "<GROUP>" ? "<GROUP>" : "")}' | sed 's/ $//' | LC_ALL=C sort
}

t0=$(now_ms)
name_start_nmbd pc OFFICE-PC || abort "nmbd does not start: $(cat "$NAME_DIR/stdout")"
bound=$(seconds_since "$t0")
name_wait_nmbd phone pc OFFICE-PC "$ANSWER_SECONDS" || abort "nmbd does not answer node status"
ok "nmbd: sockets open $bound s after its start, node status answered after $(seconds_since "$t0") s"
echo "       nmblookup -A $PC_IP from the phone:"
name_nmblookup phone -A "$PC_IP" 2>&1 | sed 's/^/         /'
expect_eq "nmbd: node status lists the workstation, messenger and server names and the workgroup's" \
  "$(node_status_names)" "BRIMOLTEST <00> <GROUP>
BRIMOLTEST <1e> <GROUP>
OFFICE-PC <00>
OFFICE-PC <03>
OFFICE-PC <20>"

# --- minidlna ------------------------------------------------------------------

# msearch TARGET: name_clients.py's M-SEARCH from the phone to TARGET.
msearch() { name_msearch phone "$1" "$ANSWER_SECONDS"; }
# description: the tv's description as "field=value" lines.
description() {
  on_phone curl -sS --max-time 5 "http://$TV_IP:$NAME_DLNA_PORT/rootDesc.xml" | "$PY" -c '
import sys, xml.etree.ElementTree as ET
ns = {"u": "urn:schemas-upnp-org:device-1-0"}
device = ET.parse(sys.stdin).getroot().find("u:device", ns)
for field in ("friendlyName", "manufacturer", "modelName", "modelNumber", "deviceType", "UDN"):
    print(field + "=" + (device.findtext("u:" + field, "", ns)))'
}

t0=$(now_ms)
name_start_minidlna tv "Living Room TV" || abort "minidlna does not start: $(cat "$NAME_DIR/stderr")"
bound=$(seconds_since "$t0")
reply=$(msearch 239.255.255.250)
ok "minidlna: sockets open $bound s after its start, first M-SEARCH reply after $(seconds_since "$t0") s"
echo "       M-SEARCH ssdp:all to the group, from the phone: $(json 'len(d["replies"])' <<<"$reply") replies"
json '["%s %s | ST: %s | LOCATION: %s | SERVER: %s" % (r["from"], r["status"], r["headers"].get("ST"),
  r["headers"].get("LOCATION"), r["headers"].get("SERVER")) for r in d["replies"]]' <<<"$reply" | sed 's/^/         /'
expect_eq "minidlna: every reply to the group's M-SEARCH comes from the tv with LOCATION at its description" \
  "$(json 'sorted({r["from"] + " " + r["headers"].get("LOCATION", "") for r in d["replies"]})' <<<"$reply")" \
  "$TV_IP:1900 http://$TV_IP:$NAME_DLNA_PORT/rootDesc.xml"
expect_eq "minidlna: the replies name the root device and the MediaServer" \
  "$(json '"rootdevice" if any(r["headers"].get("ST") == "upnp:rootdevice" for r in d["replies"]) else "none"' <<<"$reply") $(
    json '"MediaServer" if any(r["headers"].get("ST", "").endswith(":device:MediaServer:1") for r in d["replies"]) else "none"' <<<"$reply")" \
  "rootdevice MediaServer"
expect_eq "minidlna: an M-SEARCH sent to the tv's own address gets no reply" \
  "$(name_msearch phone "$TV_IP" 3 | json 'len(d["replies"])')" 0
echo "       the description at http://$TV_IP:$NAME_DLNA_PORT/rootDesc.xml:"
description | sed 's/^/         /'
expect_eq "minidlna: the description's name, maker, model and type" \
  "$(description | grep -E '^(friendlyName|manufacturer|modelName|deviceType)=')" \
  "friendlyName=Living Room TV
manufacturer=Justin Maggard
modelName=Windows Media Connect compatible (MiniDLNA)
deviceType=urn:schemas-upnp-org:device:MediaServer:1"

# --- zeroconf ------------------------------------------------------------------

# ask NAME TYPE: name_clients.py's legacy unicast query from the phone to
# the printer, as JSON.
ask() { on_phone "$PY" "$NAME_CLIENTS" ask "$PHONE_IP" "$PRINTER_IP" "$1" "$2" 3; }
# records: the reply (JSON on the standard input) one record a line,
# "section: name TYPE ttl data", sorted within each section (zeroconf's
# order varies from run to run); "no reply" when none came.
records() {
  json '(["%s: %s %s %s %s" % (s, r[0], r[1], r[2], json.dumps(r[3])) for s in ("answer", "authority", "additional")
    for r in sorted(d[s], key=json.dumps)] or ["(no record)"]) if "error" not in d else ["no reply"]'
}
# dig_says NAME TYPE: how dig takes the printer's reply: its status, or
# why it took none.
dig_says() {
  local out
  out=$(on_phone dig +time=3 +tries=1 -p 5353 "@$PRINTER_IP" "$1" "$2" 2>&1)
  if grep -q 'Got bad packet' <<<"$out"; then
    grep -o 'Got bad packet: .*' <<<"$out"
  elif grep -q 'status:' <<<"$out"; then
    grep -oE 'status: [A-Z]+' <<<"$out" | head -n 1
  else
    echo "no reply"
  fi
}

t0=$(now_ms)
name_start_zeroconf printer laserjet _ipp._tcp:631 model=LaserJet || abort "zeroconf does not start"
ready=$(seconds_since "$t0")
ask laserjet.local a >/dev/null
ok "zeroconf: names claimed and announced $ready s after its start; first unicast answer after $(seconds_since "$t0") s"

readonly QUERIES=(
  "_services._dns-sd._udp.local ptr"
  "_ipp._tcp.local ptr"
  "laserjet._device-info._tcp.local txt"
  "_device-info._tcp.local ptr"
  "30.77.168.192.in-addr.arpa ptr"
  "laserjet.local a"
)
declare -A GOT=()
for query in "${QUERIES[@]}"; do
  read -r qname qtype <<<"$query"
  GOT[$query]=$(ask "$qname" "$qtype" | records)
  echo "       $qname ${qtype^^} (dig: $(dig_says "$qname" "$qtype")):"
  printf '         %s\n' "${GOT[$query]//$'\n'/$'\n'         }"
done
expect_eq "zeroconf: the service types" "${GOT[_services._dns-sd._udp.local ptr]}" \
  'answer: _services._dns-sd._udp.local. PTR 4500 "_device-info._tcp.local."
answer: _services._dns-sd._udp.local. PTR 4500 "_ipp._tcp.local."'
expect_eq "zeroconf: the printer's instance of _ipp._tcp, its SRV, TXT and address as additionals" \
  "$(grep -c '^answer: _ipp._tcp.local. PTR 4500 "laserjet._ipp._tcp.local."$' <<<"${GOT[_ipp._tcp.local ptr]}") $(
    grep -c '^additional: laserjet.local. A 120 "192.168.77.30"$' <<<"${GOT[_ipp._tcp.local ptr]}")" "1 1"
expect_eq "zeroconf: the model in the _device-info TXT" "${GOT[laserjet._device-info._tcp.local txt]}" \
  'answer: laserjet._device-info._tcp.local. TXT 4500 ["model=LaserJet"]'
expect_eq "zeroconf: the host name's address" \
  "$(grep '^answer:' <<<"${GOT[laserjet.local a]}")" 'answer: laserjet.local. A 120 "192.168.77.30"'
expect_eq "zeroconf: a unicast reply keeps the query's id and repeats its question" \
  "$(ask laserjet.local a | json '[d["id_matches"], d["questions"]]')" "True
[['laserjet.local.', 'A']]"
expect_eq "zeroconf: no reply to the reverse lookup of the printer's address" \
  "${GOT[30.77.168.192.in-addr.arpa ptr]}" "no reply"

# --- renames -------------------------------------------------------------------

t0=$(now_ms)
name_start_nmbd pc home-pc || abort "nmbd does not start again"
name_wait_nmbd phone pc HOME-PC "$ANSWER_SECONDS" || fail "nmbd, renamed, does not answer with HOME-PC"
ok "nmbd renamed: node status answered with the new name after $(seconds_since "$t0") s"
expect_eq "nmbd renamed: only the new name is listed, in capitals" "$(node_status_names | grep -v GROUP)" "HOME-PC <00>
HOME-PC <03>
HOME-PC <20>"

name_start_minidlna tv "Bedroom TV" || abort "minidlna does not start again"
name_wait_minidlna phone tv "$ANSWER_SECONDS" || fail "minidlna, renamed, does not answer"
reply=$(msearch 239.255.255.250)
expect_eq "minidlna renamed: the description at the same LOCATION has the new name" \
  "$(json 'sorted({r["headers"].get("LOCATION", "") for r in d["replies"]})' <<<"$reply") $(
    description | grep '^friendlyName=')" "http://$TV_IP:$NAME_DLNA_PORT/rootDesc.xml friendlyName=Bedroom TV"

name_start_zeroconf printer inkjet _ipp._tcp:631 model=OfficeJet || abort "zeroconf does not start again"
expect_eq "zeroconf renamed: the new host name and model answer, the old name does not" \
  "$(ask inkjet.local a | records | grep '^answer:')
$(ask inkjet._device-info._tcp.local txt | records)
$(ask laserjet.local a | records)" \
  'answer: inkjet.local. A 120 "192.168.77.30"
answer: inkjet._device-info._tcp.local. TXT 4500 ["model=OfficeJet"]
no reply'

finish
