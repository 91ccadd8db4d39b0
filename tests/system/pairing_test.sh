#!/usr/bin/env bash
# Pairing phones with the agent, end to end with the real binary: phones on
# a test LAN speak HTTPS with curl (never loopback peers, so their tokens
# matter), and the agent's own loopback reads /local/pair as the console and
# the dashboard do.
#
# - The pairing code read from /local/pair is accepted typed in lowercase
#   with its hyphen, and with spaces around it; a wrong or empty code gets
#   403, a body that is not the request object 400; the token (48 lowercase
#   hex digits) opens a guarded route; a used code is refused and
#   /local/pair shows the next one; config.json keeps only the token's hash,
#   the device name as sent and the time; each pairing is logged with the
#   device name quoted.
# - The attempt window: ten requests of every kind from one phone within a
#   minute are all answered, its eleventh gets 429 although it carries the
#   right code (so the empty and malformed bodies counted), and a 429 leaves
#   the code as it was. Refused requests count too: ten of them keep the
#   route closed to that phone past the minute of the first ten, while the
#   second phone is still answered; a minute after them it answers again.
# - Three phones paired, one unpaired: its token then gets 401 "not paired",
#   the others still work, config.json lost exactly its entry.
# - /local/pair and /local/name refuse the phones and the agent's own LAN
#   address (403 "forbidden"), tokens or not; a rename over loopback shows
#   in /api/hello, /local/pair, the payload and config.json.
# - The QR code in /local/pair (its "svg"), rasterised and read by zbarimg,
#   gives exactly the "payload" text, which is the compact JSON of the code,
#   the certificate's fingerprint, the agent's usable addresses (private
#   first, then public, never link-local), id, name, platform and port.
#
#   bash tests/system/pairing_test.sh <path to brimol-agent>
#
# The LAN (lan_namespaces.sh): the agent (.10) and two phones (.50, .51) on a
# bridge, each in a namespace of its own. The agent runs there behind the
# LAN guard; the internet targets, the speed-test service and the Telegram
# API point at a closed loopback port. Needs root, zbarimg (zbar-tools) and
# curl. Takes about 80 s, most of it waiting out the attempt window.
readonly NAME="pairing_test"
# shellcheck source=prelude.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/prelude.sh"
readonly PORT=17631
readonly DPORT=$((PORT + 1))
readonly AGENT_IP=192.168.77.10
readonly AGENT_NAME="pairing-test"
readonly WINDOW_NS=60000000000 # the attempt window, 60 s
readonly MARGIN_NS=1500000000  # past a window's end, for scheduling

# shellcheck source=lan_namespaces.sh
source "$HERE/lan_namespaces.sh"
# shellcheck source=api_checks.sh
source "$HERE/api_checks.sh"
# shellcheck source=agent_on_lan.sh
source "$HERE/agent_on_lan.sh"

need_agent_binary "${1:-}"
need_tools curl openssl zbarimg sha256sum
make_scratch brimol-pair

# --- the LAN -------------------------------------------------------------------

lan_init "bpair$$" "$TOP" || abort "cannot set up the test LAN"
lan_make_bridge || abort "cannot make the bridge namespace"
lan_add_host agent 10 00:1B:21:00:00:10 || abort "cannot add the agent's host"
lan_add_host phone 50 00:0D:93:00:00:50 || abort "cannot add the first phone"
lan_add_host phone2 51 00:0D:93:00:00:51 || abort "cannot add the second phone"
AGENT_NS=$(lan_host_ns agent)

check_lan_or_abort

WHERE_NS=([phone]=$(lan_host_ns phone) [phone2]=$(lan_host_ns phone2) [lan]=$AGENT_NS [lo]=$AGENT_NS [dash]=$AGENT_NS)
WHERE_BASE=([phone]="https://$AGENT_IP:$PORT" [phone2]="https://$AGENT_IP:$PORT" [lan]="https://$AGENT_IP:$PORT"
  [lo]="https://127.0.0.1:$PORT" [dash]="http://127.0.0.1:$DPORT")

# The agent's addresses, in the order the system lists them: a link-local
# one, which a phone can't use; a public one (a documentation address that
# nothing here sends to); the LAN address. The pairing information lists
# the private address first, then the public one, and not the link-local.
readonly PUBLIC_IP=203.0.113.5
ip -n "$AGENT_NS" addr flush dev eth0 &&
  ip -n "$AGENT_NS" addr add 169.254.7.7/16 dev eth0 &&
  ip -n "$AGENT_NS" addr add "$PUBLIC_IP/24" dev eth0 &&
  ip -n "$AGENT_NS" addr add "$AGENT_IP/24" dev eth0 || abort "cannot set the agent's addresses"
expect_eq "the agent's addresses as listed" "$(lan_exec "$AGENT_NS" ip -4 -o addr show dev eth0 | awk '{print $4}' | tr '\n' ' ')" \
  "169.254.7.7/16 $PUBLIC_IP/24 $AGENT_IP/24 "

for phone in phone phone2; do
  lan_exec "${WHERE_NS[$phone]}" ping -c 1 -W 2 -n "$AGENT_IP" >/dev/null || abort "$phone cannot reach the agent's host"
done

# --- the agent -------------------------------------------------------------------

DATA="$TOP/data"
new_data_dir "$DATA" <<JSON
{"name": "$AGENT_NAME", "port": $PORT, "scanEveryMinutes": 60}
JSON
CONFIG="$DATA/config.json"

T_START=$(date +%s)
lan_run_agent "$DATA" "$TOP/agent.out"
await_api
ok "the agent answers on https://127.0.0.1:$PORT"

CONFIG_ID=$(json_get "$CONFIG" 'd["id"]')
FP=$(openssl x509 -in "$DATA/agent.crt" -outform der | sha256sum | cut -d' ' -f1)
call phone GET /api/hello
OS=$(json_get "$REPLY_BODY" 'd["os"]')
if [[ $OS =~ ^(Linux|Docker)\ ·\ [a-z0-9_]+$ ]]; then
  ok "the platform text of /api/hello: $OS"
else
  fail "the platform text of /api/hello is \"$OS\""
fi

# --- /local/pair and its QR code ---------------------------------------------------

readonly CODE_RE='[A-HJ-NP-Z2-9]{3}-[A-HJ-NP-Z2-9]{3}'
LOCAL="$TOP/local.json"

# local_pair: GET /local/pair over loopback into $LOCAL; sets SHOWN (the
# code as shown) and PLAIN (without its hyphen).
local_pair() {
  call lo GET /local/pair
  cp "$REPLY_BODY" "$LOCAL"
  SHOWN=$(json_get "$LOCAL" 'd["code"]')
  PLAIN=${SHOWN//-/}
}

# The reply of /local/pair, its svg aside, as it must be: the code in
# display form, the security code, the usable addresses, the name, the number of
# paired phones, the payload (compact JSON, keys in order) and the port.
expected_local() {
  local name=$1 paired=$2 clients=$3 payload
  payload=$("$PY" -c '
import json, sys
code, fp, hosts, id_, name, os_, port = sys.argv[1:]
print(json.dumps({"code": code, "fp": fp, "hosts": hosts.split(), "id": id_, "name": name, "os": os_, "port": int(port)},
                 separators=(",", ":"), ensure_ascii=False))' "$PLAIN" "$FP" "$AGENT_IP $PUBLIC_IP" "$CONFIG_ID" "$name" "$OS" "$PORT")
  "$PY" -c '
import json, sys
clients, code, fp, hosts, name, paired, payload, port = sys.argv[1:]
print(json.dumps({"clients": json.loads(clients), "code": code, "fingerprint": fp[:16].upper(), "hosts": hosts.split(),
                  "name": name, "paired": int(paired), "payload": payload, "port": int(port)},
                 separators=(",", ":"), ensure_ascii=False))' \
    "$clients" "$SHOWN" "$FP" "$AGENT_IP $PUBLIC_IP" "$name" "$paired" "$payload" "$PORT"
}
# The reply as received, keys in their order, svg aside, each client as
# its device name ("<bad entry>" unless it has a 64-digit hash, a time and
# is not the caller).
local_without_svg() {
  "$PY" -c '
import json, re, sys
d = json.load(open(sys.argv[1], encoding="utf-8"))
d.pop("svg", None)
d["clients"] = [c["device"] if re.fullmatch("[0-9a-f]{64}", c["tokenHash"]) and c["created"] and c["you"] is False
                else "<bad entry>" for c in d["clients"]]
print(json.dumps(d, separators=(",", ":"), ensure_ascii=False))' "$LOCAL"
}

# check_qr LABEL: the svg of $LOCAL, rasterised at 8 pixels a module and
# read by zbarimg, gives exactly its payload.
check_qr() {
  local frame decoded
  frame=$("$PY" "$HERE/qr_raster.py" "$LOCAL" "$TOP/qr.pgm" 8 2>&1)
  if [[ $frame =~ ^width\ 240\ height\ 240\ view\ 0\ 0\ ([0-9]+)\ ([0-9]+)\ modules\ [0-9]+\ quiet\ 4$ ]] &&
    [[ ${BASH_REMATCH[1]} == "${BASH_REMATCH[2]}" ]]; then
    ok "$1: the QR code is drawn at 240 px with a quiet zone of 4 modules ($frame)"
  else
    fail "$1: the QR code's SVG: $frame"
  fi
  # -Sbinary: the bytes of the symbol as they are, no guessed character set.
  decoded=$(timeout 20 zbarimg --quiet --raw --nodbus -Sbinary "$TOP/qr.pgm" 2>&1 | "$PY" -c '
import sys; sys.stdout.write(sys.stdin.buffer.read().decode("utf-8", "replace"))')
  expect_eq "$1: zbarimg reads the QR code as exactly the payload" "$decoded" "$(json_get "$LOCAL" 'd["payload"]')"
}

echo "-- /local/pair on a fresh agent"
local_pair
expect_eq "/local/pair: 200 application/json" "$CODE $(header Content-Type)" "200 $JSON_CT"
if [[ $SHOWN =~ ^${CODE_RE}$ ]]; then
  ok "the code is shown as three and three characters of the code alphabet: $SHOWN"
else
  fail "the code shown is \"$SHOWN\""
fi
expect_eq "/local/pair: code, security code, addresses (private first, no link-local), name, no phone paired, payload, port" \
  "$(local_without_svg)" "$(expected_local "$AGENT_NAME" 0 '[]')"
expect_eq "/local/pair: one line of JSON and a newline, keys in order" \
  "$(tail -c 1 "$LOCAL" | od -An -c | tr -d ' ')/$(json_get "$LOCAL" '",".join(d)')" \
  '\n/clients,code,fingerprint,hosts,name,paired,payload,port,svg'
check_qr "fresh agent"
C0=$PLAIN

# --- pairing, and the attempt window --------------------------------------------------

echo "-- ten attempts in a minute"
# A code of the alphabet that is not the current one.
other_code() { local c=$1 first=A; [[ ${c:0:1} == A ]] && first=B; printf '%s%s' "$first" "${c:1}"; }
lower() { tr '[:upper:]' '[:lower:]' <<<"$1"; }

# attempt LABEL WHERE BODY WANT: one POST /api/pair; WANT is the expected
# reply line, or "token" for a pairing (the token is kept in TOKEN).
ATTEMPTS=0
attempt() {
  local label=$1 where=$2 body=$3 want=$4
  call "$where" POST /api/pair "$body"
  ATTEMPTS=$((ATTEMPTS + 1))
  LAST_ATTEMPT_NS=$(now_ns)
  local got
  got=$(reply_line)
  if [[ $want == token ]]; then
    TOKEN=$(json_get "$REPLY_BODY" 'd["token"]')
    want=$(json_line "{\"token\":\"$TOKEN\"}")
    [[ $TOKEN =~ ^[0-9a-f]{48}$ ]] || want="a token of 48 lowercase hex digits"
  fi
  expect_eq "attempt $ATTEMPTS, $label" "$got" "$want"
}

WRONG_CODE=$(error_line 403 "Wrong pairing code")
BAD_REQUEST=$(error_line 400 "bad request")
TOO_MANY=$(error_line 429 "Too many attempts, wait a minute")
readonly WRONG_CODE BAD_REQUEST TOO_MANY
FIRST_ATTEMPT_NS=$(now_ns)

rows=(
  "a wrong code: 403|{\"code\":\"$(other_code "$C0")\",\"device\":\"Phone A\"}|$WRONG_CODE"
  "an empty body: 400||$BAD_REQUEST"
  "JSON cut short: 400|{\"code\":|$BAD_REQUEST"
  "a code that is a number: 400|{\"code\":123456,\"device\":\"Phone A\"}|$BAD_REQUEST"
  "an empty code: 403|{\"code\":\"\",\"device\":\"Phone A\"}|$WRONG_CODE"
)
for row in "${rows[@]}"; do
  IFS='|' read -r label body want <<<"$row"
  attempt "$label" phone "$body" "$want"
done
local_pair
expect_eq "refused attempts leave the code as it was" "$SHOWN" "$(printf '%s-%s' "${C0:0:3}" "${C0:3}")"

TYPED=$(lower "${C0:0:3}-${C0:3}")
attempt "the code typed in lowercase with its hyphen ($TYPED): paired" phone "{\"code\":\"$TYPED\",\"device\":\"Phone A\"}" token
TOKEN_A=$TOKEN
attempt "the same code again: 403" phone "{\"code\":\"$TYPED\",\"device\":\"Phone B\"}" "$WRONG_CODE"
local_pair
C1=$PLAIN
if [[ $C1 != "$C0" && $SHOWN =~ ^${CODE_RE}$ ]]; then
  ok "/local/pair shows a new code after the pairing: $SHOWN"
else
  fail "/local/pair shows \"$SHOWN\" after the pairing with $C0"
fi
expect_eq "/local/pair after the pairing: the new code in the payload, one phone paired" \
  "$(local_without_svg)" "$(expected_local "$AGENT_NAME" 1 '["Phone A"]')"

attempt "the next code with spaces around it: paired" phone \
  "{\"code\":\"  ${C1:0:3}-${C1:3}\\t \",\"device\":\"Phone \\\"B\\\"\"}" token
TOKEN_B=$TOKEN
local_pair
C2=$PLAIN
attempt "the next code, an empty device name: paired" phone "{\"code\":\"$C2\",\"device\":\"\"}" token
TOKEN_C=$TOKEN
attempt "a wrong code: 403" phone "{\"code\":\"$(other_code "$C2")\",\"device\":\"x\"}" "$WRONG_CODE"
TENTH_NS=$LAST_ATTEMPT_NS
expect_eq "ten attempts so far, all answered" "$ATTEMPTS" 10

local_pair
C3=$PLAIN
attempt "the right code as the phone's eleventh attempt within a minute: 429" phone "{\"code\":\"$C3\",\"device\":\"Phone D\"}" "$TOO_MANY"
ELEVENTH_NS=$LAST_ATTEMPT_NS
expect_eq "the first eleven attempts took less than the window" "$(((ELEVENTH_NS - FIRST_ATTEMPT_NS) < WINDOW_NS - 20000000000))" 1
local_pair
expect_eq "a 429 leaves the code as it was" "$PLAIN" "$C3"

# Refused requests count: ten of them now, while the window is closed, keep
# it closed after the first ten attempts have aged out of it.
echo "-- ten refused attempts keep the window closed"
sleep_until_ns $((TENTH_NS + 5000000000))
REFUSED_FIRST_NS=$(now_ns)
refused=""
for ((i = 0; i < 10; i++)); do
  call phone POST /api/pair "{\"code\":\"$C3\",\"device\":\"Phone D\"}"
  refused+="$CODE "
done
REFUSED_LAST_NS=$(now_ns)
expect_eq "ten more attempts within the minute, the right code in each: all 429" "$refused" "429 429 429 429 429 429 429 429 429 429 "
call phone2 POST /api/pair "{\"code\":\"$(other_code "$C3")\",\"device\":\"x\"}"
expect_eq "meanwhile the second phone is answered: a wrong code is 403, not 429" "$CODE" 403

echo "-- the tokens and what config.json keeps"
TOKENS=("$TOKEN_A" "$TOKEN_B" "$TOKEN_C")
expect_eq "three different tokens" "$(printf '%s\n' "${TOKENS[@]}" | sort -u | wc -l)" 3
# paired_entries: config.json's paired list, one "hash|device|created in
# the run" a line.
paired_entries() {
  "$PY" - "$CONFIG" "$T_START" "$(date +%s)" <<'PY'
import json, re, sys, datetime
d = json.load(open(sys.argv[1], encoding="utf-8"))
start, end = int(sys.argv[2]), int(sys.argv[3])
def when(text):
    m = re.fullmatch(r"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)(?:\.\d+)?(Z|[+-]\d\d:\d\d)", text)
    if not m:
        return None
    return datetime.datetime.fromisoformat(m.group(1) + ("+00:00" if m.group(2) == "Z" else m.group(2))).timestamp()
for p in d["paired"] or []:
    t = when(p["created"])
    print("%s|%s|%s" % (p["tokenHash"], p["device"], t is not None and start - 1 <= t <= end + 1))
PY
}
expect_eq "config.json: the three pairings in order, each the token's SHA-256, the device as sent, the time of pairing" \
  "$(paired_entries)" "$(token_hash "$TOKEN_A")|Phone A|True
$(token_hash "$TOKEN_B")|Phone \"B\"|True
$(token_hash "$TOKEN_C")||True"
expect_eq "config.json holds no token itself" "$(grep -cE "$TOKEN_A|$TOKEN_B|$TOKEN_C" "$CONFIG")" 0
expect_eq "config.json: the paired entries' keys" "$(json_get "$CONFIG" '[",".join(p) for p in d["paired"]]')" \
  "['tokenHash,device,created', 'tokenHash,device,created', 'tokenHash,device,created']"
expect_eq "the log: one line per pairing, the device name quoted" \
  "$(log_count 'paired with "Phone A"')/$(log_count "$(literal 'paired with "Phone \"B\""')")/$(log_count 'paired with ""')/$(grep -c 'paired with' "$AGENT_ERR")" \
  "1/1/1/3"

NOT_PAIRED=$(error_line 401 "not paired")
for row in "the first phone|phone|$TOKEN_A" "the second phone|phone2|$TOKEN_B" "the third token, from the first phone|phone|$TOKEN_C"; do
  IFS='|' read -r who where token <<<"$row"
  call "$where" GET /api/status - "$token"
  expect_eq "$who: GET /api/status with its token: 200 and this agent's id" \
    "$CODE $(header Content-Type) $(json_get "$REPLY_BODY" 'd["id"]')" "200 $JSON_CT $CONFIG_ID"
done
rows=(
  "no token|phone|/api/status|"
  "a token nobody was given|phone|/api/status|$(openssl rand -hex 24)"
  "the token in the query parameter t, which counts on /speed/ alone|phone|/api/status?t=$TOKEN_A|"
  "the token in upper case|phone|/api/status|$(tr a-f A-F <<<"$TOKEN_A")"
)
for row in "${rows[@]}"; do
  IFS='|' read -r label where path token <<<"$row"
  call "$where" GET "$path" - "$token"
  expect_eq "GET /api/status with $label: 401" "$(reply_line)" "$NOT_PAIRED"
done

echo "-- unpairing"
call phone2 POST /api/unpair "" "$TOKEN_B"
expect_eq "the second phone unpairs: ok" "$(reply_line)" "$(json_line '{"ok":true}')"
call phone2 GET /api/status - "$TOKEN_B"
expect_eq "the unpaired token: 401 \"not paired\"" "$(reply_line)" "$NOT_PAIRED"
for row in "the first phone's token|phone|$TOKEN_A" "the third token|phone2|$TOKEN_C"; do
  IFS='|' read -r who where token <<<"$row"
  call "$where" GET /api/status - "$token"
  expect_eq "after the unpairing, $who still works" "$CODE" 200
done
call phone2 POST /api/unpair "" "$TOKEN_B"
expect_eq "unpairing again with the unpaired token: 401" "$(reply_line)" "$NOT_PAIRED"
call phone POST /api/unpair ""
expect_eq "unpairing from a phone without a token: 401" "$(reply_line)" "$NOT_PAIRED"
call lo POST /api/unpair ""
expect_eq "unpairing over loopback (no token, so nothing to remove): ok" "$(reply_line)" "$(json_line '{"ok":true}')"
expect_eq "config.json: exactly the second phone's entry is gone" "$(paired_entries)" "$(token_hash "$TOKEN_A")|Phone A|True
$(token_hash "$TOKEN_C")||True"
local_pair
expect_eq "/local/pair counts two paired phones" "$(json_get "$LOCAL" 'd["paired"]')" 2

# --- the loopback-only routes -------------------------------------------------------

echo "-- /local/pair and /local/name"
FORBIDDEN=$(error_line 403 forbidden)
rows=()
for where in phone phone2 lan; do
  rows+=("$where|GET|/local/pair|-|" "$where|POST|/local/name|{\"name\":\"Taken over\"}|")
done
rows+=("phone|GET|/local/pair|-|$TOKEN_A" "phone|POST|/local/name|{\"name\":\"Taken over\"}|$TOKEN_A")
for row in "${rows[@]}"; do
  IFS='|' read -r where method path body token <<<"$row"
  call "$where" "$method" "$path" "$body" "$token"
  expect_eq "$method $path from $where${token:+ with a paired token}: 403 \"forbidden\"" "$(reply_line)" "$FORBIDDEN"
done
call phone GET /api/hello
expect_eq "the refused renames changed nothing" "$(json_get "$REPLY_BODY" 'd["name"]')/$(json_get "$CONFIG" 'd["name"]')" \
  "$AGENT_NAME/$AGENT_NAME"
call dash GET /local/pair
expect_eq "/local/pair on the dashboard listener: 200 and the code" "$CODE $(json_get "$REPLY_BODY" 'd["code"]')" "200 $SHOWN"

readonly NEW_NAME="Hall agent"
rows=(
  "a name with spaces around it|{\"name\":\"  $NEW_NAME \\t\"}|$NEW_NAME"
  "a blank name: ok, nothing changed|{\"name\":\"   \"}|$NEW_NAME"
  "a body that is no JSON: ok, nothing changed|not json|$NEW_NAME"
  "a name that is a number: ok, nothing changed|{\"name\":7}|$NEW_NAME"
)
for row in "${rows[@]}"; do
  IFS='|' read -r label body name <<<"$row"
  call lo POST /local/name "$body"
  expect_eq "rename over loopback, $label" "$(reply_line)" "$(json_line '{"ok":true}')"
  call phone GET /api/hello
  expect_eq "  then /api/hello from the phone and config.json name \"$name\"" \
    "$(json_get "$REPLY_BODY" 'd["name"]')/$(json_get "$CONFIG" 'd["name"]')" "$name/$name"
done
local_pair
expect_eq "/local/pair after the rename: the new name, also in the payload" \
  "$(local_without_svg)" "$(expected_local "$NEW_NAME" 2 '["Phone A", ""]')"
check_qr "after the rename"

# --- the window opens again -------------------------------------------------------

echo "-- the attempt window a minute later"
# The first ten attempts are now out of the window; the ten refused ones
# are not (they came at least 5 s after the tenth).
PROBE_NS=$((TENTH_NS + WINDOW_NS + 750000000))
if (($(now_ns) < REFUSED_FIRST_NS + WINDOW_NS - 3000000000)); then
  sleep_until_ns "$PROBE_NS"
  call phone POST /api/pair "{\"code\":\"$C3\",\"device\":\"Phone D\"}"
  expect_eq "a minute after the first ten, with ten refused ones in the window: still 429" "$(reply_line)" "$TOO_MANY"
else
  fail "the checks before took too long to see the refused attempts in the window"
fi
sleep_until_ns $((REFUSED_LAST_NS + WINDOW_NS + MARGIN_NS))
local_pair
expect_eq "the code waited out the minute unchanged" "$PLAIN" "$C3"
call phone POST /api/pair "{\"code\":\"$C3\",\"device\":\"Phone D\"}"
TOKEN_D=$(json_get "$REPLY_BODY" 'd["token"]')
expect_eq "a minute after the refused attempts, the right code pairs again" "$(reply_line)" \
  "$(json_line "{\"token\":\"$TOKEN_D\"}")"
call phone GET /api/status - "$TOKEN_D"
expect_eq "the new token works" "$CODE" 200

echo "       agent log:"
sed 's/^/         /' "$AGENT_ERR"
finish
