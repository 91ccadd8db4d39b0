# shellcheck shell=bash
# AGENT, AGENT_NS and PORT are shared with the test and api_checks.sh,
# which shellcheck sees apart from this file.
# shellcheck disable=SC2034,SC2153
# The agent under test on the test LAN: the check of the LAN before the
# first packet, the agent's data folder, its environment and its start
# inside the agent's namespace. Sourced after prelude.sh, lan_namespaces.sh
# and (for await_api) api_checks.sh; PORT and AGENT_NS are read once the
# agent runs.

# check_lan_or_abort: refuses on doubt, before the first packet: every
# namespace is the one made here and holds only the links made here.
check_lan_or_abort() {
  lan_check_all || abort "the namespaces are not what this test made"
  ok "every namespace holds only lo and the test's own links"
}

# new_data_dir DIR: makes DIR owner-only, as the agent keeps its data, with
# config.json read from the standard input.
new_data_dir() {
  mkdir -m 700 "$1"
  cat >"$1/config.json"
}

# token_hash TOKEN: the SHA-256 of a pairing token in hex, as config.json
# keeps it.
token_hash() { printf %s "$1" | sha256sum | cut -d' ' -f1; }

# platform_text: the platform as the agent names it: the system, or Docker
# where /.dockerenv exists, and the processor architecture.
platform_text() {
  local arch
  case $(uname -m) in
    x86_64) arch=amd64 ;;
    aarch64) arch=arm64 ;;
    i?86) arch=386 ;;
    *) arch=$(uname -m) ;;
  esac
  if [[ -e /.dockerenv ]]; then echo "Docker · $arch"; else echo "Linux · $arch"; fi
}

# agent_env DATA [NAME=VALUE...]: AGENT_ENV is the env command that gives
# the agent its test environment: no proxy, the stand-in tools first on
# PATH, BRIMOL_DATA=DATA, the internet targets, the speed-test service and
# the Telegram API at a closed loopback port; then the NAME=VALUEs, which
# win over those.
agent_env() {
  AGENT_ENV=(env -u http_proxy -u https_proxy -u HTTP_PROXY -u HTTPS_PROXY -u ALL_PROXY -u no_proxy -u ProgramData
    PATH="$HERE/stand_ins:$PATH"
    BRIMOL_DATA="$1"
    BRIMOL_INTERNET_TARGETS=127.0.0.1:9
    BRIMOL_SPEEDTEST_URL=http://127.0.0.1:9
    BRIMOL_TELEGRAM_API=http://127.0.0.1:9
    "${@:2}")
}

# lan_run_agent DATA OUT [NAME=VALUE...]: "brimol-agent run" in AGENT_NS
# behind the LAN guard, with agent_env's environment, its standard output
# to OUT and its standard error to AGENT_ERR; AGENT is its pid. Returns at
# once.
lan_run_agent() {
  agent_env "$1" "${@:3}"
  lan_start "$AGENT_NS" "$2" "$AGENT_ERR" "${AGENT_ENV[@]}" "$BIN" run
  AGENT=$LAN_LAST_PID
}

# stop_agent SIGNAL [SECONDS]: sends SIGNAL to AGENT and waits up to
# SECONDS (10) for its end; FAIL, and KILL, when it runs on. STATUS is its
# exit status, STOP_MS the milliseconds from the signal to its end; AGENT
# is empty after.
stop_agent() {
  local sig=$1 limit=${2:-10} i state t0
  t0=$(date +%s%N)
  kill -s "$sig" "$AGENT"
  for ((i = 0; i < limit * 50; i++)); do
    state=$(awk '/^State:/ {print $2}' "/proc/$AGENT/status" 2>/dev/null) || state=""
    [[ -z $state || $state == Z ]] && break
    sleep 0.02
  done
  STOP_MS=$((($(date +%s%N) - t0) / 1000000))
  if [[ -n $state && $state != Z ]]; then
    fail "the agent still runs $limit s after SIG$sig"
    kill -KILL "$AGENT"
  fi
  wait "$AGENT"
  STATUS=$?
  AGENT=""
}

# expect_quick_stop WHAT: ok when the last stop_agent's STOP_MS is at most
# 1.5 s: the agent gives its tasks about a second to end, and the polling
# adds a little.
expect_quick_stop() {
  if ((STOP_MS <= 1500)); then
    ok "$1: ended ${STOP_MS} ms after the signal"
  else
    fail "$1: ended ${STOP_MS} ms after the signal, not within about a second"
  fi
}

# api_answers: GET /api/hello over the agent's own loopback gets a reply.
api_answers() { lan_exec "$AGENT_NS" curl -sk --max-time 2 -o /dev/null "https://127.0.0.1:$PORT/api/hello"; }

# await_api: waits up to 20 s until api_answers; aborts the test when it
# does not.
await_api() {
  wait_until 20 "answer on the API port" api_answers || abort "the API does not answer"
}
