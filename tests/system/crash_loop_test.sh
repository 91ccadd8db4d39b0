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
# Needs root (network namespaces), curl and python3.
readonly NAME="crash_loop_test"
readonly USAGE_MORE="[kills]"
# shellcheck source=prelude.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/prelude.sh"
readonly PORT=7621

# Everything below runs in a network namespace of the test's own, behind
# own_namespace.sh's guard: it holds lo alone when the run starts there.
if [[ ${1:-} != --inside ]]; then
  need_agent_binary "${1:-}"
  KILLS=${2:-20}
  [[ $KILLS =~ ^[1-9][0-9]*$ ]] || usage
  # A run of 200 kills takes about five minutes; this bounds a stuck one.
  own_namespace_run "bcrash$$" $((KILLS * 30 + 60)) bash "${BASH_SOURCE[0]}" --inside "$BIN" "$KILLS"
  exit
fi
BIN=$2
KILLS=$3

# shellcheck source=api_checks.sh
source "$HERE/api_checks.sh"
requests_from_here "$PORT" || abort "cannot add the phone's address"
# A private network for the scans to sweep: a veth pair whose both ends are
# in this namespace, the far one without an address, so nothing answers.
{ ip link add lan0 type veth peer name lan1 && ip addr add 192.168.77.10/24 dev lan0 &&
  ip link set lan0 up && ip link set lan1 up; } || abort "cannot make the test's link"

make_scratch brimol-crash
DATA="$TOP/data"
ACKED="$TOP/acknowledged"
STREAM=""
# shellcheck disable=SC2317  # run at the exit
stop_runs() {
  {
    [[ -n $STREAM ]] && kill -9 "$STREAM"
    [[ -n $AGENT ]] && kill -9 "$AGENT"
    wait
  } 2>/dev/null
}
at_exit stop_runs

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
