#!/usr/bin/env bash
# The monitoring routes of the phone API, end to end with the real binary:
# a paired phone on a test LAN reads them over HTTPS with curl, and every
# reply is compared whole, byte for byte, with what the agent must know at
# that moment.
#
# - A fresh agent: /api/speed null; /api/devices, /api/events,
#   /api/latency and /api/uptime []; /api/lldp and /api/status (13 keys,
#   lastScan 0001-01-01T00:00:00Z, lastSpeed null, the detected network).
# - Two POST /api/scan sent while the first scan runs make one more scan,
#   not two.
# - After the scans: the devices with vendor, host name, ports, type and
#   times, in address order (192.168.77.9 before .10 before .100); status
#   and latency agree; a host that joins is found by a requested scan and
#   raises one newDevice event, which /api/events filters by "since".
# - POST /api/watch merges by address (C, A, B and "watching" 3, in
#   config.json and /api/uptime); an address that is no IP address or host
#   name is refused with 400 and changes nothing, even beside a good one.
# - POST /api/rules replaces the whole record in config.json (a key left
#   out is cleared); a body of the wrong shape changes nothing.
# - POST /api/speed/run with no speed-test service: 502, nothing stored.
# - A restart with a state.json made here: the exact replies for stored
#   devices (sorted by address, not by text), events since a time (to the
#   nanosecond, "+" offsets), latency by hours, speed results, uptime
#   percentages and hourly timelines, and the status that sums them up.
#
#   bash tests/system/monitoring_api_test.sh <path to brimol-agent>
#
# The LAN (lan_namespaces.sh): namespaces joined by a bridge in a namespace
# of its own, 192.168.77.0/24. The router (.1) answers reverse lookups
# (dnsmasq) and listens on 80 and 443; the agent (.10) runs behind the LAN
# guard; a phone (.50) and a printer (.100) listen on their ports; a pc
# (.9) joins later. The internet targets are two addresses of the LAN that
# nobody holds and then the router's 443, so the first internet check takes
# about 6 s; the speed-test service, the Telegram API and the webhook point
# at a closed loopback port. Needs root. Takes about a minute.
readonly NAME="monitoring_api_test"
# shellcheck source=prelude.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/prelude.sh"
readonly PORT=17641
readonly AGENT_IP=192.168.77.10
readonly AGENT_NAME="monitor-test"
readonly LIFETIME=300 # seconds; every helper process ends by itself
readonly ZERO_TIME=0001-01-01T00:00:00Z

# shellcheck source=lan_namespaces.sh
source "$HERE/lan_namespaces.sh"
# shellcheck source=api_checks.sh
source "$HERE/api_checks.sh"
# shellcheck source=agent_on_lan.sh
source "$HERE/agent_on_lan.sh"

need_agent_binary "${1:-}"
need_tools curl openssl sha256sum dnsmasq setpriv
make_scratch brimol-mon

# --- the LAN -------------------------------------------------------------------

readonly ROUTER_MAC=50:C7:BF:00:00:01  # TP-LINK
readonly AGENT_MAC=00:1B:21:00:00:10   # Intel Corporate
readonly PHONE_MAC=00:0D:93:00:00:50   # Apple
readonly PRINTER_MAC=3C:52:82:00:00:64 # Hewlett Packard
readonly PC_MAC=F8:BC:12:00:00:09      # Dell

lan_init "bmon$$" "$TOP" || abort "cannot set up the test LAN"
lan_make_bridge || abort "cannot make the bridge namespace"
lan_add_host router 1 "$ROUTER_MAC" || abort "cannot add the router"
lan_add_host agent 10 "$AGENT_MAC" gw || abort "cannot add the agent's host"
lan_add_host phone 50 "$PHONE_MAC" || abort "cannot add the phone"
lan_add_host printer 100 "$PRINTER_MAC" || abort "cannot add the printer"
AGENT_NS=$(lan_host_ns agent)
PHONE_NS=$(lan_host_ns phone)

check_lan_or_abort

lan_dnsmasq "$LIFETIME" router=1 agent=10 phone=50 printer=100 pc=9
lan_listen router "$LIFETIME" 443 80 || abort "router listeners"
ROUTER_LISTENER=$LAN_LAST_PID
lan_listen phone "$LIFETIME" 62078 || abort "phone listener"
lan_listen printer "$LIFETIME" 9100 631 || abort "printer listeners"
lan_exec "$PHONE_NS" ping -c 1 -W 2 -n "$AGENT_IP" >/dev/null || abort "the phone cannot reach the agent's host"
lan_exec "$AGENT_NS" sh -c 'echo 0 2147483647 >/proc/sys/net/ipv4/ping_group_range' ||
  abort "cannot open ICMP datagram sockets to the agent's namespace"
reverse_lookup_answers() { [[ $(lan_exec "$AGENT_NS" getent hosts 192.168.77.100 | tr -s ' ') == "192.168.77.100 printer.lan" ]]; }
wait_until 10 "reverse lookup answer" reverse_lookup_answers || abort "dnsmasq on the router does not answer: $(cat "$TOP/dnsmasq.err")"

WHERE_NS=([phone]=$PHONE_NS [lo]=$AGENT_NS)
WHERE_BASE=([phone]="https://$AGENT_IP:$PORT" [lo]="https://127.0.0.1:$PORT")

# --- the agent -------------------------------------------------------------------

TOKEN=$(openssl rand -hex 24)
DATA="$TOP/data"
CONFIG="$DATA/config.json"
STATE="$DATA/state.json"
readonly CONFIG_ID=0f1e2d3c4b5a6978
new_data_dir "$DATA" <<JSON
{
  "id": "$CONFIG_ID",
  "name": "$AGENT_NAME",
  "port": $PORT,
  "paired": [{"tokenHash": "$(token_hash "$TOKEN")", "device": "test phone", "created": "2026-01-01T00:00:00Z"}],
  "rules": {"newDevice": true, "deviceOffline": true, "internetDown": true, "newOpenPort": true,
            "nvrProblem": true, "cameraBlocked": true, "speedTestHours": 24,
            "quietHours": false, "quietFrom": 23, "quietTo": 7, "webhookUrl": "http://127.0.0.1:9/hook"},
  "scanEveryMinutes": 60
}
JSON

readonly SCAN_LINE="scan: [0-9]+ devices online on 192\.168\.77\.0/24"

# start_agent: "brimol-agent run" in the agent's namespace, its internet
# targets on the LAN; returns once the API answers. Sets AGENT and T_START
# (nanoseconds). It runs without CAP_NET_RAW, so that its scans sweep by
# ping (ICMP datagram sockets) and TCP: a sweep of about 9 s that pings the
# router among its first addresses, which the scan requests below need to
# come while a scan runs. The ARP sweep, over in about a second, is
# lan_test's.
start_agent() {
  : >"$AGENT_ERR"
  T_START=$(now_ns)
  agent_env "$DATA" BRIMOL_INTERNET_TARGETS=192.168.77.98:443,192.168.77.99:443,$LAN_ROUTER_IP:443
  lan_start "$AGENT_NS" "$TOP/agent.out" "$AGENT_ERR" "${AGENT_ENV[@]}" \
    setpriv --bounding-set=-net_raw --inh-caps=-net_raw "$BIN" run
  AGENT=$LAN_LAST_PID
  await_api
}

# get PATH: a GET from the phone with its token; the reply's line (status,
# content type, body) on stdout.
get() {
  call phone GET "$1" - "$TOKEN"
  reply_line
}
# post PATH BODY: the same for a POST.
post() {
  call phone POST "$1" "$2" "$TOKEN"
  reply_line
}
secs_since_start() { awk -v t="$T_START" -v n="$(now_ns)" 'BEGIN { printf "%.1f", (n - t) / 1e9 }'; }

# The network the agent detects on this LAN, as the status carries it.
readonly NETWORK="{\"iface\":\"eth0\",\"ip\":\"$AGENT_IP\",\"subnet\":\"192.168.77.0/24\",\"gateway\":\"$LAN_ROUTER_IP\",\"mac\":\"$AGENT_MAC\"}"

# with_uptime WANT FILE: WANT with @UPTIME@ replaced by the uptimeSec of
# the status reply in FILE when that lies between 0 and the whole seconds
# since the start; else by the range it should lie in.
with_uptime() {
  local up limit
  up=$(json_get "$2" 'd["uptimeSec"]' 2>/dev/null)
  limit=$((($(now_ns) - T_START) / 1000000000 + 1))
  if [[ $up =~ ^[0-9]+$ ]] && ((up <= limit)); then
    printf '%s' "${1//@UPTIME@/$up}"
  else
    printf '%s' "${1//@UPTIME@/"0 to $limit"}"
  fi
}

# read_rows ROW...: rows "label|path|expected body" of GETs that are sent
# together and compared whole (expected bodies may hold @UPTIME@).
read_rows() {
  local row label path want
  READ_LABELS=()
  READ_PATHS=()
  READ_WANTS=()
  for row in "$@"; do
    IFS='|' read -r label path want <<<"$row"
    READ_LABELS+=("$label")
    READ_PATHS+=("$path")
    READ_WANTS+=("$want")
  done
}
compare_reads() {
  local i want
  for ((i = 0; i < ${#READ_PATHS[@]}; i++)); do
    want=${READ_WANTS[i]}
    [[ $want == *@UPTIME@* ]] && want=$(with_uptime "$want" "${BATCH_FILES[i]}")
    expect_eq "${READ_LABELS[i]} (GET ${READ_PATHS[i]})" "${BATCH_LINES[i]}" "$(json_line "$want")"
  done
}

# check_reads ROW...: the GETs in one batch from the phone, now.
check_reads() {
  read_rows "$@"
  batch phone "$TOKEN" "${READ_PATHS[@]}"
  compare_reads
}

# check_reads_at_start ROW...: starts the agent, the GETs going in one
# batch from the phone the moment the API answers.
check_reads_at_start() {
  read_rows "$@"
  batch_when_up phone "$TOKEN" "${READ_PATHS[@]}"
  start_agent
  batch_done() { ! kill -0 "$BATCH_PID" 2>/dev/null; }
  wait_until 30 "replies" batch_done || fail "the reads at the start did not end"
  wait "$BATCH_PID"
  echo "       (read by $(secs_since_start) s after the start)"
  batch_collect
  compare_reads
}

OS=$(platform_text)
HEAD="\"id\":\"$CONFIG_ID\""
TAIL="\"name\":\"$AGENT_NAME\",\"network\":$NETWORK,\"os\":\"$OS\",\"uptimeSec\":@UPTIME@,\"version\":\"1.0.0\""

# A sweep pings the router among the first addresses; nothing else here
# pings it (the internet check and the watched-host check reach it over
# TCP), so the echo requests it has answered count the sweeps begun.
router_echoes() {
  # The counters of the router's namespace, read through a process that
  # lives there (its listeners): a file read, quick however busy the machine.
  awk '$1 == "Icmp:" {
    if (!col) { for (i = 2; i <= NF; i++) if ($i == "InEchos") col = i; next }
    print $col; exit }' "/proc/$ROUTER_LISTENER/net/snmp"
}
# sweep_started COUNT: the router has answered more than COUNT echoes.
sweep_started() { (($(router_echoes) > $1)); }
ECHOES_BEFORE=$(router_echoes)
[[ $ECHOES_BEFORE =~ ^[0-9]+$ ]] || abort "cannot read the router's ICMP counters: $ECHOES_BEFORE"

# --- a fresh agent ---------------------------------------------------------------

echo "-- a fresh agent"
# Read before the first scan ends (3 s and a sweep of about 9 s) and before
# the first internet check (about 6 s) stores a sample.
check_reads_at_start \
  "fresh agent: the greeting|/api/hello|{$HEAD,\"name\":\"$AGENT_NAME\",\"os\":\"$OS\",\"version\":\"1.0.0\"}" \
  "fresh agent: no speed result ever|/api/speed|null" \
  "fresh agent: no device|/api/devices|[]" \
  "fresh agent: no event|/api/events|[]" \
  "fresh agent: no latency sample|/api/latency|[]" \
  "fresh agent: no watched host|/api/uptime|[]" \
  "fresh agent: the switch port finder's reason with a network known|/api/lldp|{\"available\":false,\"reason\":\"Switch port finder needs the agent on Linux or a Raspberry Pi (raw Ethernet access).\"}" \
  "fresh agent: status, the zero time for the last scan, no speed, the internet up|/api/status|{\"camerasOnline\":0,\"camerasTotal\":0,\"devicesOnline\":0,\"devicesTotal\":0,$HEAD,\"internet\":{\"up\":true,\"uptimePct24h\":100},\"lastScan\":\"$ZERO_TIME\",\"lastSpeed\":null,$TAIL}"
expect_eq "config.json keeps the id it was given" "$(json_get "$CONFIG" 'd["id"]')" "$CONFIG_ID"

# --- two scan requests, one scan -----------------------------------------------------

echo "-- two scan requests while a scan runs"
wait_until 15 "first sweep" sweep_started "$ECHOES_BEFORE" || abort "the first scan did not start"
ok "the first scan is sweeping ($(secs_since_start) s after the start)"
expect_eq "the agent sweeps by ping and TCP" "$(log_count "scan: ping and TCP sweep")" 1
# Both on one connection, by one curl, a body (ignored) in each; a sweep
# lasts seconds.
lan_exec "$PHONE_NS" curl -sk --max-time 20 -X POST -H "Authorization: Bearer $TOKEN" --data-binary '{"ignored":true}' \
  -w '%{http_code} %{content_type}\n' "https://$AGENT_IP:$PORT/api/scan" -o "$TOP/scan1" \
  "https://$AGENT_IP:$PORT/api/scan" -o "$TOP/scan2" >"$TOP/scans" 2>/dev/null
expect_eq "two POST /api/scan while the scan runs: ok, ok" \
  "$(tr '\n' ' ' <"$TOP/scans")| $(body_text "$TOP/scan1") | $(body_text "$TOP/scan2")" \
  "200 $JSON_CT 200 $JSON_CT | {\"ok\":true}\\n | {\"ok\":true}\\n"
expect_eq "both requests came while the first scan ran (no scan had ended)" "$(log_count "$SCAN_LINE")" 0

wait_until 40 "first scan" log_has "$SCAN_LINE" || abort "the first scan did not end"
SCAN1=$(json_get "$STATE" 'd["lastScan"]')
scans_ended() { (($(log_count "$SCAN_LINE") >= $1)); }
wait_until 40 "second scan" scans_ended 2 || abort "no scan followed the requests"
ok "one scan followed the first ($(secs_since_start) s after the start)"
# A third scan would start at once, its sweep pinging the router first.
ECHOES=$(router_echoes)
third=none
for ((i = 0; i < 50; i++)); do
  sweep_started "$ECHOES" && { third="a sweep started"; break; }
  sleep 0.1
done
expect_eq "no third scan starts within 5 s of the second" "$third/$(log_count "$SCAN_LINE")" "none/2"

# --- after the scans ---------------------------------------------------------------

echo "-- after the scans"
# devices_want FIRST NEW SINCE: the expected /api/devices body from the
# reply in REPLY_BODY: the hosts below in address order, all online, first
# seen at FIRST (NEW: at the last scan), last seen at the last scan, with
# the latency the agent measured (none for itself).
devices_want() {
  pyx '
first, new = args[0], args[1].split(",")
last = load(args[2])["lastScan"]
got = {d["ip"]: d for d in load(args[3])}
hosts = [
    ("192.168.77.1", "50:C7:BF:00:00:01", "TP-LINK", "router.lan", "router", [80, 443]),
    ("192.168.77.9", "F8:BC:12:00:00:09", "Dell", "pc.lan", "computer", [445, 3389]),
    ("192.168.77.10", "00:1B:21:00:00:10", "Intel Corporate", "agent.lan", "unknown", []),
    ("192.168.77.50", "00:0D:93:00:00:50", "Apple", "phone.lan", "phone", [62078]),
    ("192.168.77.100", "3C:52:82:00:00:64", "Hewlett Packard", "printer.lan", "printer", [631, 9100]),
]
out = []
for ip, mac, vendor, name, kind, ports in hosts:
    if ip == "192.168.77.9" and ip not in new:
        continue
    d = {"ip": ip, "mac": mac, "vendor": vendor, "hostname": name, "type": kind, "online": True,
         "firstSeen": last if ip in new else first, "lastSeen": last}
    if ports:
        d["openPorts"] = ports
    ms = got.get(ip, {}).get("latencyMs")
    if ip != "192.168.77.10":
        d["latencyMs"] = ms if isinstance(ms, (int, float)) and ms > 0 else "a time above 0"
    out.append(d)
print(enc(out))' "$1" "$2" "$STATE" "$REPLY_BODY"
}
GOT=$(get /api/devices)
expect_eq "GET /api/devices: the four hosts in address order, first seen in the first scan" "$GOT" \
  "$(json_line "$(devices_want "$SCAN1" "" )")"
LAST_SCAN=$(json_get "$STATE" 'd["lastScan"]')
if pyx 'import sys; sys.exit(0 if when(args[0]) < when(args[1]) else 1)' "$SCAN1" "$LAST_SCAN"; then
  ok "the second scan's time ($LAST_SCAN) is after the first's ($SCAN1)"
else
  fail "the scans' times: first $SCAN1, last $LAST_SCAN"
fi
expect_eq "GET /api/events: none (the first scan raises none, the second found nothing new)" "$(get /api/events)" "$(json_line '[]')"
expect_eq "GET /api/speed: still null" "$(get /api/speed)" "$(json_line null)"
expect_eq "GET /api/uptime: still []" "$(get /api/uptime)" "$(json_line '[]')"

# The latency samples and the status's 24-hour internet uptime, read
# together (a check every 30 s may add a sample in between: then again).
for ((try = 0; try < 3; try++)); do
  get /api/latency >/dev/null
  cp "$REPLY_BODY" "$TOP/latency1.json"
  get /api/status >/dev/null
  cp "$REPLY_BODY" "$TOP/status.json"
  get /api/latency >/dev/null
  cmp -s "$REPLY_BODY" "$TOP/latency1.json" && break
done
expect_eq "GET /api/latency: samples of t, ms, loss; the router answered (ms above 0), the two silent targets are the loss of 2/3" \
  "$(pyx '
samples = load(args[0])
start, end = float(args[1]) / 1e9, float(args[2]) / 1e9
print(len(samples) >= 1, all(list(s) == ["t", "ms", "loss"] and 0 < s["ms"] < 1000 and s["loss"] == 1 - 1 / 3
                             and start <= when(s["t"]) <= end + 1 for s in samples))
print(raw(args[0]) == enc(samples) + "\n")' "$TOP/latency1.json" "$T_START" "$(now_ns)")" "True True
True"
PCT=$(pyx 'samples = load(args[0]); print(enc(100 - 100 * sum(s["loss"] for s in samples) / len(samples)))' "$TOP/latency1.json")
cp "$TOP/status.json" "$REPLY_BODY"
UP=$(json_get "$REPLY_BODY" 'd["uptimeSec"]')
if [[ $UP =~ ^[0-9]+$ ]] && ((UP <= ($(now_ns) - T_START) / 1000000000 + 1)); then
  ok "uptimeSec $UP: whole seconds since the start"
else
  fail "uptimeSec \"$UP\" is not the whole seconds since the start"
fi
expect_eq "GET /api/status after the scans: four devices online, the last scan's time, the internet up at $PCT% for 24 h" \
  "$(cat "$TOP/status.json")" \
  "{\"camerasOnline\":0,\"camerasTotal\":0,\"devicesOnline\":4,\"devicesTotal\":4,$HEAD,\"internet\":{\"up\":true,\"uptimePct24h\":$PCT},\"lastScan\":\"$LAST_SCAN\",\"lastSpeed\":null,${TAIL//@UPTIME@/$UP}}"

echo "-- a host joins, a scan is asked for"
lan_add_host pc 9 "$PC_MAC" || abort "cannot add the pc"
lan_check_all || abort "the namespaces are not what this test made (after adding the pc)"
lan_listen pc "$LIFETIME" 445 3389 || abort "pc listeners"
T_ASK=$(now_ns)
expect_eq "POST /api/scan: ok" "$(post /api/scan "")" "$(json_line '{"ok":true}')"
wait_until 40 "third scan" scans_ended 3 || abort "the requested scan did not end"
ok "the requested scan ended $(awk -v t="$T_ASK" -v n="$(now_ns)" 'BEGIN { printf "%.1f", (n - t) / 1e9 }') s after the request"
LAST_SCAN=$(json_get "$STATE" 'd["lastScan"]')
GOT=$(get /api/devices)
expect_eq "GET /api/devices: the pc is new, between .1 and .10 (address order, not text order)" "$GOT" \
  "$(json_line "$(devices_want "$SCAN1" 192.168.77.9)")"

readonly DETAIL="192.168.77.9 · $PC_MAC"
GOT=$(get /api/events)
EVENT_TIME=$(json_get "$REPLY_BODY" 'd[0]["time"]')
expect_eq "GET /api/events: one newDevice event for the pc" "$GOT" \
  "$(json_line "[{\"id\":1,\"time\":\"$EVENT_TIME\",\"kind\":\"newDevice\",\"title\":\"New device: pc.lan\",\"detail\":\"$DETAIL\",\"severity\":\"warn\"}]")"
if pyx 'import sys; sys.exit(0 if float(args[1]) / 1e9 - 1 <= when(args[0]) <= float(args[2]) / 1e9 + 1 else 1)' \
  "$EVENT_TIME" "$T_ASK" "$(now_ns)" && [[ $EVENT_TIME == *Z ]]; then
  ok "the event's time lies in the requested scan, in UTC ($EVENT_TIME)"
else
  fail "the event's time $EVENT_TIME is not within the requested scan"
fi
expect_eq "the event is logged once" "$(log_count "$(literal "event: New device: pc.lan — $DETAIL")")" 1
EVENT_LIST=$(cat "$REPLY_BODY")
# Times around the event's: one second before and after, in UTC and with a
# +01:00 offset.
BEFORE=$(pyx 'print(rfc(when(args[0]) - 1))' "$EVENT_TIME")
AFTER_PLUS1=$(pyx '
import datetime
t = datetime.datetime.fromtimestamp(int(when(args[0])) + 1, datetime.timezone(datetime.timedelta(hours=1)))
print(t.isoformat())' "$EVENT_TIME")
BEFORE_PLUS1=$(pyx '
import datetime
t = datetime.datetime.fromtimestamp(int(when(args[0])) - 1, datetime.timezone(datetime.timedelta(hours=1)))
print(t.isoformat())' "$EVENT_TIME")
rows=(
  "the event's own time (not strictly after it)|since=$EVENT_TIME|[]"
  "a second before it|since=$BEFORE|$EVENT_LIST"
  "a second before it, +01:00 sent as %2B|since=${BEFORE_PLUS1/+/%2B}|$EVENT_LIST"
  "a second after it, +01:00 sent as %2B|since=${AFTER_PLUS1/+/%2B}|[]"
  "a second after it with a bare + (a space: unreadable, so every event)|since=$AFTER_PLUS1|$EVENT_LIST"
  "text that is no time (every event)|since=yesterday|$EVENT_LIST"
)
for row in "${rows[@]}"; do
  IFS='|' read -r label query want <<<"$row"
  expect_eq "GET /api/events?$query: $label" "$(get "/api/events?$query")" "$(json_line "$want")"
done

# --- watched hosts ------------------------------------------------------------------

echo "-- POST /api/watch"
watch_host() { printf '{"id":"%s","name":"%s","ip":"%s","port":%s,"kind":"%s"}' "$@"; }
HOST_B_OLD=$(watch_host b-old "Old printer" 192.168.77.100 9100 printer)
HOST_C=$(watch_host c Router 192.168.77.1 80 router)
HOST_A=$(watch_host a Phone 192.168.77.50 62078 phone)
HOST_B=$(watch_host b Printer 192.168.77.100 631 printer)
readonly HOST_B_OLD HOST_C HOST_A HOST_B
expect_eq "watch B' and C: watching 2" "$(post /api/watch "{\"hosts\":[$HOST_B_OLD,$HOST_C]}")" \
  "$(json_line '{"ok":true,"watching":2}')"
expect_eq "then A and B, B with the address of B': watching 3" "$(post /api/watch "{\"hosts\":[$HOST_A,$HOST_B]}")" \
  "$(json_line '{"ok":true,"watching":3}')"
watch_in_config() { pyx 'print(enc(load(args[0])["watch"]))' "$CONFIG"; }
expect_eq "config.json: C, A, B (B replaced B' and went to the end)" "$(watch_in_config)" "[$HOST_C,$HOST_A,$HOST_B]"

# Each POST started a check of the list; the three hosts answer on their
# ports.
all_up() { [[ $(get /api/uptime | grep -o '"up":true' | wc -l) == 3 ]]; }
wait_until 20 "three hosts up in /api/uptime" all_up || fail "the watched hosts were not all checked up"
ONES=$(pyx 'print(",".join(["1"] * 168))')
uptime_entry() { printf '{"id":"%s","ip":"%s","kind":"%s","name":"%s","pct7d":100,"timeline":[%s],"up":true}' "$1" "$2" "$3" "$4" "$ONES"; }
UPTIME_WANT="[$(uptime_entry c 192.168.77.1 router Router),$(uptime_entry a 192.168.77.50 phone Phone),$(uptime_entry b 192.168.77.100 printer Printer)]"
expect_eq "GET /api/uptime: C, A, B, up, 100% over 7 days, 168 hours of 1" "$(get /api/uptime)" "$(json_line "$UPTIME_WANT")"

echo "-- addresses that are no IP address or host name"
WATCH_BEFORE=$(watch_in_config)
# config.json but its heartbeat, which the agent writes every minute.
config_but_beat() { pyx 'c = load(args[0]); c.pop("lastBeat", None); print(enc(c))' "$CONFIG"; }
CONFIG_BEFORE=$(config_but_beat)
bad_ips=("-oProxyCommand=x" "-c1" "192.168.77.1;reboot" "bad host" "192.168.77.1 " "line\\nbreak" "tab\\there" ""
  "\$(reboot)" "a/b")
for ip in "${bad_ips[@]}"; do
  post /api/watch "{\"hosts\":[$(watch_host x Bad "$ip" 0 camera)]}" >/dev/null
  body=$(tr '\n' '~' <"$REPLY_BODY")
  if [[ $CODE == 400 && $(header Content-Type) == "$TEXT_CT" && $body =~ ^[^~]+~$ ]]; then
    ok "ip \"$ip\": 400 ($(cat "$REPLY_BODY"))"
  else
    fail "ip \"$ip\": $(reply_line)"
  fi
done
rows=(
  "a good new host beside a bad one|{\"hosts\":[$(watch_host d Pc 192.168.77.9 445 pc),$(watch_host x Bad "-x" 0 camera)]}"
  "a body that is no JSON|hosts"
  "hosts that is no list|{\"hosts\":{\"ip\":\"192.168.77.9\"}}"
  "a port that is text|{\"hosts\":[{\"id\":\"d\",\"ip\":\"192.168.77.9\",\"port\":\"445\"}]}"
)
for row in "${rows[@]}"; do
  IFS='|' read -r label body <<<"$row"
  post /api/watch "$body" >/dev/null
  expect_eq "$label: 400, text" "$CODE $(header Content-Type)" "400 $TEXT_CT"
done
expect_eq "after the refusals: config.json unchanged (but its heartbeat)" "$(config_but_beat)/$(watch_in_config)" "$CONFIG_BEFORE/$WATCH_BEFORE"
expect_eq "after the refusals: /api/uptime unchanged" "$(get /api/uptime)" "$(json_line "$UPTIME_WANT")"

# --- rules ---------------------------------------------------------------------------

echo "-- POST /api/rules"
rules_in_config() { pyx 'print(enc(load(args[0])["rules"]))' "$CONFIG"; }
RULES_BEFORE=$(rules_in_config)
for body in '{"newDevice":"yes"}' '[]' 'null' '{"quietFrom":"22"}'; do
  expect_eq "rules body $body: 400, text" "$(post /api/rules "$body" | cut -d'|' -f1)" "400 $TEXT_CT "
done
expect_eq "after the refusals: the rules unchanged" "$(rules_in_config)" "$RULES_BEFORE"
expect_eq "rules with some keys (one in another letter case): ok" \
  "$(post /api/rules '{"newDevice":false,"SPEEDTESTHOURS":12,"quietHours":true,"quietFrom":22,"quietTo":6,"emailTo":"owner@example.test"}')" \
  "$(json_line '{"ok":true}')"
expect_eq "config.json: the whole record replaced, every key not sent false, 0 or gone (the webhook too)" "$(rules_in_config)" \
  '{"newDevice":false,"deviceOffline":false,"internetDown":false,"newOpenPort":false,"nvrProblem":false,"cameraBlocked":false,"speedTestHours":12,"quietHours":true,"quietFrom":22,"quietTo":6,"emailTo":"owner@example.test"}'

# --- a speed test without a service -----------------------------------------------------

echo "-- POST /api/speed/run"
post /api/speed/run "" >/dev/null
if [[ $CODE == 502 && $(header Content-Type) == "$TEXT_CT" && -s $REPLY_BODY ]]; then
  ok "POST /api/speed/run with the service's port closed: 502 ($(head -c 200 "$REPLY_BODY" | tr '\n' ' '))"
else
  fail "POST /api/speed/run: $(reply_line)"
fi
expect_eq "GET /api/speed: still null" "$(get /api/speed)" "$(json_line null)"

get /api/latency >/dev/null
PCT=$(pyx 'samples = load(args[0]); print(enc(100 - 100 * sum(s["loss"] for s in samples) / len(samples)))' "$REPLY_BODY")
check_reads "at the end: five devices, three watched hosts up|/api/status|{\"camerasOnline\":3,\"camerasTotal\":3,\"devicesOnline\":5,\"devicesTotal\":5,$HEAD,\"internet\":{\"up\":true,\"uptimePct24h\":$PCT},\"lastScan\":\"$LAST_SCAN\",\"lastSpeed\":null,$TAIL}"
expect_eq "three scans in all: the first, one for the two requests, one for the last request" "$(log_count "$SCAN_LINE")" 3

stop_agent TERM
expect_eq "SIGTERM: status 0" "$STATUS" 0
FIRST_LOG="$TOP/agent1.err"
cp "$AGENT_ERR" "$FIRST_LOG"

# --- a restart with stored state ------------------------------------------------------

echo "-- a restart with a state.json made here"
# Watched now: two addresses nobody holds. The first check of each takes
# at least two 2-s connection attempts, so the stored buckets are read as
# they were made. Not in the last 15 s of an hour either, so that the hour
# the buckets were made for is still the current one when they are read.
while (($(date +%s) % 3600 > 3585)); do sleep 1; done
pyx '
import json
cfg = load(args[0])
cfg["watch"] = [{"id": "yard", "name": "Yard camera", "ip": "192.168.77.98", "port": 0, "kind": "camera"},
                {"id": "rec", "name": "Recorder", "ip": "192.168.77.97", "port": 0, "kind": "nvr"}]
with open(args[0], "w", encoding="utf-8") as f:
    json.dump(cfg, f, indent=2)' "$CONFIG"
NOW=$(date +%s)
H=$((NOW / 3600))
DEVICES='{
  "AA:BB:CC:00:00:09": {"ip": "192.168.1.9", "mac": "AA:BB:CC:00:00:09", "vendor": "Acme", "hostname": "nine.lan", "type": "computer", "online": true,
                        "firstSeen": "2026-01-02T03:04:05Z", "lastSeen": "2026-01-05T10:05:00.75Z", "openPorts": [22, 445], "latencyMs": 1.25},
  "AA:BB:CC:00:00:10": {"ip": "192.168.1.10", "mac": "AA:BB:CC:00:00:10", "type": "camera", "online": true,
                        "firstSeen": "2026-01-02T03:04:05.5Z", "lastSeen": "2026-01-05T10:05:00.75Z", "openPorts": [554], "latencyMs": 0.5},
  "ip:10.1.2.3": {"ip": "10.1.2.3", "type": "router", "online": true, "firstSeen": "2026-01-03T00:00:00Z", "lastSeen": "2026-01-05T10:05:00.75Z", "latencyMs": 3},
  "ip:192.168.1.100": {"ip": "192.168.1.100", "type": "unknown", "online": false, "firstSeen": "2026-01-02T03:04:05Z", "lastSeen": "2026-01-04T23:59:59.999999999Z"}
}'
E1='{"id":1,"time":"2026-01-05T10:00:00Z","kind":"newDevice","title":"New device: nine.lan","detail":"192.168.1.9 · AA:BB:CC:00:00:09","severity":"warn"}'
E2='{"id":2,"time":"2026-01-05T10:00:00.5Z","kind":"internetDown","title":"Internet was down 2m30s","detail":"From 09:57 to 10:00","severity":"critical"}'
E3='{"id":3,"time":"2026-01-05T10:00:01.123456789Z","kind":"info","title":"Yard <camera> & more is back online","detail":"192.168.77.98","severity":"info"}'
R1='{"at":"2026-01-04T08:00:00Z","down":95.5,"up":20.25,"ping":12.5,"jitter":1.75,"isp":"Example ISP","server":"Test server"}'
R2='{"at":"2026-01-05T08:00:00.25Z","down":100,"up":40,"ping":8,"jitter":0.5,"loaded":15.5}'
# Latency samples 200, 100, 30 and 2 hours and 10 minutes old.
SAMPLES=()
for row in "720000 5 0" "360000 7.5 0" "108000 -1 1" "7200 -1 1" "600 12.25 0.5"; do
  read -r age ms loss <<<"$row"
  SAMPLES+=("{\"t\":\"$(pyx 'print(rfc(float(args[0])))' $((NOW - age)))\",\"ms\":$ms,\"loss\":$loss}")
done
cat >"$STATE" <<JSON
{"devices": $DEVICES,
 "events": [$E1, $E2, $E3],
 "latency": [$(IFS=,; echo "${SAMPLES[*]}")],
 "speed": [$R1, $R2],
 "uptime": {"192.168.77.98": {"$H": {"u": 1, "t": 2}, "$((H - 1))": {"u": 0, "t": 1}, "$((H - 167))": {"u": 1, "t": 1},
                              "$((H - 168))": {"u": 0, "t": 5}, "$((H - 200))": {"u": 0, "t": 9}}},
 "hostUp": {"192.168.77.98": false, "192.168.77.1": true},
 "nextEvent": 3,
 "lastScan": "2026-01-05T10:05:00.75Z",
 "netUp": false,
 "netDownAt": "2026-01-05T09:57:00Z"}
JSON

E3_OUT=${E3//</\\u003c}
E3_OUT=${E3_OUT//>/\\u003e}
E3_OUT=${E3_OUT//&/\\u0026}
# Hour by hour, oldest first: H-167 all up (1), H-1 all down (0), H half
# (0.5), the hours without checks 1; H-168 and older are outside the 7 days.
TIMELINE=$(pyx 'v = [1] * 168; v[0] = 1; v[166] = 0; v[167] = 0.5; print(enc(v))')
SORTED_DEVICES=$(pyx '
import json
d = json.loads(args[0])
print(enc([d[k] for k in ("ip:10.1.2.3", "AA:BB:CC:00:00:09", "AA:BB:CC:00:00:10", "ip:192.168.1.100")]))' "$DEVICES")
# latency_want PICKS: the stored samples of those numbers, as a list.
latency_want() {
  local i want=""
  for i in $1; do want+="${want:+,}${SAMPLES[$i]}"; done
  printf '[%s]' "$want"
}

# Read before anything the agent does after its start changes the stored
# state: the first watched-host check (two 2-s connection attempts per host
# first), the first internet check (two 3-s time-outs first) and the first
# scan (3 s, then a sweep of some seconds).
reads=(
  "uptime: the stored buckets of the last 168 hours (2 up of 4 checks: 50%), hour by hour; a host never checked: 100% and all 1|/api/uptime|[{\"id\":\"yard\",\"ip\":\"192.168.77.98\",\"kind\":\"camera\",\"name\":\"Yard camera\",\"pct7d\":50,\"timeline\":$TIMELINE,\"up\":false},{\"id\":\"rec\",\"ip\":\"192.168.77.97\",\"kind\":\"nvr\",\"name\":\"Recorder\",\"pct7d\":100,\"timeline\":[$ONES],\"up\":false}]"
  "status: 3 of 4 devices online, 1 of 2 hosts up, the internet down and 25% up in 24 h, the stored scan time and last speed result|/api/status|{\"camerasOnline\":1,\"camerasTotal\":2,\"devicesOnline\":3,\"devicesTotal\":4,$HEAD,\"internet\":{\"up\":false,\"uptimePct24h\":25},\"lastScan\":\"2026-01-05T10:05:00.75Z\",\"lastSpeed\":$R2,$TAIL}"
  "latency, no hours: 24|/api/latency|$(latency_want "3 4")"
  "latency, 1 hour|/api/latency?hours=1|$(latency_want "4")"
  "latency, 3 hours|/api/latency?hours=3|$(latency_want "3 4")"
  "latency, 31 hours|/api/latency?hours=31|$(latency_want "2 3 4")"
  "latency, 168 hours|/api/latency?hours=168|$(latency_want "1 2 3 4")"
  "latency, 0 hours: 24|/api/latency?hours=0|$(latency_want "3 4")"
  "latency, 169 hours: 24|/api/latency?hours=169|$(latency_want "3 4")"
  "latency, -5 hours: 24|/api/latency?hours=-5|$(latency_want "3 4")"
  "latency, text: 24|/api/latency?hours=abc|$(latency_want "3 4")"
  "devices: sorted by address (10.1.2.3, .9, .10, .100), each as stored|/api/devices|$SORTED_DEVICES"
  "events: every event, <, > and & escaped|/api/events|[$E1,$E2,$E3_OUT]"
  "events strictly after the first|/api/events?since=2026-01-05T10:00:00Z|[$E2,$E3_OUT]"
  "events after the same instant written +01:00, sent as %2B|/api/events?since=2026-01-05T11:00:00%2B01:00|[$E2,$E3_OUT]"
  "events after the same with a bare + (a space: unreadable, so every event)|/api/events?since=2026-01-05T11:00:00+01:00|[$E1,$E2,$E3_OUT]"
  "events after the second, to the half second|/api/events?since=2026-01-05T10:00:00.5Z|[$E3_OUT]"
  "events after one nanosecond before the third|/api/events?since=2026-01-05T10:00:01.123456788Z|[$E3_OUT]"
  "events after the third's own time|/api/events?since=2026-01-05T10:00:01.123456789Z|[]"
  "events after an empty value: every event|/api/events?since=|[$E1,$E2,$E3_OUT]"
  "speed: the stored results in order|/api/speed|[$R1,$R2]"
)
check_reads_at_start "${reads[@]}"
stop_agent TERM
expect_eq "SIGTERM after the restart: status 0" "$STATUS" 0

echo "       agent log of the first run:"
sed 's/^/         /' "$FIRST_LOG"
echo "       agent log of the restart:"
sed 's/^/         /' "$AGENT_ERR"
finish
