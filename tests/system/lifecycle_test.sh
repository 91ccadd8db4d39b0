#!/usr/bin/env bash
# The agent's process lifecycle, on the real binary: start and stop on
# SIGINT/SIGTERM/SIGHUP, the files it leaves, the single-instance check at start-up,
# the smtp command, a damaged state file, the command line's answers, and
# the pairing banner with the pair and status commands.
#
#   bash tests/system/lifecycle_test.sh <path to brimol-agent>
#
# Every group of cases runs in a network namespace made here for it, where
# only loopback exists; the script re-runs itself inside it with --in-netns,
# behind own_namespace.sh's guard, which refuses to start it unless it is
# exactly there. Outside addresses point at a closed loopback port. Needs
# root.
# The run inside a group's namespace names its group in its summary line.
if [[ ${1:-} == --in-netns ]]; then NAME="lifecycle_test [${4:-}]"; else NAME=lifecycle_test; fi
readonly NAME
# shellcheck source=prelude.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/prelude.sh"
SELF="$(realpath "${BASH_SOURCE[0]}")"
readonly SELF
readonly PORT=17621
readonly LOG_STAMP='[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}'
readonly USAGE='Brimol Agent 1.0.0 — commands: run, install, uninstall, allow, pair, open, status, test-alert, smtp, version'
readonly SMTP_USAGE='usage: brimol-agent smtp <host> <port> <user> <password> <from>'

# shellcheck source=already_running_text.sh
source "$HERE/already_running_text.sh"
# shellcheck source=agent_on_lan.sh
source "$HERE/agent_on_lan.sh"

# ---------------------------------------------------------------------------
# Inside the test's own namespace
# ---------------------------------------------------------------------------

# inner_main BIN WORK GROUP SERVERS: the cases of one group, with their
# check lines and the summary line of the group.
inner_main() {
  BIN=$1
  WORK=$2
  GROUP=$3
  SERVERS=$4
  PIDS=()
  AGENT=""
  at_exit inner_cleanup
  mkdir -p "$WORK" || abort "cannot make $WORK"
  "group_$GROUP"
  finish
}

# shellcheck disable=SC2317  # run at the exit
inner_cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
}

# expect_file_text WHAT FILE WANT: the file's exact bytes (a trailing newline counts).
expect_file_text() {
  if [[ ! -f $2 ]]; then
    fail "$1: $2 does not exist"
    return
  fi
  local got
  got=$(cat "$2"; printf x)
  expect_eq "$1" "${got%x}" "$3"
}

expect_missing() {
  if [[ -e $2 ]]; then fail "$1: $2 exists"; else ok "$1"; fi
}

expect_mode() {
  local mode
  mode=$(stat -c %a "$2" 2>/dev/null) || { fail "$1: cannot stat $2"; return; }
  expect_eq "$1" "$mode" "$3"
}

# The binary with the test's environment (agent_env's: among others a ufw
# that changes nothing, found before any real one, as the agent runs as
# root), in CMD; DATA must be set first.
agent_cmd() {
  agent_env "$DATA"
  CMD=("${AGENT_ENV[@]}" "$BIN")
}

# run_once OUTDIR ARGS...: a command that ends by itself (bounded); sets
# STATUS, OUT and ERR.
run_once() {
  local dir=$1
  shift
  mkdir -p "$dir"
  agent_cmd
  timeout -k 2 20 "${CMD[@]}" "$@" >"$dir/out" 2>"$dir/err"
  STATUS=$?
  OUT=$(cat "$dir/out"; printf x)
  OUT=${OUT%x}
  ERR=$(cat "$dir/err"; printf x)
  ERR=${ERR%x}
}

# start_agent OUTDIR ARGS...: starts a long-running agent; sets AGENT.
start_agent() {
  local dir=$1
  shift
  mkdir -p "$dir"
  agent_cmd
  "${CMD[@]}" "$@" >"$dir/out" 2>"$dir/err" &
  AGENT=$!
  PIDS+=("$AGENT")
}

# The agent takes SIGINT and SIGTERM once it has blocked them for its signal
# watcher; sent earlier they would end it by the default action.
wait_signals_taken() {
  local pid=$1 i mask
  for ((i = 0; i < 200; i++)); do
    mask=$(awk '/^SigBlk:/ {print $2}' "/proc/$pid/status" 2>/dev/null) || mask=""
    if [[ -z $mask ]]; then
      fail "agent (pid $pid) ended before it was ready"
      return 1
    fi
    if (((0x$mask & 0x4002) == 0x4002)); then return 0; fi
    sleep 0.05
  done
  fail "agent (pid $pid) not ready after 10 s"
  return 1
}

# Helper servers (see the Python at the end of the outer part).
# hold HOST PORT plain|reuse: a TCP listener that never answers, with
#   SO_REUSEADDR or without.
# hello PORT CODE LOG: HTTP on 127.0.0.1:PORT, every GET answered with CODE;
#   LOG gets "METHOD PATH" of each request.
# silent PORT: accepts connections on 127.0.0.1:PORT and never answers.
start_server() {
  local ready="$WORK/ready.$RANDOM$RANDOM" i
  "$PY" "$SERVERS" "$ready" "$@" &
  PIDS+=("$!")
  for ((i = 0; i < 200; i++)); do
    [[ -e $ready ]] && return 0
    kill -0 "$!" 2>/dev/null || break
    sleep 0.05
  done
  fail "helper server ($*) did not start"
  return 1
}

stop_servers() {
  local pid keep=()
  for pid in "${PIDS[@]}"; do
    if [[ $pid == "$AGENT" ]]; then keep+=("$pid"); continue; fi
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  PIDS=("${keep[@]}")
}

# check_log_time WHAT LINE FROM TO: the line's local time lies in [FROM-1, TO+1].
check_log_time() {
  local stamp=${2:0:19} t
  t=$(date -d "${stamp//\//-}" +%s 2>/dev/null) || { fail "$1: cannot read time in \"$2\""; return; }
  if ((t >= $3 - 1 && t <= $4 + 1)); then ok "$1"; else fail "$1: \"$stamp\" is not between the start ($3) and the end ($4) of the run"; fi
}

# expect_compact_state LABEL FILE: one line of JSON with no white space
# between tokens and no newline at the end.
expect_compact_state() {
  if [[ ! -f $2 ]]; then
    fail "$1: $2 does not exist"
    return
  fi
  local verdict
  verdict=$("$PY" -c '
import json, sys
text = open(sys.argv[1], encoding="utf-8").read()
try:
    compact = json.dumps(json.loads(text), separators=(",", ":"), ensure_ascii=False)
except Exception as e:
    print("invalid:", e); sys.exit(0)
print("compact" if text == compact else "not compact: " + text[:200])' "$2")
  expect_eq "$1: state.json is compact JSON without a newline" "$verdict" compact
}

# json_get FILE PYTHON-EXPR-ON-d: prints the expression, or "invalid: ..." .
json_get() {
  "$PY" -c '
import json, sys
try:
    with open(sys.argv[1]) as f:
        d = json.load(f)
except Exception as e:
    print("invalid:", e)
    sys.exit(0)
try:
    print(eval(sys.argv[2]))
except Exception as e:
    print("missing:", repr(e))' "$1" "$2"
}

# --- groups of cases --------------------------------------------------------

# Start and stop: run, SIGINT/SIGTERM, and no argument at all.
group_stop() {
  local row args sig dir t0 t1 line out
  for row in "run INT" "run TERM" "- INT" "- TERM"; do
    read -r args sig <<<"$row"
    [[ $args == - ]] && args=""
    dir="$WORK/${args:-noargs}-$sig"
    DATA="$dir/made/data" # neither directory exists: the agent makes both
    local label="${args:-(no argument)} SIG$sig"
    AGENT=""
    t0=$(date +%s)
    # shellcheck disable=SC2086
    start_agent "$dir" $args
    wait_signals_taken "$AGENT" || continue
    expect_mode "$label: config.json mode" "$DATA/config.json" 600
    expect_mode "$label: data directory mode" "$DATA" 700
    expect_mode "$label: parent made for it, mode" "$dir/made" 700
    expect_eq "$label: config.json is JSON with the default port" \
      "$(json_get "$DATA/config.json" 'd["port"]')" 7621
    stop_agent "$sig"
    t1=$(date +%s)
    expect_eq "$label: exit status" "$STATUS" 0
    expect_quick_stop "$label"
    expect_eq "$label: no temporary file left" "$(find "$DATA" -name '*.tmp' -printf '%f ')" ""
    # Stopped before the pairing banner's moment the agent prints nothing;
    # after it, the banner and nothing else.
    out=$(cat "$dir/out"; printf x)
    out=${out%x}
    if [[ -z $out || ($out == $'\n  Brimol Agent 1.0.0 · '* &&
      $out == *$'\n  Dashboard:     http://localhost:7622 (on this computer)\n\n') ]]; then
      ok "$label: stdout holds nothing or the pairing banner"
    else
      fail "$label: stdout: $(printf %q "$out")"
    fi
    # The monitor may log before the stop (no network here, targets refused);
    # every line is a log line and the last one is "stopping".
    line=$(tail -n 1 "$dir/err")
    if [[ $line =~ ^${LOG_STAMP}\ stopping$ ]] && ! grep -qvE "^${LOG_STAMP} " "$dir/err"; then
      ok "$label: the log ends with \"YYYY/MM/DD HH:MM:SS stopping\""
      check_log_time "$label: the log line's time is local now" "$line" "$t0" "$t1"
    else
      fail "$label: the log does not end with a \"stopping\" line: $(printf %q "$(cat "$dir/err")")"
    fi
    expect_compact_state "$label" "$DATA/state.json"
    expect_eq "$label: state.json key order (parsed)" \
      "$(json_get "$DATA/state.json" '",".join(d)')" \
      "devices,events,latency,speed,uptime,hostUp,nextEvent,lastScan,netUp,netDownAt"
    expect_eq "$label: nothing found, nothing raised" \
      "$(json_get "$DATA/state.json" '[d["devices"], d["events"], d["nextEvent"], d["lastScan"]]')" \
      "[{}, None, 0, '0001-01-01T00:00:00Z']"
    expect_mode "$label: state.json mode" "$DATA/state.json" 600
  done

  # A state saved by an earlier run is loaded and its records saved back.
  local saved='{"devices":{"192.168.77.20":{"ip":"192.168.77.20","mac":"aa:bb:cc:dd:ee:ff","type":"camera","online":true,"firstSeen":"2026-01-02T03:04:05Z","lastSeen":"2026-01-02T04:05:06.5Z","openPorts":[554,8000],"latencyMs":1.5}},"events":[{"id":3,"time":"2026-01-02T03:04:05Z","kind":"newDevice","title":"New device","detail":"camera","severity":"info"}],"latency":[{"t":"2026-01-02T03:04:05Z","ms":12.5,"loss":0}],"speed":null,"uptime":{"192.168.77.20":{"493000":{"u":3,"t":4}}},"hostUp":{"192.168.77.20":true},"nextEvent":3,"lastScan":"2026-01-02T03:04:05Z","netUp":false,"netDownAt":"2026-01-02T03:00:00Z"}'
  dir="$WORK/kept"
  DATA="$dir/data"
  mkdir -p "$DATA" && printf %s "$saved" >"$DATA/state.json"
  start_agent "$dir" run
  if wait_signals_taken "$AGENT"; then
    stop_agent TERM
    expect_eq "earlier state: exit status" "$STATUS" 0
    local fields='[d["devices"], d["events"], d["uptime"], d["hostUp"], d["nextEvent"], d["lastScan"]]'
    expect_eq "earlier state: its records are kept" \
      "$(json_get "$DATA/state.json" "$fields")" "$(printf %s "$saved" >"$dir/saved.json"; json_get "$dir/saved.json" "$fields")"
    expect_missing "earlier state: not set aside" "$DATA/state.json.bad"
  fi
}

# After a power cut, with the internet unreachable, the start-up still
# reads in the order a user follows it: "listening on" and the pairing
# banner first, then what the monitor finds (the power cut, the outage).
# Standard output and the log go to one file, so their order is the order
# written.
group_startup_order() {
  local dir="$WORK/order" all first_event listening banner_end
  DATA="$dir/data"
  mkdir -p "$DATA"
  printf '{"lastBeat":"%s"}' "$(date -d '-1 hour' +%Y-%m-%dT%H:%M:%S%:z)" >"$DATA/config.json"
  agent_cmd
  "${CMD[@]}" run >"$dir/all" 2>&1 &
  AGENT=$!
  PIDS+=("$AGENT")
  wait_signals_taken "$AGENT" || return
  local i
  for ((i = 0; i < 200; i++)); do
    grep -q "internet down" "$dir/all" && grep -q "event: Power cut or agent was off" "$dir/all" && break
    sleep 0.05
  done
  stop_agent TERM
  expect_eq "start-up order: exit status" "$STATUS" 0
  all=$(cat "$dir/all")
  listening=$(grep -n "listening on https://" <<<"$all" | head -n 1 | cut -d: -f1)
  banner_end=$(grep -n "  Dashboard:     http://localhost:7622 (on this computer)" <<<"$all" | head -n 1 | cut -d: -f1)
  first_event=$(grep -nE "event: Power cut or agent was off|internet down" <<<"$all" | head -n 1 | cut -d: -f1)
  if [[ -z $listening || -z $banner_end || -z $first_event ]]; then
    fail "start-up order: missing a line (listening ${listening:-none}, banner ${banner_end:-none}, event ${first_event:-none}): $(printf %q "$all")"
  elif ((listening < banner_end && banner_end < first_event)); then
    ok "start-up order: \"listening on\", the banner, then the power cut and the outage"
  else
    fail "start-up order: lines $listening (listening), $banner_end (banner end), $first_event (first event): $(printf %q "$all")"
  fi
}

# A hang-up (a closed terminal, an ended SSH session) stops the agent as
# SIGINT and SIGTERM do: "stopping" logged, state.json saved, exit status 0.
# The agent blocks SIGHUP together with them, so wait_signals_taken serves.
# Started with hang-ups ignored (nohup), it ignores them and runs on.
group_hangup() {
  local dir line state
  dir="$WORK/hup"
  DATA="$dir/data"
  AGENT=""
  start_agent "$dir" run
  if wait_signals_taken "$AGENT"; then
    # Whatever the agent saved while starting goes; only a save at the stop
    # can bring state.json back.
    rm -f "$DATA/state.json"
    stop_agent HUP
    expect_eq "SIGHUP: exit status" "$STATUS" 0
    line=$(tail -n 1 "$dir/err")
    if [[ $line =~ ^${LOG_STAMP}\ stopping$ ]]; then
      ok "SIGHUP: the log ends with \"YYYY/MM/DD HH:MM:SS stopping\""
    else
      fail "SIGHUP: the log does not end with a \"stopping\" line: $(printf %q "$(cat "$dir/err")")"
    fi
    expect_compact_state "SIGHUP: saved at the stop" "$DATA/state.json"
    expect_mode "SIGHUP: state.json mode" "$DATA/state.json" 600
  fi

  dir="$WORK/nohup"
  DATA="$dir/data"
  mkdir -p "$dir"
  agent_cmd
  env --ignore-signal=HUP "${CMD[@]}" run >"$dir/out" 2>"$dir/err" &
  AGENT=$!
  PIDS+=("$AGENT")
  if wait_signals_taken "$AGENT"; then
    kill -s HUP "$AGENT"
    sleep 1
    state=$(awk '/^State:/ {print $2}' "/proc/$AGENT/status" 2>/dev/null) || state=""
    if [[ -n $state && $state != Z ]]; then
      ok "SIGHUP ignored at start (nohup): still running 1 s after SIGHUP"
      stop_agent TERM
      expect_eq "SIGHUP ignored at start, then SIGTERM: exit status" "$STATUS" 0
      [[ $(tail -n 1 "$dir/err") =~ ^${LOG_STAMP}\ stopping$ ]] && ok "SIGHUP ignored at start: \"stopping\" at SIGTERM" ||
        fail "SIGHUP ignored at start: the log does not end with \"stopping\": $(printf %q "$(cat "$dir/err")")"
    else
      wait "$AGENT"
      fail "SIGHUP ignored at start (nohup): the agent ended on SIGHUP, status $?: $(printf %q "$(cat "$dir/err")")"
    fi
  fi
}

# Another program holds the API port: the agent says so and does not start.
group_port_taken() {
  local row host port opt text dir
  for row in "0.0.0.0 $PORT plain" "0.0.0.0 $PORT reuse" "127.0.0.1 $PORT plain" "0.0.0.0 7621 plain"; do
    read -r host port opt <<<"$row"
    dir="$WORK/$host-$port-$opt"
    DATA="$dir/data"
    mkdir -p "$DATA"
    [[ $port != 7621 ]] && printf '{"port": %d}' "$port" >"$DATA/config.json"
    start_server hold "$host" "$port" "$opt" || continue
    run_once "$dir" run
    text="Port $port is already used by another program, so the agent can't start."$'\n'"Close that program, or set another port in the agent's config file and restart."$'\n'
    expect_eq "listener on $host:$port ($opt), nothing on $((port + 1)): stdout" "$OUT" "$text"
    expect_eq "listener on $host:$port ($opt): exit status" "$STATUS" 1
    expect_eq "listener on $host:$port ($opt): stderr" "$ERR" ""
    expect_missing "listener on $host:$port ($opt): no state.json" "$DATA/state.json"
    stop_servers
  done
}

# The API server fails at start (a certificate without its key is never
# replaced): the agent logs "server: <error>" and ends with status 1 at once,
# without the stop's "stopping" and last save, and leaves the certificate as
# it was. (Whether state.json exists is not asked: the state-save task saves
# once as it starts, which may come before the server's failure or after.)
group_server_failure() {
  local dir="$WORK/server" crt_before
  DATA="$dir/data"
  mkdir -p "$DATA"
  printf '{"port": %d}' "$PORT" >"$DATA/config.json"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=other" -days 1 \
    -keyout "$dir/other.key" -out "$DATA/agent.crt" 2>/dev/null || { fail "openssl could not make a certificate"; return; }
  crt_before=$(sha256sum <"$DATA/agent.crt")
  run_once "$dir" run
  expect_eq "certificate without key: exit status" "$STATUS" 1
  expect_eq "certificate without key: stdout" "$OUT" ""
  if grep -Eq "^$LOG_STAMP server: .+" <<<"$ERR"; then ok "certificate without key: a \"server: \" line"; else fail "certificate without key: no \"server: \" line in: $ERR"; fi
  if grep -q "listening on" <<<"$ERR"; then fail "certificate without key: it logged that it listens"; else ok "certificate without key: nothing listens"; fi
  expect_eq "certificate without key: agent.crt unchanged" "$(sha256sum <"$DATA/agent.crt")" "$crt_before"
  expect_missing "certificate without key: no agent.key made" "$DATA/agent.key"
  if grep -q "stopping" <<<"$ERR"; then fail "certificate without key: it went through the stop: $ERR"; else ok "certificate without key: no \"stopping\", no last save"; fi
}

# The port is held and something answers HTTP on the next one: an answer below
# 500 to GET /api/hello means another agent; 500 and up, or no answer, does not.
group_already_running() {
  local row code want dir used t0 t1
  used="Port $PORT is already used by another program, so the agent can't start."$'\n'"Close that program, or set another port in the agent's config file and restart."$'\n'
  for row in "404 agent" "200 agent" "499 agent" "500 other" "503 other" "silent other"; do
    read -r code want <<<"$row"
    dir="$WORK/$code"
    DATA="$dir/data"
    mkdir -p "$DATA"
    printf '{"port": %d}' "$PORT" >"$DATA/config.json"
    start_server hold 0.0.0.0 "$PORT" reuse || continue
    if [[ $code == silent ]]; then
      start_server silent $((PORT + 1)) || continue
    else
      start_server hello $((PORT + 1)) "$code" "$dir/requests" || continue
    fi
    t0=$(date +%s.%N)
    run_once "$dir" run
    t1=$(date +%s.%N)
    if [[ $want == agent ]]; then
      expect_eq "hello answers $code: stdout" "$OUT" "$(already_running_text $PORT)"$'\n'
      expect_eq "hello answers $code: exit status" "$STATUS" 0
    else
      expect_eq "hello answers $code: stdout" "$OUT" "$used"
      expect_eq "hello answers $code: exit status" "$STATUS" 1
    fi
    expect_eq "hello answers $code: stderr" "$ERR" ""
    expect_missing "hello answers $code: no state.json" "$DATA/state.json"
    if [[ $code == silent ]]; then
      # The probe gives up after its 2 s bound.
      if "$PY" -c 'import sys; d = float(sys.argv[2]) - float(sys.argv[1]); sys.exit(not 1.5 <= d <= 10)' "$t0" "$t1"; then
        ok "no answer: gave up after about 2 s"
      else
        fail "no answer: took $("$PY" -c 'import sys; print(float(sys.argv[2]) - float(sys.argv[1]))' "$t0" "$t1") s"
      fi
    else
      expect_file_text "hello answers $code: the request it got" "$dir/requests" $'GET /api/hello\n'
    fi
    stop_servers
  done
}

# smtp: refused while an agent answers; otherwise saves the email settings.
group_smtp() {
  local dir before after row port want_smtp
  dir="$WORK/running"
  DATA="$dir/data"
  mkdir -p "$DATA"
  printf '{"port": %d, "smtp": {"host": "old.example.com", "port": 25, "user": "olduser", "pass": "oldpass", "from": "old@example.com"}}' "$PORT" >"$DATA/config.json"
  before='{"host": "old.example.com", "port": 25, "user": "olduser", "pass": "oldpass", "from": "old@example.com"}'
  if start_server hold 0.0.0.0 "$PORT" reuse && start_server hello $((PORT + 1)) 404 "$dir/requests"; then
    run_once "$dir" smtp mail.example.com 587 user pass from@example.com
    expect_eq "agent running: exit status" "$STATUS" 1
    expect_eq "agent running: stderr" "$ERR" \
      $'error: the agent is running on this computer; stop it first, then run smtp again (it would overwrite the new settings)\n'
    [[ $ERR == "error: "* ]] && ok "agent running: stderr begins with \"error: \"" || fail "agent running: stderr does not begin with \"error: \""
    expect_eq "agent running: stdout" "$OUT" ""
    expect_eq "agent running: smtp block unchanged" "$(json_get "$DATA/config.json" 'json.dumps(d["smtp"])')" "$before"
  fi
  stop_servers

  # Nothing on the port. A port that is not a whole number is stored as 0,
  # which the file leaves out.
  for row in "abc -" "587 587" "+587 587" "58x -"; do
    read -r port want_smtp <<<"$row"
    dir="$WORK/saved-$port"
    DATA="$dir/data"
    mkdir -p "$DATA"
    printf '{"port": %d, "name": "den"}' "$PORT" >"$DATA/config.json"
    run_once "$dir" smtp mail.example.com "$port" user pass from@example.com
    expect_eq "port \"$port\": stdout" "$OUT" $'Email settings saved. Restart the agent.\n'
    expect_eq "port \"$port\": exit status" "$STATUS" 0
    expect_eq "port \"$port\": stderr" "$ERR" ""
    if [[ $want_smtp == - ]]; then
      after='{"host": "mail.example.com", "user": "user", "pass": "pass", "from": "from@example.com"}'
    else
      after='{"host": "mail.example.com", "port": '"$want_smtp"', "user": "user", "pass": "pass", "from": "from@example.com"}'
    fi
    expect_eq "port \"$port\": smtp block" "$(json_get "$DATA/config.json" 'json.dumps(d["smtp"])')" "$after"
    expect_eq "port \"$port\": other settings kept" \
      "$(json_get "$DATA/config.json" '(d["port"], d["name"])')" "($PORT, 'den')"
    expect_mode "port \"$port\": config.json mode" "$DATA/config.json" 600
    expect_missing "port \"$port\": no state.json" "$DATA/state.json"
  done
}

# A damaged state.json is set aside as state.json.bad and the agent starts afresh.
group_damaged_state() {
  local row dir damaged why lines
  local -a rows=("{not json" "[1,2]" "" '"text"')
  for damaged in "${rows[@]}"; do
    dir="$WORK/damaged-$RANDOM$RANDOM"
    DATA="$dir/data"
    mkdir -p "$DATA"
    printf %s "$damaged" >"$DATA/state.json"
    local label="state.json $(printf %q "$damaged")"
    start_agent "$dir" run
    wait_signals_taken "$AGENT" || continue
    stop_agent INT
    expect_eq "$label: exit status" "$STATUS" 0
    expect_file_text "$label: state.json.bad holds the damaged text" "$DATA/state.json.bad" "$damaged"
    expect_compact_state "$label: new state.json" "$DATA/state.json"
    expect_eq "$label: new state.json starts afresh" \
      "$(json_get "$DATA/state.json" '[d["devices"], d["events"], d["nextEvent"]]')" "[{}, None, 0]"
    mapfile -t lines <"$dir/err"
    if [[ ${#lines[@]} -lt 2 ]]; then
      fail "$label: want at least 2 log lines, got: $(printf %q "$(cat "$dir/err")")"
      continue
    fi
    if [[ $damaged == "{not json" || -z $damaged ]]; then why='.+'; else why='not a JSON object'; fi
    if [[ ${lines[0]} =~ ^${LOG_STAMP}\ state:\ state\.json\ is\ damaged\ \(${why}\)\;\ kept\ it\ as\ (.*)\ and\ started\ afresh$ &&
      ${BASH_REMATCH[1]} == "$DATA/state.json.bad" ]]; then
      ok "$label: log line \"... state: state.json is damaged (...); kept it as .../state.json.bad ...\""
    else
      fail "$label: unexpected first log line: $(printf %q "${lines[0]}")"
    fi
    [[ ${lines[-1]} =~ ^${LOG_STAMP}\ stopping$ ]] && ok "$label: last \"stopping\"" ||
      fail "$label: unexpected last log line: $(printf %q "${lines[-1]}")"
  done
}

# version, unknown commands and smtp with too few arguments; none of them
# touches the data directory.
group_command_line() {
  local arch row args want code
  case $(uname -m) in
    x86_64) arch=amd64 ;;
    aarch64 | arm64) arch=arm64 ;;
    i?86) arch=386 ;;
    arm*) arch=arm ;;
    *) arch=unknown ;;
  esac
  DATA="$WORK/never-made"
  local -a rows=(
    "0|Brimol Agent 1.0.0 linux/$arch|version"
    "0|Brimol Agent 1.0.0 linux/$arch|--version"
    "0|Brimol Agent 1.0.0 linux/$arch|-v"
    "2|$USAGE|Run"
    "2|$USAGE|RUN"
    "2|$USAGE|--help"
    "0|Brimol Agent 1.0.0 linux/$arch|version extra"
    "2|$SMTP_USAGE|smtp a b c d"
    "2|$SMTP_USAGE|smtp"
  )
  for row in "${rows[@]}"; do
    IFS='|' read -r code want args <<<"$row"
    # shellcheck disable=SC2086
    run_once "$WORK/cmd" $args
    expect_eq "\"$args\": stdout" "$OUT" "$want"$'\n'
    expect_eq "\"$args\": exit status" "$STATUS" "$code"
    expect_eq "\"$args\": stderr" "$ERR" ""
    expect_missing "\"$args\": no data directory made" "$DATA"
  done
}

# allow and install through the real binary, with the ufw stand-in: nothing
# here may change the machine, so install runs only where it must refuse.
group_firewall() {
  DATA="$WORK/data"
  run_once "$WORK/allow" allow
  expect_eq "allow with no active firewall: stdout" "$OUT" \
    "✓ The firewall already lets the phone reach the agent (or no firewall is active)."$'\n'
  expect_eq "allow: exit status" "$STATUS" 0
  expect_eq "allow: stderr" "$ERR" ""

  # Dropping to another user needs the real root, and that user must be able
  # to run the binary where it was built.
  local -a as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  local inside outside count
  read -r inside outside count </proc/self/uid_map
  if [[ $inside != 0 || $outside != 0 || $count != 4294967295 ]] || ! command -v setpriv >/dev/null ||
    ! "${as_nobody[@]}" "$BIN" version >/dev/null 2>&1; then
    ok "install without root: skipped (cannot run the binary as another user here)"
    return
  fi
  agent_cmd
  timeout -k 2 20 "${as_nobody[@]}" "${CMD[@]}" install \
    >"$WORK/install.out" 2>"$WORK/install.err"
  STATUS=$?
  expect_eq "install without root: stderr" "$(cat "$WORK/install.err")" \
    "error: run this as root (sudo brimol-agent install)"
  expect_eq "install without root: exit status" "$STATUS" 1
  expect_eq "install without root: stdout" "$(cat "$WORK/install.out")" ""
}

# The pairing banner at start, and the pair and status commands against the
# running agent, after it stopped, and against a port that answers but is
# no agent.
group_console() {
  DATA="$WORK/data"
  mkdir -m 700 -p "$DATA"
  echo "{\"name\": \"Console Test\", \"port\": $PORT}" >"$DATA/config.json"
  local os banner want i
  os=$(platform_text)

  start_agent "$WORK/agent"
  for ((i = 0; i < 200; i++)); do
    grep -q '^  Dashboard:' "$WORK/agent/out" && break
    sleep 0.05
  done
  banner=$(cat "$WORK/agent/out")
  curl -sk --noproxy '*' -m 5 -o "$WORK/local-pair.json" "https://127.0.0.1:$PORT/local/pair" ||
    fail "/local/pair did not answer"
  local code fingerprint
  code=$(json_get "$WORK/local-pair.json" 'd["code"]')
  fingerprint=$(json_get "$WORK/local-pair.json" 'd["fingerprint"]')
  [[ $code =~ ^[A-Z2-9]{3}-[A-Z2-9]{3}$ ]] || fail "/local/pair's code: $code"
  [[ $fingerprint =~ ^[0-9A-F]{16}$ ]] || fail "/local/pair's fingerprint: $fingerprint"
  expect_eq "banner: the first lines" "$(sed -n 1,3p <<<"$banner")" \
    $'\n'"  Brimol Agent 1.0.0 · Console Test · $os"$'\n'"  Open Brimol on your phone → Agents → Add → Scan QR"
  expect_eq "banner: the lines after the QR code" "$(grep -A 4 '^  Pairing code:' <<<"$banner")" \
    "  Pairing code:  $code"$'\n'"  Security code: $fingerprint"$'\n'"  Address:        (port $PORT)"$'\n'"  Dashboard:     http://localhost:$((PORT + 1)) (on this computer)"
  # A blank line, a QR code of block characters and a blank line in between.
  [[ $(sed -n '4p' <<<"$banner") == *█* && -z $(grep -B 1 '^  Pairing code:' <<<"$banner" | head -n 1) ]] ||
    fail "banner: no QR code before the codes: $banner"

  # pair: the same banner from the endpoint, without the platform and the
  # dashboard line.
  run_once "$WORK/pair" pair
  want=$(sed -e "2s/ · $os\$//" -e '/^  Dashboard:/d' <<<"$banner"; printf x)
  expect_eq "pair: stdout" "$OUT" "${want%x}"$'\n'
  expect_eq "pair: exit status" "$STATUS" 0
  expect_eq "pair: stderr" "$ERR" ""

  TZ=UTC run_once "$WORK/status" status
  expect_eq "status: stdout" "$OUT" \
    "Brimol Agent 1.0.0 · Console Test · data in $DATA
Paired phones: 0 · watched hosts: 0 · devices known: 0 · last scan: 01 Jan 00:00
Service: running
Firewall: phones on the local network can connect
"
  expect_eq "status: exit status" "$STATUS" 0

  stop_agent TERM
  local not_running="The agent is not running. Start it first: brimol-agent run   (or install it as a service)"
  run_once "$WORK/pair-stopped" pair
  expect_eq "pair without an agent: stdout" "$OUT" "$not_running"$'\n'
  expect_eq "pair without an agent: exit status" "$STATUS" 1
  run_once "$WORK/status-stopped" status
  expect_eq "status without an agent" "$(sed -n 3p <<<"$OUT")" "Service: not running"
  expect_eq "status without an agent: exit status" "$STATUS" 0

  # Something else on the port, answering plain HTTP: no agent either.
  start_server hello "$PORT" 200 "$WORK/hello.log" || return
  run_once "$WORK/pair-other" pair
  expect_eq "pair against another program: stdout" "$OUT" "$not_running"$'\n'
  expect_eq "pair against another program: exit status" "$STATUS" 1
  run_once "$WORK/status-other" status
  expect_eq "status against another program" "$(sed -n 3p <<<"$OUT")" "Service: not running"
}

if [[ ${1:-} == --in-netns ]]; then
  shift
  inner_main "$@"
fi

# ---------------------------------------------------------------------------
# Outside: set up, run each group in a namespace of its own, clean up
# ---------------------------------------------------------------------------

need_agent_binary "${1:-}"
scratch_dir brimol-lifecycle

SERVERS="$TOP/servers.py"
cat >"$SERVERS" <<'PY'
import http.server, os, socket, sys, threading

ready, mode, args = sys.argv[1], sys.argv[2], sys.argv[3:]
# Every helper ends by itself.
threading.Timer(60, lambda: os._exit(0)).start()

def say_ready():
    with open(ready + ".tmp", "w"):
        pass
    os.rename(ready + ".tmp", ready)

if mode == "hold":
    host, port, reuse = args[0], int(args[1]), args[2] == "reuse"
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if reuse:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((host, port))
    s.listen(8)
    say_ready()
    threading.Event().wait()
elif mode == "silent":
    port = int(args[0])
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", port))
    s.listen(8)
    say_ready()
    held = []
    while True:
        conn, _ = s.accept()
        held.append(conn)
elif mode == "hello":
    port, code, log = int(args[0]), int(args[1]), args[2]

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            with open(log, "a") as f:
                f.write(f"{self.command} {self.path}\n")
            body = b"not the agent\n"
            self.send_response(code)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *a):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    say_ready()
    server.serve_forever()
else:
    sys.exit("unknown mode " + mode)
PY

GROUPS_RUN=(stop startup_order hangup port_taken already_running server_failure smtp damaged_state command_line firewall console)
FAILED=()
for group in "${GROUPS_RUN[@]}"; do
  echo "== $group"
  own_namespace_run "blc$$-$group" 50 bash "$SELF" --in-netns "$BIN" "$TOP/$group" "$group" "$SERVERS"
  status=$?
  if ((status != 0)); then
    ((status == 124)) && echo "FAIL [$group] did not finish within 50 s"
    FAILED+=("$group")
  fi
done

if ((${#FAILED[@]})); then
  echo "$NAME: FAILED groups: ${FAILED[*]} (passed: $((${#GROUPS_RUN[@]} - ${#FAILED[@]})) of ${#GROUPS_RUN[@]})"
  exit 1
fi
echo "$NAME: all ${#GROUPS_RUN[@]} groups passed (${GROUPS_RUN[*]})"
