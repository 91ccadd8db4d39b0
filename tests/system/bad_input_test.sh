#!/usr/bin/env bash
# Bad input, end to end with the real binary: nothing crashes, nothing is
# lost, each bad input gets a clear answer.
#
# - Every POST route with bodies that are not JSON, of the wrong types, a
#   JSON array, truncated, deeply nested, invalid UTF-8, or past the 64 KiB
#   body limit: the routes that read a body answer 400 with the reason (413
#   past the limit), the others answer as they do to any body; the agent
#   answers afterwards and config.json and the speed results are unchanged.
# - A header over 16 KiB (one long field, a long request line, thousands of
#   short fields, a megabyte sent at once): 431 and the connection closed.
# - A header sent one byte a second is cut about 10 s after the connect,
#   and a JSON body trickled the same way too, while the phone is answered
#   meanwhile.
# - 10,000 TCP connections opened to the API port and left silent: the
#   paired phone is answered within 3 s while they are open; the
#   agent's descriptor count is back at its idle level once they close.
# - Garbage bytes, a truncated ClientHello and plain HTTP on the HTTPS port:
#   the connection is closed (the truncated hello by the 10 s limit), and a
#   TLS client is served afterwards.
# - The mDNS fuzzer corpus, each datagram truncated, and random datagrams
#   sent to UDP 5353 (unicast and to the group): a valid query afterwards
#   still gets the agent's answer.
# - config.json with a field of another type: "run" refuses with the reason
#   and leaves the file as it was; state.json cut in half: the agent starts
#   afresh, keeps the cut file as state.json.bad, and the phone's pairing
#   holds.
#
#   bash tests/system/bad_input_test.sh <path to brimol-agent>
#
# The LAN (lan_namespaces.sh): a router (.1, the default gateway the agent's
# network detection needs), the agent (.10), the paired phone (.50) and a
# host that floods the agent with connections (.66), each in a namespace of
# its own on a bridge. The agent runs inside its namespace behind the LAN
# guard; the internet targets, the speed-test service and the Telegram API
# point at a closed loopback port there. Needs root, curl, openssl and
# python3-zeroconf. Takes about 90 s.
readonly NAME="bad_input_test"
# shellcheck source=prelude.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/prelude.sh"
readonly PEER="$HERE/mdns_peer.py"
readonly CORPUS="$HERE/../../fuzz/corpus/mdns_query"
readonly PORT=17671
readonly DPORT=$((PORT + 1)) # the dashboard listener
readonly AGENT_IP=192.168.77.10
readonly PHONE_IP=192.168.77.50
readonly AGENT_NAME="Bad Input Box"
readonly LIFETIME=60 # seconds; every helper process ends by itself
readonly FLOOD=10000 # silent connections opened at once

# shellcheck source=lan_namespaces.sh
source "$HERE/lan_namespaces.sh"
# shellcheck source=api_checks.sh
source "$HERE/api_checks.sh"
# shellcheck source=agent_on_lan.sh
source "$HERE/agent_on_lan.sh"

need_agent_binary "${1:-}"
need_tools curl openssl ss timeout sha256sum
need_python_module zeroconf python3-zeroconf
[[ -d $CORPUS ]] || { echo "$NAME: the mDNS corpus $CORPUS is missing" >&2; exit 2; }

make_scratch brimol-bad

calc() { awk "BEGIN { print $1 }"; }

# --- the LAN -------------------------------------------------------------------

lan_init "bbad$$" "$TOP" || abort "cannot set up the test LAN"
lan_make_bridge || abort "cannot make the bridge namespace"
lan_add_host router 1 50:C7:BF:00:00:01 || abort "cannot add the router"
lan_add_host agent 10 00:1B:21:00:00:10 gw || abort "cannot add the agent's host"
lan_add_host phone 50 00:0D:93:00:00:50 || abort "cannot add the phone"
lan_add_host flood 66 02:00:00:00:00:66 || abort "cannot add the flooding host"
AGENT_NS=$(lan_host_ns agent)
PHONE_NS=$(lan_host_ns phone)
FLOOD_NS=$(lan_host_ns flood)

check_lan_or_abort
lan_exec "$PHONE_NS" ping -c 1 -W 2 -n "$AGENT_IP" >/dev/null || abort "the phone cannot reach the agent's host"

# --- the raw client ---------------------------------------------------------------

# What curl and openssl cannot send: written here, run with python3 inside a
# namespace of the LAN (behind the guard). Every mode ends within its own
# bound.
RAW="$TOP/raw.py"
cat >"$RAW" <<'PY'
import os, random, select, socket, ssl, sys, time

def tls_wrap(s):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    return ctx.wrap_socket(s)

def connect(addr, port, tls):
    s = socket.create_connection((addr, int(port)), timeout=10)
    return tls_wrap(s) if tls == "1" else s

# Reads until the peer closes or `limit` seconds pass: (bytes, closed).
def read_until_close(s, limit):
    got, deadline = b"", time.monotonic() + limit
    while (left := deadline - time.monotonic()) > 0:
        s.settimeout(left)
        try:
            chunk = s.recv(65536)
        except socket.timeout:
            return got, False
        except (OSError, ssl.SSLError):
            return got, True
        if not chunk:
            return got, True
        got += chunk
    return got, False

def status_of(reply):
    line = reply.split(b"\r\n", 1)[0].decode(errors="replace")
    parts = line.split(" ")
    return parts[1] if line.startswith("HTTP/1.1 ") and len(parts) > 1 else "none"

# send ADDR PORT TLS FILE: sends FILE's bytes, prints the status of the
# answer (or "none") and whether the connection was closed within 5 s.
def send(addr, port, tls, path):
    s = connect(addr, port, tls)
    data = open(path, "rb").read()
    try:
        s.sendall(data)
    except (OSError, ssl.SSLError):
        pass  # closed while sending: the answer may still be there
    reply, closed = read_until_close(s, 5)
    print(status_of(reply), "closed" if closed else "open")

# slow ADDR PORT TLS KIND TOKEN: sends a request one byte a second (KIND
# "header": its header never ends; "body": a whole header announcing 1000
# body bytes, then the body); prints the seconds from the connect to the
# close and the answer's status, or "open" after 20 s.
def slow(addr, port, tls, kind, token):
    t0 = time.monotonic()
    s = connect(addr, port, tls)
    if kind == "body":
        s.sendall(b"POST /api/watch HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token.encode() +
                  b"\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n")
        trickle = b"{" + b" " * 999
    else:
        trickle = b"GET /api/hello HTTP/1.1\r\nX-Slow: " + b"a" * 100
    got = b""
    for byte in trickle:
        if time.monotonic() - t0 > 20:
            print("open")
            return
        try:
            s.sendall(bytes([byte]))
        except (OSError, ssl.SSLError):
            break
        chunk, closed = read_until_close(s, 1)
        got += chunk
        if closed:
            break
    print("%.1f %s" % (time.monotonic() - t0, status_of(got)))

# flood ADDR PORT COUNT READY HOLD: opens COUNT TCP connections in batches
# of 500 and sends nothing; writes "<open> <refused/failed>" to READY once
# all are tried, then holds them for HOLD seconds.
def flood(addr, port, count, ready, hold):
    held, failed = [], 0
    left = int(count)
    deadline = time.monotonic() + 30
    while left > 0 and time.monotonic() < deadline:
        batch = []
        for _ in range(min(500, left)):
            s = socket.socket()
            s.setblocking(False)
            s.connect_ex((addr, int(port)))
            batch.append(s)
        left -= len(batch)
        pending = {s.fileno(): s for s in batch}
        poll = select.poll()
        for fd in pending:
            poll.register(fd, select.POLLOUT)
        until = time.monotonic() + 5
        while pending and time.monotonic() < until:
            for fd, _ in poll.poll(500):
                poll.unregister(fd)
                s = pending.pop(fd)
                if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0:
                    held.append(s)
                else:
                    failed += 1
                    s.close()
        for s in pending.values():
            failed += 1
            s.close()
    with open(ready + ".tmp", "w") as f:
        f.write("%d %d\n" % (len(held), failed))
    os.rename(ready + ".tmp", ready)
    time.sleep(float(hold))

# tls ADDR PORT KIND: malformed TLS; prints the seconds until the agent
# closed the connection ("open" after 20 s) and what came back.
def tls(addr, port, kind):
    s = socket.create_connection((addr, int(port)), timeout=10)
    t0 = time.monotonic()
    if kind == "garbage":
        data = random.Random(7).randbytes(4096)
    elif kind == "http":
        data = b"GET /api/hello HTTP/1.1\r\nHost: " + addr.encode() + b"\r\n\r\n"
    else:  # the first half of a real ClientHello
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        obj = ctx.wrap_bio(incoming, outgoing)
        try:
            obj.do_handshake()
        except ssl.SSLWantReadError:
            pass
        hello = outgoing.read()
        data = hello[: len(hello) // 2]
    s.sendall(data)
    reply, closed = read_until_close(s, 20)
    what = "an HTTP answer" if reply.startswith(b"HTTP/") else ("a TLS alert" if reply[:1] == b"\x15" else
                                                                  "%d bytes" % len(reply))
    print(("%.1f" % (time.monotonic() - t0)) if closed else "open", what)

# mdns FROM TO FILE...: each file's bytes as one datagram from FROM:5353 (as
# an mDNS peer sends) to TO:5353; prints how many were sent.
def mdns(source, to, *paths):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("0.0.0.0", 5353))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(source))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 255)
    sent = 0
    for p in paths:
        s.sendto(open(p, "rb").read(), (to, 5353))
        sent += 1
        time.sleep(0.002)
    print(sent)

mode, args = sys.argv[1], sys.argv[2:]
{"send": send, "slow": slow, "flood": flood, "tls": tls, "mdns": mdns}[mode](*args)
PY

# raw NS MODE ARG...: the raw client in a namespace, bounded.
raw() {
  local ns=$1
  shift
  lan_exec "$ns" timeout "$LIFETIME" "$PY" "$RAW" "$@"
}
raw_start() {
  local out=$1 ns=$2
  shift 2
  lan_start "$ns" "$out" "$out.err" timeout "$LIFETIME" "$PY" "$RAW" "$@"
}

# --- the agent -------------------------------------------------------------------

TOKEN=$(openssl rand -hex 24)
TOKEN_HASH=$(token_hash "$TOKEN")
DATA="$TOP/data"
CONFIG="$DATA/config.json"
STATE="$DATA/state.json"
new_data_dir "$DATA" <<JSON
{
  "id": "0badc0de0badc0de",
  "name": "$AGENT_NAME",
  "port": $PORT,
  "scanEveryMinutes": 60,
  "paired": [{"tokenHash": "$TOKEN_HASH", "device": "test phone", "created": "2026-01-01T00:00:00Z"}],
  "watch": [{"id": "w1", "name": "router", "ip": "192.168.77.1", "port": 0, "kind": "ping"}]
}
JSON

lan_run_agent "$DATA" "$TOP/agent.out"
await_api
ok "the agent answers on https://127.0.0.1:$PORT"

WHERE_NS=([phone]=$PHONE_NS [lo]=$AGENT_NS)
WHERE_BASE=([phone]="https://$AGENT_IP:$PORT" [lo]="https://127.0.0.1:$PORT")

# The phone, with its token, is answered; and the agent still runs.
phone_served() {
  call phone GET /api/status - "$TOKEN"
  [[ $CODE == 200 ]] && kill -0 "$AGENT" 2>/dev/null
}
expect_served() {
  if phone_served; then ok "$1: the agent runs and answers the phone"; else fail "$1: the phone is not answered ($CODE)"; fi
}

# What the POST routes could change: the configuration without the time of
# the last heartbeat, and the speed results of the state.
kept_data() {
  "$PY" - "$CONFIG" "$STATE" <<'PY'
import hashlib, json, os, sys
config = json.load(open(sys.argv[1]))
config.pop("lastBeat", None)
speed = json.load(open(sys.argv[2])).get("speed") if os.path.exists(sys.argv[2]) else None
print(hashlib.sha256(json.dumps([config, speed], sort_keys=True).encode()).hexdigest())
PY
}

# --- 1. request bodies -------------------------------------------------------------

echo "-- malformed and oversized bodies on every POST route"
DATA_BEFORE=$(kept_data)

# Bodies by name, each written to a file (some are not text).
BODIES="$TOP/bodies"
mkdir "$BODIES"
"$PY" - "$BODIES" <<'PY'
import os, sys
d = sys.argv[1]
bodies = {
    "not-json": b"not json",
    "empty": b"",
    "null": b"null",
    "array": b'[{"hosts": [], "code": "ABC123", "name": "x"}]',
    "truncated": b'{"hosts": [{"ip": "192.168.77.',
    "nested": b"[" * 30000 + b"]" * 30000,
    "nested-member": b'{"hosts": ' + b"[" * 30000 + b"]" * 30000 + b"}",
    "bad-utf8": b'{"hosts": [{"ip": "\xff\xfe"}], "code": "\xff", "name": "\xc3("}',
    "wrong-types": b'{"hosts": "192.168.77.1", "code": 7, "name": 7, "newDevice": "yes", "speedTestHours": "six"}',
    "wrong-member-types": b'{"hosts": [{"ip": 7, "port": "80"}], "quietFrom": [], "device": {}}',
    "oversized": b'{"hosts": [], "name": "' + b"a" * (64 * 1024) + b'"}',
}
for name, body in bodies.items():
    open(os.path.join(d, name), "wb").write(body)
PY

# post WHERE PATH BODY-NAME [TOKEN]: the named body as application/json.
post() {
  local where=$1 path=$2 body=$3 token=${4:-}
  local args=(-sk -g --max-time 20 -D "$REPLY_HDRS" -o "$REPLY_BODY" -w '%{http_code}' -X POST
    -H 'Content-Type: application/json' --data-binary "@$BODIES/$body")
  [[ -n $token ]] && args+=(-H "Authorization: Bearer $token")
  : >"$REPLY_HDRS"
  : >"$REPLY_BODY"
  CODE=$(lan_exec "${WHERE_NS[$where]}" curl "${args[@]}" "${WHERE_BASE[$where]}$path" 2>/dev/null)
  [[ -n $CODE ]] || CODE=000
}

# One row: "route|where|token|body|reply", the reply an extended regular
# expression for reply_line: "status content-type | body", the body's final
# newline shown as \n. S is its " | ".
readonly S=' [|] '
readonly TEXT="text/plain; charset=utf-8"
readonly OK_LINE="200 application/json$S\\{\"ok\":true\\}\\\\n"
readonly INVALID="400 $TEXT${S}invalid JSON: .+\\\\n"
readonly NOT_OBJECT="400 $TEXT${S}the request body is not a JSON object\\\\n"
readonly TOO_LARGE="413 $TEXT${S}request body too large\\\\n"
mismatch() { printf '400 %s%s"%s" holds %s where .+ belongs\\\\n' "$TEXT" "$S" "$1" "$2"; }
rows=()
for route in /api/watch /api/rules; do
  rows+=(
    "$route|phone|$TOKEN|not-json|$INVALID"
    "$route|phone|$TOKEN|empty|$INVALID"
    "$route|phone|$TOKEN|null|$NOT_OBJECT"
    "$route|phone|$TOKEN|array|$NOT_OBJECT"
    "$route|phone|$TOKEN|truncated|$INVALID"
    "$route|phone|$TOKEN|nested|$NOT_OBJECT"
    "$route|phone|$TOKEN|bad-utf8|$INVALID"
    "$route|phone|$TOKEN|oversized|$TOO_LARGE"
  )
done
rows+=(
  "/api/watch|phone|$TOKEN|nested-member|400 $TEXT$S.+ holds a list where .+ belongs\\\\n"
  "/api/watch|phone|$TOKEN|wrong-types|$(mismatch hosts 'a text')"
  "/api/watch|phone|$TOKEN|wrong-member-types|$(mismatch ip 'the number 7')"
  "/api/rules|phone|$TOKEN|wrong-types|$(mismatch newDevice 'a text')"
  "/api/rules|phone|$TOKEN|wrong-member-types|$(mismatch quietFrom 'a list')"
)
# Pairing: every attempt counts towards the ten a minute; nine bodies here
# (the oversized one is refused before the handler runs).
for body in not-json empty null array truncated nested bad-utf8 wrong-types wrong-member-types; do
  rows+=("/api/pair|phone||$body|400 $TEXT${S}bad request\\\\n")
done
rows+=("/api/pair|phone||oversized|$TOO_LARGE")
# The loopback rename ignores a body it cannot read (its callers are the
# dashboard and the command line): ok, nothing changed.
for body in not-json empty null array truncated nested bad-utf8 wrong-types; do
  rows+=("/local/name|lo||$body|$OK_LINE")
done
rows+=("/local/name|lo||oversized|$TOO_LARGE")
# Routes that read no body answer as they always do; past the limit, 413.
# Unpair over loopback without a token has nobody to unpair; the speed test
# fails against the closed port (502); a scan is only requested.
for body in not-json array nested; do
  rows+=("/api/unpair|lo||$body|$OK_LINE" "/api/scan|phone|$TOKEN|$body|$OK_LINE")
done
rows+=("/api/speed/run|phone|$TOKEN|not-json|502 $TEXT$S.+\\\\n")
for route in /api/unpair /api/scan /api/speed/run; do
  rows+=("$route|phone|$TOKEN|oversized|$TOO_LARGE")
done
rows+=("/speed/__up|phone|$TOKEN|not-json|200 \\(none\\)$S")
for row in "${rows[@]}"; do
  IFS='|' read -r route where token body want <<<"$row"
  post "$where" "$route" "$body" "$token"
  got=$(reply_line)
  if [[ $got =~ ^${want}$ ]]; then
    ok "POST $route from $where, body $body: ${got:0:100}"
  else
    fail "POST $route from $where, body $body"
    printf '       want: %s\n       got:  %s\n' "$want" "${got:0:300}"
  fi
done
expect_served "after the bodies"
expect_eq "after the bodies: config.json (but its heartbeat time) and the speed results unchanged" \
  "$(kept_data)" "$DATA_BEFORE"

# --- 2. headers over the limit -----------------------------------------------------

echo "-- headers over 16 KiB"
"$PY" - "$TOP" "$AGENT_IP" <<'PY'
import sys
top, host = sys.argv[1], sys.argv[2]
def put(name, data):
    open("%s/%s" % (top, name), "wb").write(data)
put("head-field", b"GET /api/hello HTTP/1.1\r\nHost: " + host.encode() + b"\r\nX-Fill: " + b"a" * (17 << 10) + b"\r\n\r\n")
put("head-line", b"GET /api/hello?" + b"a" * (17 << 10) + b" HTTP/1.1\r\nHost: " + host.encode() + b"\r\n\r\n")
put("head-many", b"GET /api/hello HTTP/1.1\r\nHost: " + host.encode() + b"\r\n" + b"X-A: b\r\n" * 3000 + b"\r\n")
put("head-mega", b"GET /api/hello HTTP/1.1\r\nHost: " + host.encode() + b"\r\nX-Fill: " + b"a" * (1 << 20) + b"\r\n\r\n")
put("head-fine", b"GET /api/hello HTTP/1.1\r\nHost: " + host.encode() + b"\r\nX-Fill: " + b"a" * (15 << 10) + b"\r\n\r\n")
PY
for row in "head-fine|a 15 KiB header|200 open" "head-field|one 17 KiB field|431 closed" \
  "head-line|a 17 KiB request line|431 closed" "head-many|3000 short fields (21 KiB)|431 closed" \
  "head-mega|a 1 MiB field sent at once|431 closed"; do
  IFS='|' read -r file label want <<<"$row"
  expect_eq "phone over HTTPS, $label: $want" "$(raw "$PHONE_NS" send "$AGENT_IP" "$PORT" 1 "$TOP/$file")" "$want"
done
expect_eq "the dashboard listener, a 1 MiB field: 431 closed" \
  "$(raw "$AGENT_NS" send 127.0.0.1 "$DPORT" 0 "$TOP/head-mega")" "431 closed"
expect_served "after the long headers"

# --- 3 and 5. slow clients and malformed TLS, side by side ----------------------------

echo "-- a client sending one byte a second; malformed TLS"
# All at once, each with its own bound: the slow ones must be cut about 10 s
# after the connect, the truncated ClientHello by the same limit.
raw_start "$TOP/slow.header" "$PHONE_NS" slow "$AGENT_IP" "$PORT" 1 header "$TOKEN"
SLOW1=$LAN_LAST_PID
raw_start "$TOP/slow.body" "$PHONE_NS" slow "$AGENT_IP" "$PORT" 1 body "$TOKEN"
SLOW2=$LAN_LAST_PID
raw_start "$TOP/tls.truncated" "$PHONE_NS" tls "$AGENT_IP" "$PORT" truncated
SLOW3=$LAN_LAST_PID
sleep 2
expect_served "while slow clients trickle"
for kind in garbage http; do
  got=$(raw "$PHONE_NS" tls "$AGENT_IP" "$PORT" "$kind")
  read -r secs what <<<"$got"
  if [[ $secs =~ ^[0-9]+\.[0-9]$ ]] && (($(calc "($secs <= 3)"))) && [[ $what != "an HTTP answer" ]]; then
    ok "TLS port, $kind: closed after $secs s ($what)"
  else
    fail "TLS port, $kind: not closed at once: $got"
  fi
done
expect_eq "a TLS client after the malformed ones: openssl s_client completes a handshake" \
  "$(lan_exec "$PHONE_NS" timeout 10 openssl s_client -brief -connect "$AGENT_IP:$PORT" </dev/null 2>&1 |
    grep -c '^Protocol version: TLSv1\.[23]$')" 1
wait "$SLOW1" "$SLOW2" "$SLOW3"
for row in "a header one byte a second|$TOP/slow.header" "a body one byte a second|$TOP/slow.body" \
  "TLS port, the first half of a ClientHello|$TOP/tls.truncated"; do
  IFS='|' read -r label file <<<"$row"
  read -r secs what <"$file"
  if [[ $secs =~ ^[0-9]+\.[0-9]$ ]] && (($(calc "($secs >= 9 && $secs <= 13)"))); then
    ok "$label: cut after $secs s (${what})"
  else
    fail "$label: not cut at about 10 s: $(cat "$file" "$file.err")"
  fi
done
expect_served "after the slow clients and malformed TLS"

# --- 4. ten thousand silent connections ------------------------------------------------

echo "-- $FLOOD silent connections"
fd_count() { find "/proc/$AGENT/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l; }
IDLE_FDS=$(fd_count)
READY="$TOP/flood.ready"
# The flood's own descriptor limit is raised for it alone (its arguments
# are expanded by the inner shell).
# shellcheck disable=SC2016
lan_start "$FLOOD_NS" "$TOP/flood.out" "$TOP/flood.err" timeout "$LIFETIME" bash -c \
  'ulimit -n $(($4 + 1000)) && exec "$0" "$1" flood "$2" "$3" "$4" "$5" 20' "$PY" "$RAW" "$AGENT_IP" "$PORT" "$FLOOD" "$READY"
FLOODER=$LAN_LAST_PID
flood_tried() { [[ -e $READY ]] || ! kill -0 "$FLOODER" 2>/dev/null; }
if wait_until 40 "the flood's connections" flood_tried && [[ -e $READY ]]; then
  read -r opened refused <"$READY"
  echo "       $opened connections opened, $refused failed; the agent holds $(fd_count) descriptors (idle: $IDLE_FDS)"
  # The phone asks at once, while the connections are open.
  t0=$(now_ns)
  answered=""
  for ((i = 0; i < 10; i++)); do
    if phone_served; then answered=1; break; fi
    sleep 0.5
  done
  waited=$(calc "($(now_ns) - $t0) / 1e9")
  if [[ -n $answered ]] && (($(calc "($waited <= 3)"))); then
    ok "with $opened silent connections open, the phone is answered (after ${waited} s)"
  else
    fail "with $opened silent connections open, the phone is not answered within 3 s (code $CODE, ${waited} s)"
  fi
else
  fail "the flood did not open its connections: $(cat "$TOP/flood.err")"
fi
own_namespace_stop "$FLOODER"
back_to_idle() { (($(fd_count) <= IDLE_FDS)); }
if wait_until 20 "descriptor count at idle" back_to_idle; then
  ok "after the flood closed, the agent's descriptors are back at the idle level ($(fd_count) <= $IDLE_FDS)"
else
  fail "after the flood closed, the agent holds $(fd_count) descriptors, idle it held $IDLE_FDS"
fi
expect_served "after the flood"

# --- 6. mDNS datagrams -------------------------------------------------------------------

echo "-- mDNS: the fuzzer corpus, truncated and random datagrams"
DGRAMS="$TOP/datagrams"
mkdir "$DGRAMS"
"$PY" - "$CORPUS" "$DGRAMS" <<'PY'
import os, random, sys
corpus, out = sys.argv[1], sys.argv[2]
rng = random.Random(5353)
n = 0
def put(data):
    global n
    open(os.path.join(out, "%04d" % n), "wb").write(data)
    n += 1
for name in sorted(os.listdir(corpus)):
    data = open(os.path.join(corpus, name), "rb").read()
    put(data)
    for cut in range(0, len(data), max(1, len(data) // 12)):
        put(data[:cut])
for size in (1, 2, 11, 12, 13, 100, 512, 1500, 9000):
    for _ in range(4):
        put(rng.randbytes(size))
# A header that promises 65535 of each section, with nothing after it.
put(b"\x00\x00\x00\x00\xff\xff\xff\xff\xff\xff\xff\xff")
PY
COUNT=$(find "$DGRAMS" -type f | wc -l)
expect_eq "$COUNT datagrams sent to $AGENT_IP:5353 and to 224.0.0.251:5353" \
  "$(raw "$PHONE_NS" mdns "$PHONE_IP" "$AGENT_IP" "$DGRAMS"/*) $(raw "$PHONE_NS" mdns "$PHONE_IP" 224.0.0.251 "$DGRAMS"/*)" \
  "$COUNT $COUNT"
sleep 1
if kill -0 "$AGENT" 2>/dev/null; then ok "the agent runs after the datagrams"; else fail "the agent ended after the datagrams"; fi
ASKED=$(lan_exec "$PHONE_NS" timeout 30 "$PY" "$PEER" ask "$PHONE_IP" _brimol._tcp.local. ptr 2)
expect_eq "a valid query afterwards: one answer from the agent naming its instance" \
  "$("$PY" -c '
import json, sys
answers = [json.loads(l) for l in sys.stdin if l.startswith("{")]
print(len(answers), [(m["from"], [r.get("alias") for r in m["answers"] if r["type"] == "ptr"]) for m in answers])' <<<"$ASKED")" \
  "1 [('$AGENT_IP', ['$AGENT_NAME._brimol._tcp.local.'])]"
expect_served "after the datagrams"

# --- the end ----------------------------------------------------------------------------

if grep -qiE 'panic|terminate|abort|segmentation' "$AGENT_ERR"; then
  fail "the agent's log tells of a crash: $(grep -iE 'panic|terminate|abort|segmentation' "$AGENT_ERR" | head -n 3)"
else
  ok "the agent's log tells of no crash"
fi
kill -TERM "$AGENT"
wait_until 10 "the agent's end" bash -c "! kill -0 $AGENT 2>/dev/null"
wait "$AGENT"
expect_eq "SIGTERM: status 0" "$?" 0
AGENT=""

# --- 7. damaged files at the start ------------------------------------------------------

echo "-- config.json with a field of another type, state.json cut short"
# The configuration refused: the reason on the standard error, status 1,
# the file as it was.
BAD_DATA="$TOP/bad-config"
sed "s/\"port\": $PORT/\"port\": \"$PORT\"/" "$CONFIG" | new_data_dir "$BAD_DATA"
BAD_SUM=$(sha256sum <"$BAD_DATA/config.json")
agent_env "$BAD_DATA"
lan_exec "$AGENT_NS" timeout -k 2 20 "${AGENT_ENV[@]}" "$BIN" run >"$TOP/bad.out" 2>"$TOP/bad.err"
expect_eq "\"port\" as a text: refused with the reason, the file unchanged" \
  "status $? | $(cat "$TOP/bad.out" "$TOP/bad.err") | $(sha256sum <"$BAD_DATA/config.json")" \
  "status 1 | error: config.json: \"port\" holds a text where a 32-bit whole number belongs | $BAD_SUM"

# The state cut in half: the agent starts afresh, keeps the cut file aside,
# and the phone's pairing (in config.json) still holds.
[[ -s $STATE ]] || abort "the agent left no state.json to cut"
WHOLE_STATE=$(wc -c <"$STATE")
head -c $((WHOLE_STATE / 2)) "$STATE" >"$TOP/state.cut"
cp "$TOP/state.cut" "$STATE"
AGENT_ERR="$TOP/agent2.err"
lan_run_agent "$DATA" "$TOP/agent2.out"
wait_until 20 "answer on the API port" api_answers || abort "the API does not answer with state.json cut short"
if log_has "state: state\.json is damaged \(invalid JSON: .+\); kept it as $(literal "$STATE.bad") and started afresh"; then
  ok "state.json cut at $((WHOLE_STATE / 2)) of $WHOLE_STATE bytes: the log says it was kept aside"
else
  fail "state.json cut short: no line about it in the log: $(cat "$AGENT_ERR")"
fi
expect_eq "state.json cut short: state.json.bad holds the cut file" \
  "$(sha256sum <"$STATE.bad")" "$(sha256sum <"$TOP/state.cut")"
expect_served "state.json cut short: the pairing holds"
kill -TERM "$AGENT"
wait_until 10 "the agent's end" bash -c "! kill -0 $AGENT 2>/dev/null"
wait "$AGENT"
expect_eq "SIGTERM at the end: status 0" "$?" 0
AGENT=""
finish
