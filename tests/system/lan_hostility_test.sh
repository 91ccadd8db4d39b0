#!/usr/bin/env bash
# A hostile device on the LAN never locks the owner out: the real agent on
# the test LAN, hostile hosts beside it (hostile_peer.py), and the owner
# polling all the while, from the agent's own computer and from a paired
# phone. The owner polls every 250 ms with a new connection each time and
# must be answered (200) within 1 s, every time:
#
# - load A: 1,000 TLS connections from four hosts, each sending 200
#   pipelined requests (and one more every half second) and never reading
#   a reply, held for 20 s once all are made;
# - load B: 1,000 connections from four hosts that each send one byte and
#   hold, 150 of them renewed every second, for 15 s once all are made;
#   in both, a connection the agent refuses or closes is made again, and
#   the owner polls from the load's start to its end: GET /api/status over
#   https://127.0.0.1 and the dashboard http://127.0.0.1:<port+1>/ on the
#   agent's computer, and GET /api/status with its token from the phone
#   paired at the start;
# - a pairing jam: one host spends its ten attempts of the minute on wrong
#   codes (403 each, the eleventh 429), while a second host pairs with the
#   code of /local/pair at once (a token that opens /api/status); the log
#   names the host and the wrong codes;
# - an mDNS flood: 500 queries in 5 s for the agent's service PTR from one
#   host get, as a third host hears them on 224.0.0.251, at least one and
#   at most about one multicast answer a second for each record (7 in
#   the 7 s heard); a query with the unicast-response bit set, from an
#   querier's port 5353, gets an answer sent to that port alone.
#
#   bash tests/system/lan_hostility_test.sh <path to brimol-agent>
#
# The LAN (lan_namespaces.sh): a router (.1, the default gateway the
# agent's network detection needs), the agent (.10), the owner's phone
# (.50), a second phone (.51), four hostile hosts (.60-.63) and a host
# that listens to the mDNS group (.70), each in a namespace of its own. The
# agent runs there behind the LAN guard with room for 8,192 open files;
# the internet targets, the speed-test service and the Telegram API point
# at a closed loopback port. Needs root, curl and python3-zeroconf. Takes
# about 75 s.
readonly NAME="lan_hostility_test"
# shellcheck source=prelude.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/prelude.sh"
readonly PEER="$HERE/mdns_peer.py"
readonly PORT=17671
readonly DPORT=$((PORT + 1))
readonly AGENT_IP=192.168.77.10
readonly WATCHER_IP=192.168.77.70
readonly JAMMER_IP=192.168.77.60
readonly OWNER_EVERY=0.25 # seconds between the owner's polls
readonly OWNER_LIMIT_MS=1000
readonly LOAD_A_HELD=20 LOAD_A_REQUESTS=200 # seconds held once made; requests per connection
readonly LOAD_B_HELD=15 LOAD_B_RATE=150      # seconds held once made; connections renewed a second
readonly LOAD_CONNECTIONS=1000
readonly SERVICE=_brimol._tcp.local.
readonly FLOOD_QUERIES=500 FLOOD_SECONDS=5
readonly HEARD_SECONDS=$((FLOOD_SECONDS + 2))
# One multicast answer a second for each record: at most one for each
# second heard.
readonly MOST_ANSWERS=$HEARD_SECONDS

# shellcheck source=lan_namespaces.sh
source "$HERE/lan_namespaces.sh"
# shellcheck source=api_checks.sh
source "$HERE/api_checks.sh"
# shellcheck source=agent_on_lan.sh
source "$HERE/agent_on_lan.sh"
# shellcheck source=hostile_loads.sh
source "$HERE/hostile_loads.sh"

need_agent_binary "${1:-}"
need_tools curl timeout
need_python_module zeroconf python3-zeroconf
make_scratch brimol-hostile

# --- the LAN -------------------------------------------------------------------

lan_init "bhost$$" "$TOP" || abort "cannot set up the test LAN"
lan_make_bridge || abort "cannot make the bridge namespace"
lan_add_host router 1 50:C7:BF:00:00:01 || abort "cannot add the router"
lan_add_host agent 10 00:1B:21:00:00:10 gw || abort "cannot add the agent's host"
lan_add_host phone 50 00:0D:93:00:00:50 || abort "cannot add the phone"
lan_add_host phone2 51 00:0D:93:00:00:51 || abort "cannot add the second phone"
hostile_hosts_add || abort "cannot add the hostile hosts"
lan_add_host watcher 70 02:00:00:00:00:70 || abort "cannot add the mDNS watcher"
AGENT_NS=$(lan_host_ns agent)
PHONE_NS=$(lan_host_ns phone)

check_lan_or_abort
for host in phone phone2 "${HOSTILE_HOSTS[@]}" watcher; do
  lan_exec "$(lan_host_ns "$host")" ping -c 1 -W 2 -n "$AGENT_IP" >/dev/null || abort "$host cannot reach the agent's host"
done

WHERE_NS=([phone]=$PHONE_NS [phone2]=$(lan_host_ns phone2) [jammer]=$(lan_host_ns h1) [lo]=$AGENT_NS)
WHERE_BASE=([phone]="https://$AGENT_IP:$PORT" [phone2]="https://$AGENT_IP:$PORT" [jammer]="https://$AGENT_IP:$PORT"
  [lo]="https://127.0.0.1:$PORT")

# --- the agent -------------------------------------------------------------------

DATA="$TOP/data"
new_data_dir "$DATA" <<JSON
{"name": "Hostile LAN", "port": $PORT, "scanEveryMinutes": 60}
JSON

# The agent as lan_run_agent starts it, with 8,192 open files allowed, so
# that the 1,000 connections of a load fit whatever the machine's default.
agent_env "$DATA"
lan_start "$AGENT_NS" "$TOP/agent.out" "$AGENT_ERR" bash -c 'ulimit -n 8192 && exec "$@"' agent "${AGENT_ENV[@]}" "$BIN" run
AGENT=$LAN_LAST_PID
await_api
ok "the agent answers on https://127.0.0.1:$PORT"

# code_of_the_moment: the pairing code /local/pair shows over loopback.
code_of_the_moment() {
  call lo GET /local/pair
  json_get "$REPLY_BODY" 'd["code"]'
}

call phone POST /api/pair "{\"code\":\"$(code_of_the_moment)\",\"device\":\"Owner's phone\"}"
TOKEN=$(json_get "$REPLY_BODY" 'd["token"]')
[[ $CODE == 200 && $TOKEN =~ ^[0-9a-f]{48}$ ]] || abort "the owner's phone could not pair: $(reply_line)"
ok "the owner's phone paired with the code of /local/pair"

# --- the owner under load ---------------------------------------------------------

OWNER_LO="$TOP/owner.lo.jsonl"
OWNER_PHONE="$TOP/owner.phone.jsonl"

# owner_start: the owner's polls until owner_checks: the agent's computer
# (API and dashboard) and the phone with its token.
owner_start() {
  owner_poll_start "$AGENT_NS" "$OWNER_LO" "$OWNER_EVERY" "https://127.0.0.1:$PORT/api/status" - \
    "http://127.0.0.1:$DPORT/" -
  owner_poll_start "$PHONE_NS" "$OWNER_PHONE" "$OWNER_EVERY" "https://$AGENT_IP:$PORT/api/status" "$TOKEN"
}

# owner_checks LOAD: ends the owner's polls, then one check per place it
# polled from: every poll answered, the slowest within OWNER_LIMIT_MS.
owner_checks() {
  local load=$1 line
  owner_poll_stop
  while IFS= read -r line; do
    if [[ $line == pass* ]]; then ok "$load: ${line#pass }"; else fail "$load: ${line#fail }"; fi
  done < <("$PY" - "$OWNER_LIMIT_MS" "$OWNER_LO" "$OWNER_PHONE" <<'PY'
import json, sys
limit = int(sys.argv[1])
names = {"https://127.0.0.1": "the agent's computer, API", "http://127.0.0.1": "the agent's computer, dashboard",
         "https://192.168.77.10": "the paired phone"}
for path in sys.argv[2:]:
    lines = [json.loads(l) for l in open(path) if l.startswith("{")]
    if not lines:
        print("fail the owner's polls from %s gave no result" % path)
    for r in lines:
        who = next(v for k, v in names.items() if r["url"].startswith(k))
        good = r["polls"] > 0 and r["answered"] == r["polls"] and r["worst_ms"] <= limit
        text = "%s: %d of %d polls answered, the slowest in %s ms (median %s ms; %d ms at most)%s" % (
            who, r["answered"], r["polls"], r["worst_ms"], r["median_ms"], limit,
            "; first failure: " + r["failure"] if r["failure"] else "")
        print(("pass " if good else "fail ") + text)
PY
  )
}

# shellcheck disable=SC2317  # called by wait_until
# owner_answers_again: the owner gets answers once more, from the agent's
# computer and from the phone, before the next load starts.
owner_answers_again() {
  api_answers && lan_exec "$PHONE_NS" curl -sk --max-time 2 -o /dev/null -H "Authorization: Bearer $TOKEN" \
    "https://$AGENT_IP:$PORT/api/status"
}

# hostile_start MODE ARG...: hostile_load_start against the agent.
hostile_start() { hostile_load_start "$TOP" "$AGENT_IP" "$PORT" "$@"; }

# hostile_made WHAT: ends the hostile hosts' load; a check that they made
# at least LOAD_CONNECTIONS connections between them, so that the owner's
# checks were made under the load.
hostile_made() {
  hostile_load_stop
  if ((LOAD_MADE >= LOAD_CONNECTIONS)); then
    ok "$1: the hostile hosts opened $LOAD_MADE connections"
  else
    fail "$1: the hostile hosts opened fewer than $LOAD_CONNECTIONS connections ($LOAD_SUMMARY)"
  fi
}

echo "-- the owner at rest"
owner_start
sleep 2
owner_checks "at rest"

# Each load: the owner polls from its start, while the hostile hosts open
# their connections, and for LOAD_HELD seconds once they have.
PER_HOST=$((LOAD_CONNECTIONS / ${#HOSTILE_HOSTS[@]}))
echo "-- load A: $LOAD_CONNECTIONS TLS connections pipelining requests, never reading"
owner_start
hostile_start pipeline "$PER_HOST" "$LOAD_A_REQUESTS" /api/hello
sleep "$LOAD_A_HELD"
owner_checks "load A"
hostile_made "load A"
wait_until 30 "owner's answers after load A" owner_answers_again || fail "the owner is not answered 30 s after load A"

echo "-- load B: $LOAD_CONNECTIONS connections of one byte each, $LOAD_B_RATE renewed a second"
owner_start
hostile_start trickle "$PER_HOST" $((LOAD_B_RATE / ${#HOSTILE_HOSTS[@]}))
sleep "$LOAD_B_HELD"
owner_checks "load B"
hostile_made "load B"
wait_until 30 "owner's answers after load B" owner_answers_again || fail "the owner is not answered 30 s after load B"

# --- the pairing jam ---------------------------------------------------------------

echo "-- a pairing jam from $JAMMER_IP"
WRONG_CODE=$(error_line 403 "Wrong pairing code")
TOO_MANY=$(error_line 429 "Too many attempts, wait a minute")
RIGHT=$(code_of_the_moment)
# A code of the alphabet that is not the one shown.
WRONG=$([[ ${RIGHT:0:1} == A ]] && echo B || echo A)${RIGHT:1}
jammed=""
for ((i = 0; i < 10; i++)); do
  call jammer POST /api/pair "{\"code\":\"$WRONG\",\"device\":\"jam\"}"
  [[ $(reply_line) == "$WRONG_CODE" ]] && jammed+=403 || jammed+="[$(reply_line)]"
  jammed+=" "
done
expect_eq "ten wrong codes from the jammer: 403 each" "$jammed" "$(printf '403 %.0s' {1..10})"
call phone2 POST /api/pair "{\"code\":\"$(code_of_the_moment)\",\"device\":\"Second phone\"}"
TOKEN2=$(json_get "$REPLY_BODY" 'd["token"]')
if [[ $CODE == 200 && $TOKEN2 =~ ^[0-9a-f]{48}$ ]]; then
  ok "the second phone pairs at once with the code of /local/pair, the jam notwithstanding"
  call phone2 GET /api/status - "$TOKEN2"
  expect_eq "the second phone's token opens /api/status" "$CODE" 200
else
  fail "the second phone's pairing during the jam: $(reply_line)"
fi
call jammer POST /api/pair "{\"code\":\"$WRONG\",\"device\":\"jam\"}"
expect_eq "the jammer's eleventh attempt within the minute: 429" "$(reply_line)" "$TOO_MANY"

# --- the mDNS flood --------------------------------------------------------------

echo "-- an mDNS flood: $FLOOD_QUERIES queries for $SERVICE in $FLOOD_SECONDS s"
HEARD="$TOP/heard.jsonl"
lan_start "$(lan_host_ns watcher)" "$HEARD" "$TOP/heard.err" timeout 30 "$PY" "$PEER" listen "$WATCHER_IP" "$HEARD_SECONDS"
WATCHER=$LAN_LAST_PID
# shellcheck disable=SC2317  # called by wait_until
listening() { grep -qx ready "$HEARD"; }
wait_until 10 "listener on the watcher" listening || abort "the watcher's listener did not start: $(cat "$TOP/heard.err")"
lan_exec "$(lan_host_ns h2)" timeout 30 "$PY" "$HOSTILE_PEER" mdns-flood 192.168.77.61 "$SERVICE" "$FLOOD_QUERIES" "$FLOOD_SECONDS" ||
  fail "the flood of mDNS queries could not be sent"
wait "$WATCHER"
# The number of multicast answers from the agent that carried each record,
# one "<count> <name> <type>" line each, most first.
PER_RECORD=$("$PY" - "$HEARD" "$AGENT_IP" <<'PY'
import collections, json, sys
counts = collections.Counter()
for line in open(sys.argv[1]):
    if line.startswith("{"):
        m = json.loads(line)
        if m["from"] == sys.argv[2] and m["to"] == "224.0.0.251":
            counts.update({"%s %s" % (a["name"], a["type"]) for a in m["answers"]})
for record, n in counts.most_common():
    print(n, record)
PY
)
echo "       multicast answers heard per record: ${PER_RECORD//$'\n'/, }"
if grep -q " $SERVICE ptr$" <<<"$PER_RECORD"; then
  ok "the flood: the service's PTR was answered on the group"
else
  fail "the flood: no multicast answer with the service's PTR was heard"
fi
MOST=$(head -n 1 <<<"$PER_RECORD" | cut -d' ' -f1)
if ((${MOST:-0} <= MOST_ANSWERS)); then
  ok "the flood: at most $MOST_ANSWERS multicast answers per record in $HEARD_SECONDS s (the most: ${MOST:-0})"
else
  fail "the flood: ${MOST} multicast answers for one record in $HEARD_SECONDS s, not one a second ($MOST_ANSWERS at most)"
fi

QU=$(lan_exec "$(lan_host_ns h3)" timeout 30 "$PY" "$HOSTILE_PEER" mdns-qu 192.168.77.62 "$SERVICE" 2)
echo "       to the unicast-response query: ${QU:-nothing}"
if grep -F "\"from\": \"$AGENT_IP\", \"port\": 5353" <<<"$QU" | grep -qF "\"$SERVICE ptr\""; then
  ok "a query with the unicast-response bit set gets the service's PTR at its own port"
else
  fail "a query with the unicast-response bit set: no unicast answer reached its port"
fi

# --- the log ---------------------------------------------------------------------

stop_agent TERM
expect_eq "SIGTERM after it all: status 0" "$STATUS" 0

# The jammer's wrong codes, and only the jammer's, are logged with its
# address: once a minute, and at the latest as the agent stops.
JAMMER_LINE=$(grep -oE "pairing: [0-9]+ wrong codes? from $(literal "$JAMMER_IP")$" "$AGENT_ERR" | tail -n 1)
if [[ -n $JAMMER_LINE ]]; then
  ok "the log names the jammer's wrong codes: $JAMMER_LINE"
else
  fail "no line \"pairing: N wrong codes from $JAMMER_IP\" in the log"
fi
expect_eq "no wrong codes logged for the phones" "$(grep -cE "wrong codes? from 192\.168\.77\.5[01]$" "$AGENT_ERR")" 0
finish
