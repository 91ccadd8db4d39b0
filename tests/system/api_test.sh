#!/usr/bin/env bash
# The agent's HTTPS API and its dashboard listener, end to end with the real
# binary and real clients (curl, openssl s_client, openssl x509, and the raw
# client api_client.py for what curl hides):
#
# - the certificate made on the first start: its fields read back with
#   openssl x509, the key that matches it, the file modes, the security code
#   of the start-up line equal to the SHA-256 of its DER and to what the
#   phone is served, and the same certificate after a restart;
# - TLS 1.1 refused, 1.2 and 1.3 accepted, from the phone and over loopback
#   (IPv4 and IPv6); a permissive server on the phone's own loopback shows
#   that the client really offers TLS 1.1;
# - the token guard on the speed routes: a token-less phone refused with
#   401 "not paired", loopback admitted, "Bearer " only in that case, the
#   token in the query parameter "t" (the first one); the agent's own LAN
#   address is not loopback. The speed routes are the only guarded routes in
#   this build, so the rule that "t" counts on /speed/ paths alone is seen
#   here only from the side where it is accepted;
# - the Host guard of the dashboard listener, which listens on 127.0.0.1
#   only; the router's 404 and 405 replies with their Allow header, HEAD on
#   GET routes; GET / from the phone (refusal text) and from loopback (page);
# - /speed/__down byte counts and /speed/__up; cross-site POSTs admitted by
#   the loopback exemption refused unless their Origin is the agent's own;
# - a second "run" and "smtp" find the running agent;
# - a header over 16 KiB answered 431 and closed, a header sent one byte a
#   second cut at 10 s, on both listeners and after idle time on a kept-alive
#   connection;
# - SIGTERM with idle kept-alive connections open: "stopping", status 0,
#   within about a second.
#
#   bash tests/system/api_test.sh <path to brimol-agent>
#
# The LAN (lan_namespaces.sh): the agent (.10) and a phone (.50) on a bridge
# in namespaces of their own; nothing else. The agent runs inside its
# namespace behind the LAN guard, whose loopback alone also gets IPv6 (::1);
# the internet targets, the speed-test service and the Telegram API point at
# a closed loopback port there. Needs root. Takes 40 to 60 s.
readonly NAME="api_test"
# shellcheck source=prelude.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/prelude.sh"
readonly CLIENT="$HERE/api_client.py"
readonly LOG_STAMP='[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}'
readonly PORT=17621
readonly DPORT=$((PORT + 1)) # the dashboard listener
readonly AGENT_IP=192.168.77.10
readonly AGENT_NAME="api-test"
readonly HTML_CT="text/html; charset=utf-8"
readonly LIFETIME=60 # seconds; every helper process ends by itself

# shellcheck source=lan_namespaces.sh
source "$HERE/lan_namespaces.sh"
# shellcheck source=api_checks.sh
source "$HERE/api_checks.sh"
# shellcheck source=agent_on_lan.sh
source "$HERE/agent_on_lan.sh"
# shellcheck source=already_running_text.sh
source "$HERE/already_running_text.sh"

need_agent_binary "${1:-}"
need_tools curl openssl ss timeout sha256sum
make_scratch brimol-api

now() { date +%s.%N; }
calc() { awk "BEGIN { print $1 }"; }

# --- the LAN -------------------------------------------------------------------

readonly AGENT_MAC=00:1B:21:00:00:10 # Intel Corporate
readonly PHONE_MAC=00:0D:93:00:00:50 # Apple

lan_init "bapi$$" "$TOP" || abort "cannot set up the test LAN"
lan_make_bridge || abort "cannot make the bridge namespace"
lan_add_host agent 10 "$AGENT_MAC" || abort "cannot add the agent's host"
lan_add_host phone 50 "$PHONE_MAC" || abort "cannot add the phone"
AGENT_NS=$(lan_host_ns agent)
PHONE_NS=$(lan_host_ns phone)

check_lan_or_abort

# IPv6 on the agent's loopback only (::1), for the dual-stack listener;
# eth0 stays IPv4-only.
lan_exec "$AGENT_NS" sh -c 'echo 0 >/proc/sys/net/ipv6/conf/lo/disable_ipv6' ||
  abort "cannot enable IPv6 on the agent's loopback"
wait_until 5 "::1 on the agent's loopback" lan_exec "$AGENT_NS" sh -c 'ip -6 -o addr show dev lo | grep -q "::1/128"' ||
  abort "::1 did not appear on the agent's loopback"
expect_eq "the agent's namespace: IPv6 on lo only" \
  "$(lan_exec "$AGENT_NS" ip -6 -o addr show | awk '{print $2, $4}')" "lo ::1/128"
lan_exec "$PHONE_NS" ping -c 1 -W 2 -n "$AGENT_IP" >/dev/null || abort "the phone cannot reach the agent's host"

# --- the agent -------------------------------------------------------------------

TOKEN=$(openssl rand -hex 24)
OTHER=$(openssl rand -hex 24) # a token of the right form that nobody paired
TOKEN_HASH=$(token_hash "$TOKEN")
DATA="$TOP/data"
new_data_dir "$DATA" <<JSON
{
  "name": "$AGENT_NAME",
  "port": $PORT,
  "paired": [{"tokenHash": "$TOKEN_HASH", "device": "test phone", "created": "2026-01-01T00:00:00Z"}]
}
JSON
CRT="$DATA/agent.crt"
KEY="$DATA/agent.key"

agent_env "$DATA"

readonly LISTEN_RE="^${LOG_STAMP} listening on https://0\.0\.0\.0:${PORT} \(fingerprint ([0-9A-F]{16})…\), dashboard http://localhost:${DPORT}\$"
listen_logged() { grep -qE "$LISTEN_RE" "$AGENT_ERR"; }

# start_agent LOG: starts "brimol-agent run" in the agent's namespace and
# waits until the API answers; sets AGENT, AGENT_ERR and CODE_LOGGED.
start_agent() {
  AGENT_ERR=$1
  lan_run_agent "$DATA" "$TOP/agent.out"
  wait_until 20 "start-up line" listen_logged || abort "no start-up line: $(cat "$AGENT_ERR")"
  # The API answers once the line is logged (the line comes just before the
  # listener binds).
  wait_until 10 "answer on the API port" api_answers || abort "the API does not answer"
  CODE_LOGGED=$(grep -E "$LISTEN_RE" "$AGENT_ERR" | grep -oE 'fingerprint [0-9A-F]{16}' | cut -d' ' -f2 | tr '\n' ' ')
  CODE_LOGGED=${CODE_LOGGED% }
}

T_BEFORE=$(date +%s)
start_agent "$TOP/agent.err"
T_AFTER=$(date +%s)
ok "the agent answers on https://127.0.0.1:$PORT"

# --- the certificate -------------------------------------------------------------

der_sha256() { openssl x509 -outform der | sha256sum | cut -d' ' -f1; }
FP=$(der_sha256 <"$CRT")
expect_eq "start-up line: the security code is the first 16 digits of the SHA-256 of the certificate's DER, uppercase" \
  "$CODE_LOGGED" "$(printf %s "${FP:0:16}" | tr a-f A-F)"
expect_eq "agent.crt and agent.key are owner-only" "$(stat -c %a "$CRT" "$KEY" | tr '\n' ' ')" "600 600 "
expect_eq "agent.crt holds one CERTIFICATE block, agent.key one EC PRIVATE KEY block" \
  "$(grep -h '^-----BEGIN' "$CRT" "$KEY" | tr '\n' ' ')" "-----BEGIN CERTIFICATE----- -----BEGIN EC PRIVATE KEY----- "
expect_eq "the key is the certificate's" \
  "$(openssl pkey -in "$KEY" -pubout 2>&1 | sha256sum)" "$(openssl x509 -in "$CRT" -noout -pubkey 2>&1 | sha256sum)"

# The fields of `openssl x509 -text`, one "name|value" line each; the order
# of the subject's attributes and of the extensions is the library's, so
# both are sorted.
cert_fields() {
  openssl x509 -in "$CRT" -noout -text | awk '
    function field(name, value) { sub(/^ +/, "", value); print name "|" value }
    /^        Version:/ { field("version", substr($0, index($0, ":") + 1)) }
    /^    Signature Algorithm:/ { field("signature", substr($0, index($0, ":") + 1)) }
    /^        Subject: / || /^        Issuer: / {
      who = ($1 == "Subject:") ? "subject" : "issuer"
      n = split(substr($0, index($0, ":") + 2), parts, ", ")
      for (i = 1; i <= n; i++) field(who, parts[i])
    }
    /Public Key Algorithm:|Public-Key:|ASN1 OID:|NIST CURVE:/ { i = index($0, ":"); field(substr($0, 1, i - 1), substr($0, i + 1)) }
    /^        X509v3 extensions:/ { ext = 1; next }
    ext && /^            [^ ]/ { name = $0; sub(/^ +/, "", name); sub(/: *(critical)? *$/, "", name); next }
    ext && /^                [^ ]/ { field("ext " name, $0) }
    /^    Signature Value:|^    Signature Algorithm:/ { ext = 0 }' | sed -E 's/^ +//' | sort
}
expect_eq "certificate fields (openssl x509 -text)" "$(cert_fields)" "$(sort <<EOF
version|3 (0x2)
signature|ecdsa-with-SHA256
subject|CN = Brimol Agent $AGENT_NAME
subject|O = Kelmso
issuer|CN = Brimol Agent $AGENT_NAME
issuer|O = Kelmso
Public Key Algorithm|id-ecPublicKey
Public-Key|(256 bit)
ASN1 OID|prime256v1
NIST CURVE|P-256
ext X509v3 Key Usage|Digital Signature, Key Encipherment
ext X509v3 Extended Key Usage|TLS Web Server Authentication
ext X509v3 Basic Constraints|CA:FALSE
ext X509v3 Subject Alternative Name|DNS:localhost, DNS:brimol-agent
EOF
)"
SERIAL=$(openssl x509 -in "$CRT" -noout -serial | sed -E 's/^serial=0*//')
if [[ $SERIAL =~ ^[0-9A-F]{1,30}$ ]] && ! openssl x509 -in "$CRT" -noout -text | grep -q '(Negative)'; then
  ok "serial number is non-negative and below 2^120 ($SERIAL)"
else
  fail "serial number \"$SERIAL\" is not a non-negative number below 2^120"
fi
expect_eq "validity: UTCTime start, GeneralizedTime end" \
  "$(openssl asn1parse -in "$CRT" | grep -oE 'UTCTIME|GENERALIZEDTIME' | tr '\n' ' ')" "UTCTIME GENERALIZEDTIME "
# Not before: the creation (during this start) minus one hour; not after: the
# creation plus 30 calendar years (29 February becomes 1 March).
expect_eq "validity: one hour before the first start, to 30 calendar years after it" "$(
  openssl x509 -in "$CRT" -noout -startdate -enddate -dateopt iso_8601 | "$PY" -c '
import sys, datetime
lines = dict(l.strip().split("=", 1) for l in sys.stdin)
parse = lambda t: datetime.datetime.strptime(t, "%Y-%m-%d %H:%M:%SZ").replace(tzinfo=datetime.timezone.utc)
made = parse(lines["notBefore"]) + datetime.timedelta(hours=1)
try:
    later = made.replace(year=made.year + 30)
except ValueError:
    later = made.replace(year=made.year + 30, month=3, day=1)
print("made during the start:", int(sys.argv[1]) - 2 <= made.timestamp() <= int(sys.argv[2]) + 2)
print("not after = made + 30 years:", parse(lines["notAfter"]) == later, lines["notAfter"])' "$T_BEFORE" "$T_AFTER")" \
  "made during the start: True
not after = made + 30 years: True $(openssl x509 -in "$CRT" -noout -enddate -dateopt iso_8601 | cut -d= -f2)"

# served_fp NS ADDR: the SHA-256 of the DER of the certificate served there.
served_fp() { lan_exec "$1" timeout 10 openssl s_client -connect "$2" </dev/null 2>/dev/null | der_sha256; }
expect_eq "the phone is served the certificate of agent.crt" "$(served_fp "$PHONE_NS" "$AGENT_IP:$PORT")" "$FP"

# --- TLS versions ----------------------------------------------------------------

# tls_outcome NS ADDR VERSION-OPTION: the protocol of the session, or
# "refused". The client allows every cipher (security level 0), which an
# OpenSSL 3 client needs to speak TLS 1.1 at all.
tls_outcome() {
  local out proto
  local rc
  out=$(lan_exec "$1" timeout 10 openssl s_client -brief -connect "$2" "$3" -cipher 'DEFAULT@SECLEVEL=0' </dev/null 2>&1)
  rc=$?
  proto=$(sed -nE 's/^Protocol version: (TLSv1(\.[0-3])?)$/\1/p' <<<"$out")
  if [[ $rc -eq 0 && -n $proto ]]; then
    echo "$proto"
  else
    echo refused
  fi
}

# The control: the same client against a server without a TLS floor, on the
# phone's own loopback, gets TLS 1.1; a refusal by the agent is its own.
readonly CONTROL_PORT=18443
lan_start "$PHONE_NS" /dev/null "$TOP/control.err" timeout "$LIFETIME" openssl s_server -quiet -naccept 1 \
  -accept "127.0.0.1:$CONTROL_PORT" -cert "$CRT" -key "$KEY" -cipher 'DEFAULT@SECLEVEL=0'
control_listens() { [[ -n $(lan_exec "$PHONE_NS" ss -Hltn "sport = :$CONTROL_PORT") ]]; }
if wait_until 10 "control server" control_listens; then
  expect_eq "control: the client speaks TLS 1.1 to a server that allows it" \
    "$(tls_outcome "$PHONE_NS" "127.0.0.1:$CONTROL_PORT" -tls1_1)" TLSv1.1
else
  fail "control: openssl s_server did not start: $(cat "$TOP/control.err")"
fi

for row in "phone|$PHONE_NS|$AGENT_IP:$PORT" "loopback IPv4|$AGENT_NS|127.0.0.1:$PORT" "loopback IPv6|$AGENT_NS|[::1]:$PORT"; do
  IFS='|' read -r who ns addr <<<"$row"
  expect_eq "TLS from $who: 1.1 refused, 1.2 and 1.3 accepted" \
    "$(tls_outcome "$ns" "$addr" -tls1_1) $(tls_outcome "$ns" "$addr" -tls1_2) $(tls_outcome "$ns" "$addr" -tls1_3)" \
    "refused TLSv1.2 TLSv1.3"
done

# --- requests through curl ---------------------------------------------------------

# The reply files of api_checks.sh, so that its `header` reads these replies.
HDRS=$REPLY_HDRS
BODY=$REPLY_BODY
UPLOAD="$TOP/upload.bin"
head -c 65536 /dev/zero >"$UPLOAD"

# Where a request comes from and goes to.
target() {
  case $1 in
    phone) T_NS=$PHONE_NS T_BASE="https://$AGENT_IP:$PORT" ;;
    lan) T_NS=$AGENT_NS T_BASE="https://$AGENT_IP:$PORT" ;; # the agent's own LAN address: not a loopback peer
    lo4) T_NS=$AGENT_NS T_BASE="https://127.0.0.1:$PORT" ;; # an IPv4-mapped peer on the dual-stack socket
    lo6) T_NS=$AGENT_NS T_BASE="https://[::1]:$PORT" ;;
    dash) T_NS=$AGENT_NS T_BASE="http://127.0.0.1:$DPORT" ;;
    *) abort "unknown target $1" ;;
  esac
}

# http WHERE METHOD PATH HEADERS: one request with curl; HEADERS are header
# lines joined by "^". A POST carries 64 KiB. Sets CODE, RC, HDRS and BODY.
http() {
  local where=$1 method=$2 path=$3 headers=$4 lines line
  target "$where"
  local args=(-sk -g --max-time 20 -D "$HDRS" -o "$BODY" -w '%{http_code}' -X "$method")
  if [[ -n $headers ]]; then
    IFS='^' read -ra lines <<<"$headers"
    for line in "${lines[@]}"; do args+=(-H "$line"); done
  fi
  [[ $method == POST ]] && args+=(--data-binary "@$UPLOAD" -H 'Content-Type: application/octet-stream')
  : >"$HDRS"
  : >"$BODY"
  CODE=$(lan_exec "$T_NS" curl "${args[@]}" "$T_BASE$path" 2>/dev/null)
  RC=$?
}

# The body in a word: empty, zeros:N, json (one JSON value and a newline),
# html, or the text with its newlines as \n.
describe_body() {
  "$PY" -c '
import json, sys
b = open(sys.argv[1], "rb").read()
if not b:
    print("empty")
elif b.count(0) == len(b):
    print("zeros:%d" % len(b))
else:
    try:
        json.loads(b)
        print("json" if b.endswith(b"\n") and not b.endswith(b"\n\n") else "json without one final newline")
    except ValueError:
        low = b[:512].lower()
        if b"action=\"/signin\"" in b:
            print("sign-in page")
        elif b"<html" in low or b"<!doctype html" in low:
            print("html")
        else:
            print(b.decode(errors="replace").replace("\\", "\\\\").replace("\n", "\\n")[:300])' "$BODY"
}

# reply_summary [*]: status, Content-Type ("*" when told so: a reply
# without a body need not name one), and for errors X-Content-Type-Options,
# for 405 the Allow header, then the body in a word.
reply_summary() {
  local s="$CODE ${1:-$(header Content-Type)}"
  ((RC != 0)) && s="curl exit $RC: $s"
  ((CODE >= 400)) && s+=" | $(header X-Content-Type-Options)"
  ((CODE == 405)) && s+=" | Allow: $(header Allow)"
  printf '%s | %s' "$s" "$(describe_body)"
}
want_summary() {
  local status=$1 ctype=$2 allow=$3 body=$4 s
  s="$status $ctype"
  ((status >= 400)) && s+=" | nosniff"
  ((status == 405)) && s+=" | Allow: $allow"
  printf '%s | %s' "$s" "$body"
}

# run_table ROWS...: each row "label|where|method|path|headers|status|content-type|allow|body";
# a content-type of "*" is not compared (an empty reply need not name one).
run_table() {
  local row label where method path headers status ctype allow body got shown
  for row in "$@"; do
    IFS='|' read -r label where method path headers status ctype allow body <<<"$row"
    http "$where" "$method" "$path" "$headers"
    if [[ $ctype == "*" ]]; then got=$(reply_summary "*"); else got=$(reply_summary); fi
    shown=${path//$TOKEN/<token>}
    expect_eq "$label ($method ${shown//$OTHER/<unpaired>})" "$got" "$(want_summary "$status" "$ctype" "$allow" "$body")"
  done
}

readonly DOWN5="/speed/__down?bytes=5"
readonly OCTETS=application/octet-stream
readonly NOT_PAIRED='not paired\n'
readonly FORBIDDEN='forbidden\n'

echo "-- the token guard"
run_table \
  "phone without a token: refused|phone|GET|$DOWN5||401|$TEXT_CT||$NOT_PAIRED" \
  "phone with Bearer and the token|phone|GET|$DOWN5|Authorization: Bearer $TOKEN|200|$OCTETS||zeros:5" \
  "phone with \"bearer\" in lower case: refused|phone|GET|$DOWN5|Authorization: bearer $TOKEN|401|$TEXT_CT||$NOT_PAIRED" \
  "phone with two spaces after Bearer (nothing is trimmed): refused|phone|GET|$DOWN5|Authorization: Bearer  $TOKEN|401|$TEXT_CT||$NOT_PAIRED" \
  "phone with Bearer and a token nobody paired: refused|phone|GET|$DOWN5|Authorization: Bearer $OTHER|401|$TEXT_CT||$NOT_PAIRED" \
  "phone with the token in t|phone|GET|$DOWN5&t=$TOKEN||200|$OCTETS||zeros:5" \
  "phone with an unpaired token in t: refused|phone|GET|$DOWN5&t=$OTHER||401|$TEXT_CT||$NOT_PAIRED" \
  "phone with two t, the first unpaired: refused|phone|GET|$DOWN5&t=$OTHER&t=$TOKEN||401|$TEXT_CT||$NOT_PAIRED" \
  "phone with two t, the first the token|phone|GET|$DOWN5&t=$TOKEN&t=$OTHER||200|$OCTETS||zeros:5" \
  "phone uploads without a token: refused|phone|POST|/speed/__up||401|$TEXT_CT||$NOT_PAIRED" \
  "phone uploads with Bearer and the token|phone|POST|/speed/__up|Authorization: Bearer $TOKEN|200|*||empty" \
  "phone uploads with the token in t|phone|POST|/speed/__up?t=$TOKEN||200|*||empty" \
  "the agent's own LAN address is no loopback peer: refused|lan|GET|$DOWN5||401|$TEXT_CT||$NOT_PAIRED" \
  "loopback IPv4 without a token|lo4|GET|$DOWN5||200|$OCTETS||zeros:5" \
  "loopback IPv6 without a token|lo6|GET|$DOWN5||200|$OCTETS||zeros:5" \
  "dashboard listener without a token|dash|GET|$DOWN5||200|$OCTETS||zeros:5" \
  "loopback uploads without a token|lo4|POST|/speed/__up||200|*||empty"

echo "-- the router's own replies and the dashboard page"
run_table \
  "unknown path|phone|GET|/index.html||404|$TEXT_CT||404 page not found\\n" \
  "unknown path under /speed/, no token|phone|GET|/speed/other||404|$TEXT_CT||404 page not found\\n" \
  "unknown API path over loopback|lo4|GET|/api/nothing||404|$TEXT_CT||404 page not found\\n" \
  "a route's path with a trailing slash|lo4|GET|/api/hello/||404|$TEXT_CT||404 page not found\\n" \
  "unknown path on the dashboard|dash|GET|/favicon.ico||404|$TEXT_CT||404 page not found\\n" \
  "POST to the page|phone|POST|/||405|$TEXT_CT|GET, HEAD|Method Not Allowed\\n" \
  "POST to a GET route|lo4|POST|/api/hello||405|$TEXT_CT|GET, HEAD|Method Not Allowed\\n" \
  "DELETE on a guarded GET route, no token|phone|DELETE|/speed/__down||405|$TEXT_CT|GET, HEAD|Method Not Allowed\\n" \
  "GET on the POST route, no token|phone|GET|/speed/__up||405|$TEXT_CT|POST|Method Not Allowed\\n" \
  "PUT on the POST route on the dashboard|dash|PUT|/speed/__up||405|$TEXT_CT|POST|Method Not Allowed\\n" \
  "the page from the phone: the sign-in page|phone|GET|/||200|$HTML_CT||sign-in page" \
  "the page from the agent's LAN address: the sign-in page|lan|GET|/||200|$HTML_CT||sign-in page" \
  "the page over loopback IPv4|lo4|GET|/||200|$HTML_CT||html" \
  "the page over loopback IPv6|lo6|GET|/||200|$HTML_CT||html" \
  "the page on the dashboard|dash|GET|/||200|$HTML_CT||html"

echo "-- /api/hello"
CONFIG_ID=$(json_get "$DATA/config.json" 'd["id"]')
for where in phone lo4 lo6 dash; do
  http "$where" GET /api/hello ""
  expect_eq "/api/hello from $where, no token: the four keys in order, this agent's id and name" "$CODE $(header Content-Type) $(json_get "$BODY" \
    '",".join(d), d["id"] == sys.argv[3], d["name"], d["version"], isinstance(d["os"], str) and d["os"] != ""' "$CONFIG_ID")" \
    "200 application/json ('id,name,os,version', True, '$AGENT_NAME', '1.0.0', True)"
done

echo "-- the Host guard of the dashboard listener"
rows=()
for row in "localhost:$DPORT 200" "127.0.0.1:$DPORT 200" "[::1]:$DPORT 200" "LOCALHOST:$DPORT 200" "LocalHost:$DPORT 200" \
  "127.0.0.1 403" "localhost 403" "example.com:$DPORT 403" "localhost:$PORT 403" "$AGENT_IP:$DPORT 403" \
  "localhost.:$DPORT 403" "localhost:0$DPORT 403"; do
  read -r host status <<<"$row"
  if [[ $status == 200 ]]; then
    rows+=("Host $host admitted|dash|GET|/api/hello|Host: $host|200|application/json||json")
  else
    rows+=("Host $host: forbidden|dash|GET|/api/hello|Host: $host|403|$TEXT_CT||$FORBIDDEN")
  fi
done
rows+=("Host example.com:$DPORT on the page: forbidden, not the page|dash|GET|/|Host: example.com:$DPORT|403|$TEXT_CT||$FORBIDDEN")
run_table "${rows[@]}"

echo "-- the Host guard of the API listener: names only the LAN resolves"
rows=()
for row in "$AGENT_IP:$PORT 200" "$AGENT_IP 200" "nas.local:$PORT 200" "NAS:$PORT 200" "box.home.arpa:$PORT 200" \
  "evil.example:$PORT 403" "evil.example 403" "$AGENT_IP:$DPORT 403" "nas.local.evil.example:$PORT 403"; do
  read -r host status <<<"$row"
  if [[ $status == 200 ]]; then
    rows+=("API Host $host admitted|phone|GET|/api/hello|Host: $host|200|application/json||json")
  else
    rows+=("API Host $host: forbidden|phone|GET|/api/hello|Host: $host|403|$TEXT_CT||$FORBIDDEN")
  fi
done
run_table "${rows[@]}"

echo "-- every reply is kept from caches and runs nothing; the pages run only their own code"
for row in "phone|/api/hello|default-src 'none'; frame-ancestors 'none'" "phone|/api/status|default-src 'none'; frame-ancestors 'none'" \
  "phone|/|default-src 'none'; script-src 'none'; style-src 'sha256-" "lo4|/|default-src 'none'; script-src 'sha256-" \
  "dash|/|default-src 'none'; script-src 'sha256-"; do
  IFS='|' read -r where path policy <<<"$row"
  http "$where" GET "$path" ""
  expect_eq "GET $path from $where: Cache-Control and the policy" "$(header Cache-Control) | $(header Content-Security-Policy | cut -c1-${#policy})" \
    "no-store | $policy"
done

# The dashboard listens on 127.0.0.1 alone: curl cannot connect (exit 7).
for row in "phone|$PHONE_NS|http://$AGENT_IP:$DPORT" "agent's LAN address|$AGENT_NS|http://$AGENT_IP:$DPORT" \
  "loopback IPv6|$AGENT_NS|http://[::1]:$DPORT"; do
  IFS='|' read -r who ns url <<<"$row"
  lan_exec "$ns" curl -s -g --max-time 5 -o /dev/null "$url/api/hello"
  expect_eq "the dashboard port is closed to the $who" "curl exit $?" "curl exit 7"
done

echo "-- cross-site requests"
rows=(
  "loopback POST without Origin|lo4|POST|/speed/__up||200|*||empty"
  "loopback POST from another site: forbidden|lo4|POST|/speed/__up|Origin: https://evil.example|403|$TEXT_CT||$FORBIDDEN"
  "loopback POST with Origin null: forbidden|lo4|POST|/speed/__up|Origin: null|403|$TEXT_CT||$FORBIDDEN"
  "loopback POST, the API port over plain http is no own origin|lo4|POST|/speed/__up|Origin: http://localhost:$PORT|403|$TEXT_CT||$FORBIDDEN"
  "loopback POST, the dashboard port over https is no own origin|lo4|POST|/speed/__up|Origin: https://localhost:$DPORT|403|$TEXT_CT||$FORBIDDEN"
  "loopback POST, localhost without a port is no own origin|lo4|POST|/speed/__up|Origin: http://localhost|403|$TEXT_CT||$FORBIDDEN"
  "loopback IPv6 POST from another site: forbidden|lo6|POST|/speed/__up|Origin: https://evil.example|403|$TEXT_CT||$FORBIDDEN"
  "dashboard POST without Origin|dash|POST|/speed/__up||200|*||empty"
  "dashboard POST from another site: forbidden|dash|POST|/speed/__up|Origin: http://evil.example|403|$TEXT_CT||$FORBIDDEN"
  "loopback GET from another site is no state change|lo4|GET|$DOWN5|Origin: https://evil.example|200|$OCTETS||zeros:5"
  "phone POST with the token and another site's Origin (not the loopback exemption)|phone|POST|/speed/__up|Authorization: Bearer $TOKEN^Origin: https://evil.example|200|*||empty"
)
for origin in "http://localhost:$DPORT" "http://127.0.0.1:$DPORT" "http://[::1]:$DPORT" \
  "https://localhost:$PORT" "https://127.0.0.1:$PORT" "https://[::1]:$PORT"; do
  rows+=("loopback POST from the agent's own origin $origin|lo4|POST|/speed/__up|Origin: $origin|200|*||empty")
done
rows+=("dashboard POST from its own origin|dash|POST|/speed/__up|Origin: http://localhost:$DPORT|200|*||empty")
run_table "${rows[@]}"

echo "-- /speed/__down counts and /speed/__up"
# down_count QUERY: status, Content-Type, Content-Length, bytes received and
# how many of them are not zero, over loopback.
down_count() {
  local got
  : >"$HDRS"
  got=$(lan_exec "$AGENT_NS" curl -sk --max-time 60 -D "$HDRS" "https://127.0.0.1:$PORT/speed/__down$1" |
    "$PY" -c '
import sys
n = z = 0
while True:
    b = sys.stdin.buffer.read(1 << 20)
    if not b:
        break
    n += len(b)
    z += b.count(0)
print("body %d, not zero %d" % (n, n - z))')
  echo "$(awk 'NR == 1 {print $2}' "$HDRS") $(header Content-Type) length $(header Content-Length) $got"
}
# The query is form-decoded: %2B is a plus sign (an optional sign is
# accepted), a bare + a space (malformed, so 0).
for row in "?bytes=0 0" "- 0" "?bytes=-1 26214400" "?bytes=1073741825 26214400" "?bytes=1048576 1048576" \
  "?bytes=%2B7 7" "?bytes=-0 0" "?bytes=+7 0" "?bytes=abc 0" "?bytes=12abc 0" "?bytes=99999999999999999999 26214400" "?bytes=3&bytes=9 3" \
  "?bytes=1073741824 1073741824"; do
  read -r query count <<<"$row"
  [[ $query == - ]] && query=""
  expect_eq "/speed/__down${query:- (no parameter)}: $count zero bytes" "$(down_count "$query")" \
    "200 $OCTETS length $count body $count, not zero 0"
done

head -c $((8 << 20)) /dev/zero >"$TOP/upload8m.bin"
expect_eq "/speed/__up takes an 8 MiB body and answers 200 empty" \
  "$(lan_exec "$PHONE_NS" curl -sk --max-time 30 -o "$BODY" -w '%{http_code} %{size_upload}' \
    -H "Authorization: Bearer $TOKEN" --data-binary "@$TOP/upload8m.bin" "https://$AGENT_IP:$PORT/speed/__up") $(describe_body)" \
  "200 $((8 << 20)) empty"

echo "-- several requests on one connection"
# client NS ADDR PORT TLS HOST MODE ARGS...: api_client.py in a namespace.
client() {
  local ns=$1
  shift
  lan_exec "$ns" timeout "$LIFETIME" "$PY" "$CLIENT" "$@"
}
# client_start OUT ERR NS ADDR PORT TLS HOST MODE ARGS...: the same in the
# background; its id in LAN_LAST_PID.
client_start() {
  local out=$1 err=$2 ns=$3
  shift 3
  lan_start "$ns" "$out" "$err" timeout "$LIFETIME" "$PY" "$CLIENT" "$@"
}
readonly LO_HTTPS=("$AGENT_NS" 127.0.0.1 "$PORT" 1 "127.0.0.1:$PORT")
readonly PHONE_HTTPS=("$PHONE_NS" "$AGENT_IP" "$PORT" 1 "$AGENT_IP:$PORT")
readonly DASH_HTTP=("$AGENT_NS" 127.0.0.1 "$DPORT" 0 "127.0.0.1:$DPORT")
# A HEAD answer carries no body: the next answer on the connection starts
# right after its header ("garbage" otherwise).
expect_eq "HEAD on GET routes, then GET, on one HTTPS connection" \
  "$(client "${LO_HTTPS[@]}" seq "HEAD /api/hello" "HEAD /speed/__down?bytes=1048576" "HEAD /" "GET /api/hello")" \
  "200 200 200 200 open"
expect_eq "HEAD on the dashboard, then GET" \
  "$(client "${DASH_HTTP[@]}" seq "HEAD /" "HEAD /api/hello" "GET /api/hello")" "200 200 200 open"

echo "-- header size limit"
# A header of 15 KiB passes and the connection serves on; one over 16 KiB is
# answered 431 and the connection closed.
for row in "phone over HTTPS|PHONE_HTTPS" "the dashboard|DASH_HTTP"; do
  IFS='|' read -r who conn <<<"$row"
  declare -n c=$conn
  expect_eq "$who: 15 KiB header answered, the connection kept" \
    "$(client "${c[@]}" seq "GET /api/hello $((15 << 10))" "GET /api/hello")" "200 200 open"
  expect_eq "$who: 17 KiB header: 431, connection closed" \
    "$(client "${c[@]}" seq "GET /api/hello $((17 << 10))")" "431 closed"
  unset -n c
done

echo "-- a header sent one byte a second"
# All at once: each connection must be cut about 10 s after it opened,
# although bytes keep coming; on a kept-alive connection, 10 s after the
# first byte of the next request (the idle time before it does not count,
# or the cut would come 3 s early).
client_start "$TOP/slow.phone" "$TOP/slow.phone" "${PHONE_HTTPS[@]}" slow 20
SLOW1=$LAN_LAST_PID
client_start "$TOP/slow.dash" "$TOP/slow.dash" "${DASH_HTTP[@]}" slow 20
SLOW2=$LAN_LAST_PID
client_start "$TOP/slow.phone-kept" "$TOP/slow.phone-kept" "${PHONE_HTTPS[@]}" slow 20 3
SLOW3=$LAN_LAST_PID
# Meanwhile the agent serves others.
expect_eq "while slow clients trickle, the phone is served" \
  "$(lan_exec "$PHONE_NS" curl -sk --max-time 5 -o /dev/null -w '%{http_code}' "https://$AGENT_IP:$PORT/api/hello")" 200
wait "$SLOW1" "$SLOW2" "$SLOW3"
for row in "phone over HTTPS|$TOP/slow.phone" "the dashboard|$TOP/slow.dash" \
  "phone, the second request after 3 s idle|$TOP/slow.phone-kept"; do
  IFS='|' read -r who file <<<"$row"
  read -r secs answer <"$file"
  if [[ $secs =~ ^[0-9]+\.[0-9]$ ]] && (($(calc "($secs >= 9 && $secs <= 13)"))); then
    ok "$who: slow header cut after $secs s (answer: ${answer:--})"
  else
    fail "$who: slow header not cut at about 10 s: $(cat "$file")"
  fi
done

# --- single instance -------------------------------------------------------------

echo "-- the running agent is found"
# run_once ARGS...: the binary with the agent's environment in its namespace,
# bounded; prints "status | stdout | stderr" with newlines as \n.
run_once() {
  lan_exec "$AGENT_NS" timeout -k 2 20 "${AGENT_ENV[@]}" "$BIN" "$@" >"$TOP/once.out" 2>"$TOP/once.err"
  local status=$?
  printf '%s | %s | %s' "$status" "$(sed -z 's/\n/\\n/g' "$TOP/once.out")" "$(sed -z 's/\n/\\n/g' "$TOP/once.err")"
}
SMTP_BEFORE=$(json_get "$DATA/config.json" 'd.get("smtp")')
expect_eq "a second run on the same data directory: the notice, status 0" \
  "$(run_once run)" "0 | $(already_running_text $PORT | sed -z 's/\n/\\n/g') | "
expect_eq "smtp while the agent runs: refused" "$(run_once smtp h 25 u p f)" \
  '1 |  | error: the agent is running on this computer; stop it first, then run smtp again (it would overwrite the new settings)\n'
expect_eq "smtp while the agent runs: the settings unchanged" "$(json_get "$DATA/config.json" 'd.get("smtp")')" "$SMTP_BEFORE"
if kill -0 "$AGENT" 2>/dev/null; then ok "the first agent still runs"; else fail "the first agent ended"; fi

# --- SIGTERM with idle connections, and a restart ------------------------------------

echo "-- stop with idle kept-alive connections, restart"
readonly HELD=20
client_start /dev/null "$TOP/hold.phone.err" "${PHONE_HTTPS[@]}" hold "$HELD" "$TOP/held.phone" 30
HOLD1=$LAN_LAST_PID
client_start /dev/null "$TOP/hold.dash.err" "${DASH_HTTP[@]}" hold 5 "$TOP/held.dash" 30
HOLD2=$LAN_LAST_PID
held_ready() { [[ -e $TOP/held.phone && -e $TOP/held.dash ]]; }
wait_until 20 "held connections" held_ready || fail "idle connections not opened: $(cat "$TOP"/hold.*.err)"
established() { lan_exec "$AGENT_NS" ss -Htn state established "( sport = :$1 )" | wc -l; }
# At least: the agent's own scan may hold a probe to its port for a moment.
OPEN_API=$(established $PORT)
OPEN_DASH=$(established $DPORT)
if ((OPEN_API >= HELD && OPEN_DASH >= 5)); then
  ok "idle kept-alive connections open at the agent: $OPEN_API on the API port, $OPEN_DASH on the dashboard"
else
  fail "idle kept-alive connections: $OPEN_API on the API port (want $HELD), $OPEN_DASH on the dashboard (want 5)"
fi
FIRST_ERR=$AGENT_ERR
stop_agent TERM
expect_eq "SIGTERM with idle connections: status" "$STATUS" 0
expect_quick_stop "SIGTERM with idle connections"
expect_eq "the log ends with \"stopping\"" "$(tail -n 1 "$FIRST_ERR" | cut -c21-)" "stopping"
own_namespace_stop "$HOLD1"
own_namespace_stop "$HOLD2"

CRT_BYTES=$(sha256sum <"$CRT")
start_agent "$TOP/agent2.err"
expect_eq "restart: the same security code" "$CODE_LOGGED" "$(printf %s "${FP:0:16}" | tr a-f A-F)"
expect_eq "restart: agent.crt unchanged" "$(sha256sum <"$CRT")" "$CRT_BYTES"
expect_eq "restart: the phone is served the same certificate" "$(served_fp "$PHONE_NS" "$AGENT_IP:$PORT")" "$FP"
stop_agent TERM
expect_eq "restart: SIGTERM status" "$STATUS" 0
expect_eq "restart: the log ends with \"stopping\"" "$(tail -n 1 "$AGENT_ERR" | cut -c21-)" "stopping"

echo "       agent log of the first run:"
sed 's/^/         /' "$FIRST_ERR"
finish
