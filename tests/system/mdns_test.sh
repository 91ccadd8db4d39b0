#!/usr/bin/env bash
# The mDNS responder, end to end with the real binary: a phone on a test LAN
# finds the agent with a real mDNS browser (python3-zeroconf) and asks it
# with single queries that zeroconf encodes and parses.
#
# - Unasked, the agent announces itself three times, about 2, 6 and 12 s
#   after it starts: each time one response from the agent's address with IP
#   TTL 255, ID 0, flags 0x8400, no question, and exactly the PTR, SRV, TXT
#   and A records of its name, port, address, id, version and fingerprint.
# - zeroconf's browser finds "_brimol._tcp.local." and resolves the
#   instance to 192.168.77.10, the API port, and TXT id=<config id>,
#   v=1.0.0, fp=<the first 16 hex digits of the certificate's SHA-256>.
# - A query for "_BRIMOL._TCP.LOCAL." in capitals and one for
#   "_services._dns-sd._udp.local." each get one multicast answer; a query
#   for the agent's host name gets none.
# - 50 queries within 0.4 s get one multicast answer; a question with
#   the unicast-response bit gets the answer sent to the phone's address; a
#   query from a port other than 5353 (a legacy resolver) gets a unicast
#   answer with its ID and question repeated, TTLs of 10 s and no
#   cache-flush bit. Every answer comes with IP TTL 255.
# - A rename through the loopback route POST /local/name shows in the next
#   answer: instance and host name both.
# - SIGTERM ends the agent within about a second, the responder included.
# - With UDP 5353 held by a socket that does not share it, the agent logs
#   "mdns: bind 0.0.0.0:5353: Address already in use (the app can still
#   pair by IP)" and serves the API on.
#
#   bash tests/system/mdns_test.sh <path to brimol-agent>
#
# The LAN (lan_namespaces.sh): a router (.1, the default gateway the agent's
# network detection needs), the agent (.10) and a phone (.50) on a bridge,
# each in a namespace of its own; multicast stays on that bridge. The agent
# runs behind the LAN guard; the internet targets, the speed-test service
# and the Telegram API point at a closed loopback port. Needs root,
# python3-zeroconf, curl and openssl. Takes about 30 s.
readonly NAME="mdns_test"
# shellcheck source=prelude.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/prelude.sh"
readonly PEER="$HERE/mdns_peer.py"
readonly PORT=17651
readonly AGENT_IP=192.168.77.10
readonly PHONE_IP=192.168.77.50
readonly AGENT_NAME="Test Box"
readonly CONFIG_ID=5e6d7c8b9a0f1e2d
readonly LISTEN_SECONDS=15 # covers the three announcements
readonly QUIET_SECONDS=2   # how long an asker waits for answers

# shellcheck source=lan_namespaces.sh
source "$HERE/lan_namespaces.sh"
# shellcheck source=api_checks.sh
source "$HERE/api_checks.sh"
# shellcheck source=agent_on_lan.sh
source "$HERE/agent_on_lan.sh"

need_agent_binary "${1:-}"
need_tools curl openssl sha256sum
need_python_module zeroconf python3-zeroconf

make_scratch brimol-mdns

# --- the LAN -------------------------------------------------------------------

lan_init "bmdns$$" "$TOP" || abort "cannot set up the test LAN"
lan_make_bridge || abort "cannot make the bridge namespace"
lan_add_host router 1 50:C7:BF:00:00:01 || abort "cannot add the router"
lan_add_host agent 10 00:1B:21:00:00:10 gw || abort "cannot add the agent's host"
lan_add_host phone 50 00:0D:93:00:00:50 || abort "cannot add the phone"
AGENT_NS=$(lan_host_ns agent)
PHONE_NS=$(lan_host_ns phone)

check_lan_or_abort
lan_exec "$PHONE_NS" ping -c 1 -W 2 -n "$AGENT_IP" >/dev/null || abort "the phone cannot reach the agent's host"

# peer MODE ARG...: mdns_peer.py on the phone, in the foreground.
peer() { lan_exec "$PHONE_NS" timeout 30 "$PY" "$PEER" "$1" "$PHONE_IP" "${@:2}"; }

# --- what the agent must say ---------------------------------------------------

DATA="$TOP/data"
new_data_dir "$DATA" <<JSON
{"id": "$CONFIG_ID", "name": "$AGENT_NAME", "port": $PORT, "scanEveryMinutes": 60}
JSON

# expected_answers INSTANCE HOST FP16: the four records as mdns_peer.py
# prints them (see its `record`), compact JSON.
expected_answers() {
  "$PY" - "$@" "$PORT" "$AGENT_IP" "$CONFIG_ID" <<'PY'
import json, sys
instance, host, fp, port, ip, ident = sys.argv[1:]
print(json.dumps([
    {"name": "_brimol._tcp.local.", "type": "ptr", "class": 1, "ttl": 4500, "alias": instance},
    {"name": instance, "type": "srv", "class": 0x8001, "ttl": 120, "priority": 0, "weight": 0,
     "port": int(port), "server": host},
    {"name": instance, "type": "txt", "class": 0x8001, "ttl": 4500,
     "strings": ["id=" + ident, "v=1.0.0", "fp=" + fp]},
    {"name": host, "type": "a", "class": 0x8001, "ttl": 120, "address": ip},
]))
PY
}

# responses FILE: one line per response in FILE (as mdns_peer.py prints
# them): "<from> to <destination> hops=<IP TTL> id=<id> flags=<hex>
# q=<questions> ns=<authorities> ar=<additionals> <answers as compact JSON>".
responses() {
  "$PY" - "$1" <<'PY'
import json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    if not line.startswith("{"):
        continue
    m = json.loads(line)
    print("%s to %s hops=%s id=%d flags=%04x q=%d ns=%d ar=%d %s" % (
        m["from"], m["to"], m["hops"], m["id"], m["flags"], m["questions"], m["authorities"], m["additionals"],
        json.dumps(m["answers"])))
PY
}

# --- the agent and its announcements ---------------------------------------------

echo "-- announcements"
ANNOUNCED="$TOP/announced.jsonl"
lan_start "$PHONE_NS" "$ANNOUNCED" "$TOP/listen.err" timeout 30 "$PY" "$PEER" listen "$PHONE_IP" "$LISTEN_SECONDS"
LISTENER=$LAN_LAST_PID
listening() { grep -qx ready "$ANNOUNCED"; }
wait_until 10 "listener on the phone" listening || abort "the phone's listener did not start: $(cat "$TOP/listen.err")"

T_START=$(now_ns)
lan_run_agent "$DATA" "$TOP/agent.out"
await_api
ok "the agent answers on https://127.0.0.1:$PORT"

FP=$(openssl x509 -in "$DATA/agent.crt" -outform der | sha256sum | cut -d' ' -f1)
FP16=${FP:0:16}
LOGGED=$(grep -oE 'listening on https://[^ ]+ \(fingerprint [0-9A-F]{16}' "$AGENT_ERR" | grep -oE '[0-9A-F]{16}$')
expect_eq "the security code in the start-up line is the certificate's" "$(tr A-F a-f <<<"$LOGGED")" "$FP16"

listener_ended() { ! kill -0 "$LISTENER" 2>/dev/null; }
wait_until $((LISTEN_SECONDS + 10)) "end of the listener" listener_ended || fail "the phone's listener did not end"
ANSWERS=$(expected_answers "$AGENT_NAME._brimol._tcp.local." "test-box-brimol.local." "$FP16")
ANSWER_LINE="$AGENT_IP to 224.0.0.251 hops=255 id=0 flags=8400 q=0 ns=0 ar=0 $ANSWERS"
expect_eq "three announcements in $LISTEN_SECONDS s, each the whole answer from the agent's address to the group, IP TTL 255" \
  "$(responses "$ANNOUNCED")" "$ANSWER_LINE"$'\n'"$ANSWER_LINE"$'\n'"$ANSWER_LINE"

# When they came: the first about 2 s after the start (the process takes a
# moment to get there), then 4 s and 6 s apart, within half a second.
TIMING=$("$PY" - "$ANNOUNCED" "$T_START" <<'PY'
import json, sys
start = int(sys.argv[2]) / 1e9
at = [json.loads(l)["at"] for l in open(sys.argv[1]) if l.startswith("{")]
if len(at) != 3:
    print("%d announcements" % len(at))
else:
    first, gaps = at[0] - start, [at[1] - at[0], at[2] - at[1]]
    ok = 1.9 <= first <= 5 and abs(gaps[0] - 4) <= 0.5 and abs(gaps[1] - 6) <= 0.5
    print("%s: first %.2f s after the start, then %.2f s and %.2f s later" % ("on time" if ok else "late", first, *gaps))
PY
)
if [[ $TIMING == "on time"* ]]; then ok "announcements $TIMING"; else fail "announcements $TIMING"; fi

# --- a real browser ------------------------------------------------------------

echo "-- zeroconf's browser"
BROWSED=$(peer browse 10)
expect_eq "zeroconf finds the service and resolves it to the agent's address, port, id, version and fingerprint" \
  "$BROWSED" "$("$PY" -c '
import json, sys
print(json.dumps({"name": sys.argv[1] + "._brimol._tcp.local.", "server": "test-box-brimol.local.",
                  "port": int(sys.argv[2]), "addresses": [sys.argv[3]],
                  "txt": ["id=" + sys.argv[4], "v=1.0.0", "fp=" + sys.argv[5]]}))' \
  "$AGENT_NAME" "$PORT" "$AGENT_IP" "$CONFIG_ID" "$FP16")"

# --- single queries --------------------------------------------------------------

echo "-- queries"
# ask NAME TYPE [COUNT [HOW]]: see mdns_peer.py's ask.
ask() { peer ask "$1" "$2" "$QUIET_SECONDS" "${@:3}" >"$TOP/asked.jsonl"; responses "$TOP/asked.jsonl"; }
expect_eq "a query for _BRIMOL._TCP.LOCAL. in capitals: one multicast answer" \
  "$(ask _BRIMOL._TCP.LOCAL. ptr)" "$ANSWER_LINE"
expect_eq "a query for _services._dns-sd._udp.local.: one multicast answer" \
  "$(ask _services._dns-sd._udp.local. ptr)" "$ANSWER_LINE"
expect_eq "a query for the host name test-box-brimol.local.: no answer within $QUIET_SECONDS s" \
  "$(ask test-box-brimol.local. a)" ""
expect_eq "50 queries within 0.4 s: one multicast answer" \
  "$(ask _brimol._tcp.local. ptr 50)" "$ANSWER_LINE"
expect_eq "a question that asks for a unicast answer: the answer to the phone's address" \
  "$(ask _brimol._tcp.local. ptr 1 unicast)" "$AGENT_IP to $PHONE_IP hops=255 id=0 flags=8400 q=0 ns=0 ar=0 $ANSWERS"
LEGACY_ANSWERS=$("$PY" -c '
import json, sys
print(json.dumps([dict(r, ttl=min(r["ttl"], 10), **{"class": r["class"] & 0x7FFF}) for r in json.loads(sys.argv[1])]))' \
  "$ANSWERS")
expect_eq "a query from a port of its own: ID 0x1234 and the question repeated, TTLs of 10 s, no cache-flush bit" \
  "$(ask _brimol._tcp.local. ptr 1 legacy)" "$AGENT_IP to $PHONE_IP hops=255 id=4660 flags=8400 q=1 ns=0 ar=0 $LEGACY_ANSWERS"

readonly NEW_NAME="Den.Box 2"
RENAMED=$(lan_exec "$AGENT_NS" curl -sk --max-time 10 -X POST -H 'Content-Type: application/json' \
  --data-binary "{\"name\":\"$NEW_NAME\"}" "https://127.0.0.1:$PORT/local/name")
expect_eq "rename to \"$NEW_NAME\" over loopback" "$RENAMED" '{"ok":true}'
NEW_ANSWERS=$(expected_answers "Den Box 2._brimol._tcp.local." "den.box-2-brimol.local." "$FP16")
expect_eq "after the rename, the next answer has the new instance and host names" \
  "$(ask _brimol._tcp.local. ptr)" "$AGENT_IP to 224.0.0.251 hops=255 id=0 flags=8400 q=0 ns=0 ar=0 $NEW_ANSWERS"

# --- stop and a port it can't share --------------------------------------------------

echo "-- stop, then UDP 5353 taken"
stop_agent TERM
expect_eq "SIGTERM: status 0" "$STATUS" 0
expect_quick_stop "SIGTERM"
expect_eq "the log ends with \"stopping\": every task ended, the responder too" \
  "$(tail -n 1 "$AGENT_ERR" | cut -c21-)" "stopping"
expect_eq "no mdns line in the log" "$(grep -c ' mdns: ' "$AGENT_ERR")" 0

# A socket on 0.0.0.0:5353 without SO_REUSEADDR: nobody can share the port.
lan_start "$AGENT_NS" "$TOP/hold.out" "$TOP/hold.err" timeout 30 "$PY" -c '
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("0.0.0.0", 5353))
print("ready", flush=True)
time.sleep(float(sys.argv[1]))' 30
HOLDER=$LAN_LAST_PID
holding() { grep -qx ready "$TOP/hold.out"; }
wait_until 10 "socket on UDP 5353" holding || abort "cannot hold UDP 5353: $(cat "$TOP/hold.err")"

AGENT_ERR="$TOP/agent2.err"
lan_run_agent "$DATA" "$TOP/agent.out"
readonly BIND_LINE="mdns: bind 0\.0\.0\.0:5353: Address already in use \(the app can still pair by IP\)"
bind_logged() { log_has "$BIND_LINE"; }
wait_until 20 "mdns line" bind_logged && ok "UDP 5353 taken: the log says so and how to pair instead" ||
  fail "UDP 5353 taken: no line \"$BIND_LINE\" in the log"
wait_until 20 "answer on the API port" api_answers && ok "UDP 5353 taken: the API still answers" ||
  fail "UDP 5353 taken: the API does not answer"
stop_agent TERM
expect_eq "UDP 5353 taken: SIGTERM status 0" "$STATUS" 0
own_namespace_stop "$HOLDER"

finish
