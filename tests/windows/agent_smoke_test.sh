#!/usr/bin/env bash
# The Windows program under Wine, end to end: `version`, then `run` with its
# data in a temporary folder, asked with curl over loopback.
#
# - `version` prints the build's line ("Brimol Agent 1.0.0 windows/<arch>").
# - /api/hello answers over HTTPS, and the certificate it shows is agent.crt
#   (same SHA-256 fingerprint); the time from start to that first answer and
#   the agent's resident memory once idle are printed for the record.
# - /api/hello names Windows. A phone (an address that is not loopback)
#   pairs with the code that loopback reads from /local/pair, and gets a
#   token that GET /api/status accepts; without it, or with another, 401.
# - SendARP is only a stub under Wine: the log says that scans sweep by ping
#   and TCP.
# - Ctrl+C (Wine turns SIGINT into the console's CTRL_C_EVENT) stops it: it
#   logs "stopping", exits 0, and config.json and state.json are whole JSON
#   with the pairing kept.
#
#   bash tests/windows/agent_smoke_test.sh <brimol-agent.exe> <wine loader>
#
# Runs in a network namespace of its own with loopback only; the internet
# targets, the speed-test service and the Telegram API point at a closed
# loopback port. Wine gets a prefix of its own in the temporary folder.
# Needs root (network namespaces), curl, openssl and python3.
readonly NAME="agent_smoke_test"
# shellcheck source=../system/prelude.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../system/prelude.sh"
readonly PORT=7621

# Everything below runs in a network namespace of the test's own, behind
# own_namespace.sh's guard: it holds lo alone when the run starts there.
if [[ ${1:-} != --inside ]]; then
  EXE=${1:-}
  WINE=${2:-}
  if [[ -z $EXE || ! -f $EXE || -z $WINE ]]; then
    echo "$NAME: usage: $0 <brimol-agent.exe> <wine loader>" >&2
    exit 2
  fi
  # Wine's first start makes its prefix, which takes a while; the agent's
  # own waits add about three minutes at the most.
  own_namespace_run "bwine$$" 600 bash "${BASH_SOURCE[0]}" --inside "$(realpath "$EXE")" "$WINE"
  exit
fi
EXE=$2
WINE=$3

# shellcheck source=../system/api_checks.sh
source "$HERE/api_checks.sh"
requests_from_here "$PORT" || abort "cannot add the phone's address"

make_scratch brimol-wine
RAW_ERR="$TOP/agent.raw.err"
DATA="$TOP/data"
# shellcheck disable=SC2317  # run at the exit
stop_wine() {
  [[ -n $AGENT ]] && kill -9 "$AGENT" 2>/dev/null
  wineserver -k >/dev/null 2>&1
}
at_exit stop_wine

export WINEPREFIX="$TOP/wine" WINEDEBUG=-all
# No Mono or Gecko installer: a console program needs neither.
export WINEDLLOVERRIDES="mscoree=;mshtml="
# Wine's drive Z: is the root of this file system.
export BRIMOL_DATA="Z:${DATA//\//\\}"
export BRIMOL_INTERNET_TARGETS=127.0.0.1:9 BRIMOL_SPEEDTEST_URL=http://127.0.0.1:9 \
  BRIMOL_TELEGRAM_API=http://127.0.0.1:9

# The agent's log as Linux text: Windows's text mode ends lines with CR LF.
refresh_log() { tr -d '\r' <"$RAW_ERR" >"$AGENT_ERR"; }

# --- version (also makes Wine's prefix) -------------------------------------------

VERSION=$("$WINE" "$EXE" version 2>/dev/null | tr -d '\r')
case $VERSION in
  "Brimol Agent 1.0.0 windows/386" | "Brimol Agent 1.0.0 windows/amd64") ok "version: $VERSION" ;;
  *) fail "version prints the windows line, got: $VERSION" ;;
esac

# --- run ------------------------------------------------------------------------------

mkdir -p "$DATA"
START_NS=$(now_ns)
"$WINE" "$EXE" run >"$TOP/agent.out" 2>"$RAW_ERR" &
AGENT=$!

hello_answers() { curl -skf --max-time 2 "https://127.0.0.1:$PORT/api/hello" -o "$REPLY_BODY"; }
wait_until 120 "answer of /api/hello" hello_answers || { refresh_log; abort "/api/hello never answered"; }
UP_MS=$((($(now_ns) - START_NS) / 1000000))
ok "/api/hello answers over HTTPS: $(cat "$REPLY_BODY")"
echo "       start to first /api/hello: $UP_MS ms"

served=$(openssl s_client -connect "127.0.0.1:$PORT" </dev/null 2>/dev/null |
  openssl x509 -noout -fingerprint -sha256 2>/dev/null)
stored=$(openssl x509 -in "$DATA/agent.crt" -noout -fingerprint -sha256 2>/dev/null)
if [[ -n $stored && $served == "$stored" ]]; then
  ok "the served certificate is agent.crt ($stored)"
else
  fail "the served certificate is agent.crt (served: '$served', file: '$stored')"
fi

# --- pairing -----------------------------------------------------------------------

expect_eq "/api/hello names Windows" "$(json_get "$REPLY_BODY" 'd["os"].split(" · ")[0]')" Windows
call phone GET /local/pair
expect_eq "/local/pair refuses the phone" "$CODE" 403
call here GET /local/pair
expect_eq "/local/pair answers loopback" "$CODE" 200
PAIR_CODE=$(json_get "$REPLY_BODY" 'd["code"]')
call phone GET /api/status
expect_eq "/api/status asks the phone for a token" "$CODE" 401
call phone POST /api/pair "{\"code\":\"$PAIR_CODE\",\"device\":\"Wine phone\"}"
expect_eq "a pairing with the shown code" "$CODE" 200
TOKEN=$(json_get "$REPLY_BODY" 'd["token"]')
call phone GET /api/status - "$TOKEN"
expect_eq "the token opens /api/status" "$CODE" 200
expect_eq "/api/status is a JSON object" "$(json_get "$REPLY_BODY" 'type(d).__name__')" dict
call phone GET /api/status - "${TOKEN//?/0}"
expect_eq "another token gets 401" "$CODE" 401

# --- idle memory ---------------------------------------------------------------------

# The Windows process is the Wine process that runs the .exe (its command
# line names it); AGENT is the loader that started it.
sleep 5
rss_kib=""
for status in /proc/[0-9]*/status; do
  pid=${status#/proc/}
  pid=${pid%/status}
  if tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q 'brimol-agent\.exe run'; then
    rss_kib=$(awk '/^VmRSS:/ { print $2 }' "$status")
    break
  fi
done
echo "       resident memory idle: ${rss_kib:-?} KiB"

# --- stop ----------------------------------------------------------------------------

kill -INT "$AGENT"
if wait_until 30 "end after Ctrl+C" bash -c "! kill -0 $AGENT 2>/dev/null"; then
  wait "$AGENT"
  status=$?
  AGENT=""
  expect_eq "Ctrl+C ends the agent with status 0" "$status" 0
else
  fail "Ctrl+C ends the agent"
fi
refresh_log
if log_has stopping; then ok "the log says stopping"; else fail "the log says stopping"; fi
# Wine's SendARP is a stub that refuses every call: scans sweep by ping and
# TCP there, and the log says so once.
expect_eq "the log says once that scans sweep by ping and TCP" \
  "$(grep -c "scan: ping and TCP sweep\$" "$AGENT_ERR")/$(grep -c "scan: ARP sweep" "$AGENT_ERR")" "1/0"
expect_eq "config.json is whole and keeps the pairing" \
  "$(json_get "$DATA/config.json" 'len(d["paired"])')" 1
expect_eq "state.json is whole" "$(json_get "$DATA/state.json" 'type(d).__name__')" dict

if ((FAILS)); then
  echo "$NAME: agent log:"
  sed 's/^/    /' "$AGENT_ERR" | tail -n 40
fi
finish
