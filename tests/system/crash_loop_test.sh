#!/usr/bin/env bash
# kill -9 at a random moment while the agent saves, again and again. After
# every kill:
# - config.json and state.json are whole JSON (state.json once it exists);
# - the pairing made before the first start is intact: the phone's token
#   still opens /api/status once the agent is up again;
# - every change the agent acknowledged before the kill is kept: each
#   watched host that POST /api/watch answered 200 for is in config.json;
# - the agent starts again and answers /api/hello.
# While each run lasts, loopback asks without pause for saves: watched hosts
# added (config.json), renames (config.json) and scans (state.json, written
# at each scan's end; the scans sweep a /24 on a link of the test's own
# where nothing answers). The kill comes 0 to 2 s after the start of that stream. Printed
# for the record: how many kills left a temporary file behind, that is,
# came in the middle of a save.
#
#   bash tests/system/crash_loop_test.sh <path to brimol-agent> [kills]
#
# 20 kills by default (the system test); bench/run runs 200.
# Runs in a network namespace of its own (loopback, a phone address on it,
# the veth pair); outside addresses point at a closed loopback port.
# Needs root (unshare), curl and python3.
set -uo pipefail

HERE="$(dirname "$(realpath "${BASH_SOURCE[0]}")")"
readonly HERE
readonly NAME="crash_loop_test"
readonly PY=/usr/bin/python3
readonly PORT=7621

BIN=${1:-}
KILLS=${2:-20}
if [[ -z $BIN || ! -x $BIN || ! $KILLS =~ ^[1-9][0-9]*$ ]]; then
  echo "$NAME: usage: $0 <brimol-agent> [kills]" >&2
  exit 2
fi
BIN=$(realpath "$BIN")

# Everything below runs in a network namespace of the test's own.
if [[ -z ${BRIMOL_CRASH_IN_NAMESPACE:-} ]]; then
  outer=$(readlink "/proc/$$/ns/net") || { echo "$NAME: cannot read the network namespace" >&2; exit 1; }
  exec unshare -n env BRIMOL_CRASH_IN_NAMESPACE="$outer" bash "${BASH_SOURCE[0]}" "$BIN" "$KILLS"
fi
refuse() {
  echo "$NAME: REFUSED: $*" >&2
  exit 3
}
inner=$(readlink "/proc/$$/ns/net") || refuse "cannot read this process's network namespace"
[[ -n $inner && $inner != "$BRIMOL_CRASH_IN_NAMESPACE" ]] || refuse "not in a namespace of the test's own"
[[ $(ip -o link show | awk -F': ' '{print $2}') == lo ]] || refuse "this namespace has links other than lo"
ip link set lo up || refuse "cannot bring loopback up"
# The phone: an address that is not loopback, so that it needs its token.
readonly PHONE_IP=192.0.2.50
ip addr add "$PHONE_IP/32" dev lo || refuse "cannot add the phone's address"
# A private network for the scans to sweep: a veth pair whose both ends are
# in this namespace, the far one without an address, so nothing answers.
{ ip link add lan0 type veth peer name lan1 && ip addr add 192.168.77.10/24 dev lan0 &&
  ip link set lan0 up && ip link set lan1 up; } || refuse "cannot make the test's link"

# shellcheck source=api_checks.sh
source "$HERE/api_checks.sh"
lan_exec() {
  shift
  "$@"
}
WHERE_NS[here]=here
WHERE_BASE[here]="https://127.0.0.1:$PORT"
WHERE_NS[phone]=phone
WHERE_BASE[phone]="https://$PHONE_IP:$PORT"

TOP=$(mktemp -d "${TMPDIR:-/tmp}/brimol-crash.XXXXXX") || exit 1
AGENT_ERR="$TOP/agent.err"
REPLY_BODY="$TOP/reply.body"
REPLY_HDRS="$TOP/reply.headers"
DATA="$TOP/data"
ACKED="$TOP/acknowledged"
AGENT=""
STREAM=""
cleanup() {
  {
    [[ -n $STREAM ]] && kill -9 "$STREAM"
    [[ -n $AGENT ]] && kill -9 "$AGENT"
    wait
  } 2>/dev/null
  rm -rf "$TOP"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

export BRIMOL_DATA="$DATA" PATH="$HERE/stand_ins:$PATH"
export BRIMOL_INTERNET_TARGETS=127.0.0.1:9 BRIMOL_SPEEDTEST_URL=http://127.0.0.1:9 \
  BRIMOL_TELEGRAM_API=http://127.0.0.1:9

start_agent() {
  "$BIN" run >/dev/null 2>>"$AGENT_ERR" &
  AGENT=$!
  wait_until 20 "answer of /api/hello" curl -skf --max-time 2 -o /dev/null "https://127.0.0.1:$PORT/api/hello"
}

# Requests from loopback without pause until killed; each watched host that
# is acknowledged with 200 goes to $ACKED.
save_stream() {
  local round=$1 i=0 code
  # A scan ends with a save of state.json; this request waits for it.
  curl -sk --max-time 20 -o /dev/null -X POST "https://127.0.0.1:$PORT/api/scan" &
  while :; do
    i=$((i + 1))
    code=$(curl -sk --max-time 5 -o /dev/null -w '%{http_code}' -H 'Content-Type: application/json' \
      --data-binary "{\"hosts\":[{\"name\":\"Cam $round.$i\",\"ip\":\"10.$((round % 250)).$((i / 250 % 250)).$((i % 250 + 1))\",\"port\":554,\"kind\":\"camera\"}]}" \
      "https://127.0.0.1:$PORT/api/watch")
    [[ $code == 200 ]] && echo "10.$((round % 250)).$((i / 250 % 250)).$((i % 250 + 1))" >>"$ACKED"
    curl -sk --max-time 5 -o /dev/null -H 'Content-Type: application/json' \
      --data-binary "{\"name\":\"Office $round.$i\"}" "https://127.0.0.1:$PORT/local/name"
  done
}

# --- the pairing, made once -------------------------------------------------------

mkdir -p "$DATA"
start_agent || { cat "$AGENT_ERR" >&2; abort "the agent did not start"; }
call here GET /local/pair
PAIR_CODE=$(json_get "$REPLY_BODY" 'd["code"]')
call phone POST /api/pair "{\"code\":\"$PAIR_CODE\",\"device\":\"Crash phone\"}"
expect_eq "the phone pairs" "$CODE" 200
TOKEN=$(json_get "$REPLY_BODY" 'd["token"]')
[[ $CODE == 200 && -n $TOKEN ]] || abort "no pairing to keep"
kill -9 "$AGENT"
wait "$AGENT" 2>/dev/null
AGENT=""

# --- the kills ----------------------------------------------------------------------

# What a kill may leave broken; each reason is counted once per kill.
declare -A BROKEN=()
MID_SAVE=0
for ((k = 1; k <= KILLS; k++)); do
  if ! start_agent; then
    BROKEN[start]=$((${BROKEN[start]:-0} + 1))
    echo "       kill $k: the agent did not start; its log:"
    tail -n 5 "$AGENT_ERR" | sed 's/^/         /'
    break
  fi
  call phone GET /api/status - "$TOKEN"
  [[ $CODE == 200 ]] || BROKEN[pairing]=$((${BROKEN[pairing]:-0} + 1))

  save_stream "$k" &
  STREAM=$!
  sleep "$(awk -v r="$RANDOM" 'BEGIN { printf "%.3f", r / 32767 * 2 }')"
  kill -9 "$AGENT"
  wait "$AGENT" 2>/dev/null
  AGENT=""
  kill -9 "$STREAM" 2>/dev/null
  wait "$STREAM" 2>/dev/null
  STREAM=""

  compgen -G "$DATA/*.tmp" >/dev/null && MID_SAVE=$((MID_SAVE + 1))
  verdict=$("$PY" - "$DATA" "$ACKED" <<'EOF'
import json, os, sys
data, acked = sys.argv[1], sys.argv[2]
problems = []
try:
    with open(os.path.join(data, "config.json"), encoding="utf-8") as f:
        config = json.load(f)
    if len(config.get("paired") or []) != 1:
        problems.append("pairing")
    watched = {w.get("ip") for w in config.get("watch") or []}
    if os.path.exists(acked):
        with open(acked) as f:
            if any(line.strip() not in watched for line in f if line.strip()):
                problems.append("acknowledged")
except Exception:
    problems.append("config")
state = os.path.join(data, "state.json")
if os.path.exists(state):
    try:
        with open(state, encoding="utf-8") as f:
            if not isinstance(json.load(f), dict):
                problems.append("state")
    except Exception:
        problems.append("state")
print(" ".join(problems))
EOF
)
  for reason in $verdict; do BROKEN[$reason]=$((${BROKEN[$reason]:-0} + 1)); done
done
((k > KILLS)) && k=$KILLS

# The agent starts after the last kill too.
if start_agent; then
  call phone GET /api/status - "$TOKEN"
  [[ $CODE == 200 ]] || BROKEN[pairing]=$((${BROKEN[pairing]:-0} + 1))
else
  BROKEN[start]=$((${BROKEN[start]:-0} + 1))
fi

echo "       kills: $k; in the middle of a save (a temporary file left): $MID_SAVE;" \
  "watched hosts acknowledged: $(wc -l <"$ACKED" 2>/dev/null || echo 0)"
expect_eq "config.json whole after every kill" "${BROKEN[config]:-0}" 0
expect_eq "state.json whole after every kill" "${BROKEN[state]:-0}" 0
expect_eq "the pairing intact after every kill" "${BROKEN[pairing]:-0}" 0
expect_eq "every acknowledged watched host kept" "${BROKEN[acknowledged]:-0}" 0
expect_eq "the agent starts after every kill" "${BROKEN[start]:-0}" 0
if ((FAILS)); then
  echo "$NAME: agent log (last lines):"
  tail -n 20 "$AGENT_ERR" | sed 's/^/    /'
fi
finish
