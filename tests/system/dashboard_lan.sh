# shellcheck shell=bash
# The dashboard opened from a LAN browser: the pieces that
# dashboard_lan_test.sh and bench/dashboard_lan_bench.sh share. The test
# LAN (lan_namespaces.sh) holds the agent's host (.10) and a phone (.50,
# with a second address, .51, that a route can make the source of its
# requests to the agent, so that a second peer address is at hand); the
# agent's certificate gives the security code and the public key the
# browser and curl pin; a browser script runs in a namespace and asks
# the shell for what only the agent's own loopback knows.
#
# Sourced after lan_namespaces.sh, api_checks.sh and agent_on_lan.sh; PORT
# is the agent's API port, TOP the scratch folder, PY Debian's python3.

readonly DLAN_AGENT_IP=192.168.77.10
readonly DLAN_PHONE_IP2=192.168.77.51 # the phone's second address; its first is .50

# dlan_make ID: the LAN "<ID>-…" with the agent's host and the phone; sets
# AGENT_NS and PHONE_NS.
dlan_make() {
  lan_init "$1" "$TOP" || return 1
  lan_make_bridge || return 1
  lan_add_host agent 10 00:1B:21:00:00:10 || return 1
  lan_add_host phone 50 00:0D:93:00:00:50 || return 1
  AGENT_NS=$(lan_host_ns agent)
  PHONE_NS=$(lan_host_ns phone)
  # A secondary address: the phone's requests leave from .50 unless
  # dlan_source says otherwise.
  ip -n "$PHONE_NS" addr add "$DLAN_PHONE_IP2/24" dev eth0
}

# dlan_source ADDRESS|default: the phone's new connections to the agent
# leave from ADDRESS (one of its own), or again from its first address.
# Connections already open keep theirs.
dlan_source() {
  if [[ $1 == default ]]; then
    ip -n "$PHONE_NS" route del "$DLAN_AGENT_IP/32" 2>/dev/null
    return 0
  fi
  ip -n "$PHONE_NS" route replace "$DLAN_AGENT_IP/32" dev eth0 src "$1"
}

# dlan_cert_facts DATA: from the agent's certificate DATA/agent.crt, as
# openssl reads it: SECURITY_CODE, the first 16 hex digits of its SHA-256
# fingerprint in capitals, and SPKI_SHA256, the base64 SHA-256 of its
# public key (what Chromium's and curl's pins name).
# shellcheck disable=SC2034  # both are the caller's
dlan_cert_facts() {
  local crt=$1/agent.crt fp
  fp=$(openssl x509 -in "$crt" -noout -fingerprint -sha256) || return 1
  fp=${fp#*=}
  fp=${fp//:/}
  [[ $fp =~ ^[0-9A-F]{64}$ ]] || return 1
  SECURITY_CODE=${fp:0:16}
  SPKI_SHA256=$(openssl x509 -in "$crt" -noout -pubkey | openssl pkey -pubin -outform der |
    openssl dgst -sha256 -binary | base64) || return 1
  [[ -n $SPKI_SHA256 ]]
}

# dlan_pair_code: the agent's current pairing code, from /local/pair on its
# dashboard listener over the agent's own loopback; empty when none.
dlan_pair_code() {
  lan_exec "$AGENT_NS" curl -s --max-time 5 "http://127.0.0.1:$((PORT + 1))/local/pair" 2>/dev/null |
    "$PY" -c 'import json, sys
try:
    print(json.load(sys.stdin)["code"])
except Exception:
    print("")'
}

# dlan_browser NS LIMIT ON_LINE ENV... -- SCRIPT ARG...: runs "node SCRIPT
# ARG..." in namespace NS for LIMIT seconds at most, with the environment
# ENV (NAME=VALUE words) and no proxy. The script asks by printing a line:
#   "ask: code"            answered with the current pairing code
#   "ask: source ADDRESS"  (or "default") dlan_source, answered "done"
# on its standard input; every other line of its output (standard error
# too) goes to the function ON_LINE.
dlan_browser() {
  local ns=$1 limit=$2 on_line=$3 line fifo answers
  shift 3
  local envs=()
  while (($#)) && [[ $1 != -- ]]; do
    envs+=("$1")
    shift
  done
  shift
  fifo="$TOP/answers.$RANDOM$RANDOM"
  mkfifo "$fifo" || return 1
  # Opened for reading and writing, so that neither end waits for the other.
  exec {answers}<>"$fifo"
  while IFS= read -r line; do
    case $line in
      "ask: code") dlan_pair_code >&"$answers" ;;
      "ask: source "*)
        dlan_source "${line#ask: source }"
        echo 'done' >&"$answers"
        ;;
      *) "$on_line" "$line" ;;
    esac
  done < <(lan_exec "$ns" env -u http_proxy -u https_proxy -u HTTP_PROXY -u HTTPS_PROXY -u ALL_PROXY -u no_proxy \
    PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 "${envs[@]}" timeout "$limit" node "$@" <&"$answers" 2>&1)
  exec {answers}>&-
  rm -f "$fifo"
}
