# shellcheck shell=bash
# What the system tests of the phone API share: bounded waits, requests
# with curl from a namespace of the test LAN (or, where a test defines
# lan_exec so, from its own), and reading JSON replies and files. Sourced
# after prelude.sh and lan_namespaces.sh, before make_scratch names the
# reply files; AGENT (the agent's pid, once it runs) is watched by
# wait_until.

AGENT=""

now_ns() { date +%s%N; }

# wait_until SECONDS WHAT CMD...: polls CMD every 0.1 s; false on time-out,
# or at once when the agent has ended.
wait_until() {
  local limit=$1 what=$2 deadline
  shift 2
  deadline=$(($(now_ns) + limit * 1000000000))
  while (($(now_ns) < deadline)); do
    "$@" && return 0
    if [[ -n $AGENT ]] && ! kill -0 "$AGENT" 2>/dev/null; then
      # Asked once more: the agent may have ended between the two checks,
      # and its end may be what is awaited.
      "$@" && return 0
      echo "       (the agent is no longer running)"
      return 1
    fi
    sleep 0.1
  done
  echo "       (no $what within $limit s)"
  return 1
}

# sleep_until_ns T: waits until the wall clock reaches T (nanoseconds since
# the epoch); for checks about a time window, whose end is the condition.
sleep_until_ns() {
  local left
  while left=$(($1 - $(now_ns))) && ((left > 0)); do
    sleep "$(awk -v l="$left" 'BEGIN { s = l / 1e9; printf "%.3f", (s > 1 ? 1 : s) }')"
  done
}

# json_get FILE PYTHON-EXPR-ON-d [ARG...]: prints the expression (the ARGs
# are sys.argv[3:]), or "invalid: ...".
json_get() {
  "$PY" -c '
import json, sys
try:
    with open(sys.argv[1], encoding="utf-8") as f:
        d = json.load(f)
    print(eval(sys.argv[2]))
except Exception as e:
    print("invalid:", repr(e))' "$@"
}

# log_has EXTENDED-REGEX: a line of the agent's log, after its time stamp,
# matches entirely.
log_has() { grep -qE "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} $1\$" "$AGENT_ERR"; }
log_count() { grep -cE "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} $1\$" "$AGENT_ERR"; }
# The text as a literal extended regular expression.
literal() { printf '%s' "$1" | sed 's/[][\.*^$+?(){}|/]/\\&/g'; }

# --- requests ------------------------------------------------------------------

# The callers define where a request can come from: WHERE_NS[where] is the
# namespace, WHERE_BASE[where] the URL up to the path.
declare -A WHERE_NS=()
declare -A WHERE_BASE=()
REPLY_BODY=""
REPLY_HDRS=""

# requests_from_here PORT: for a test that runs the agent in its own
# namespace rather than on the LAN: `call` and `batch` then send from this
# process itself, from "here" to https://127.0.0.1:PORT and from "phone" to
# https://192.0.2.50:PORT, an address of TEST-NET-1 added to lo here, which
# is not loopback, so that the agent asks the phone for its token. PHONE_IP
# is that address. Fails when it cannot be added.
requests_from_here() {
  PHONE_IP=192.0.2.50
  ip addr add "$PHONE_IP/32" dev lo || return 1
  # shellcheck disable=SC2317  # called by call and batch
  lan_exec() {
    shift
    "$@"
  }
  WHERE_NS=([here]=here [phone]=phone)
  WHERE_BASE=([here]="https://127.0.0.1:$1" [phone]="https://$PHONE_IP:$1")
}

# call WHERE METHOD PATH [BODY|-] [TOKEN]: one request with curl; a BODY
# (also an empty one) goes as application/json, "-" sends none. Sets CODE
# (000 when curl failed) and the files REPLY_BODY and REPLY_HDRS.
call() {
  local where=$1 method=$2 path=$3 body=${4--} token=${5:-}
  local ns=${WHERE_NS[$where]:?unknown origin $where}
  local args=(-sk -g --max-time 20 -D "$REPLY_HDRS" -o "$REPLY_BODY" -w '%{http_code}' -X "$method")
  [[ -n $token ]] && args+=(-H "Authorization: Bearer $token")
  [[ $body != - ]] && args+=(-H 'Content-Type: application/json' --data-binary "$body")
  : >"$REPLY_HDRS"
  : >"$REPLY_BODY"
  CODE=$(lan_exec "$ns" curl "${args[@]}" "${WHERE_BASE[$where]}$path" 2>/dev/null)
  [[ -n $CODE ]] || CODE=000
}

# header NAME: its value in the last reply, or "(none)".
header() {
  awk -v want="$1" '
    BEGIN { want = tolower(want) }
    /^HTTP\// { have = 0; next }
    { sub(/\r$/, ""); i = index($0, ":")
      if (i && tolower(substr($0, 1, i - 1)) == want) { v = substr($0, i + 1); sub(/^[ \t]+/, "", v); have = 1 } }
    END { if (have) print v; else print "(none)" }' "$REPLY_HDRS"
}

# The last reply in one line: "status content-type | body", the body's
# newlines and backslashes escaped (so a JSON reply shows its one final
# newline as \n).
reply_line() { printf '%s %s | %s' "$CODE" "$(header Content-Type)" "$(body_text "$REPLY_BODY")"; }
body_text() {
  "$PY" -c 'import sys; sys.stdout.write(open(sys.argv[1], "rb").read().decode(errors="replace").replace("\\", "\\\\").replace("\n", "\\n"))' "$1"
}

# batch WHERE TOKEN PATH...: GET requests sent one after the other on one
# connection by one curl, for replies that must be read within a short
# time. BATCH_LINES[i] is the i-th reply's line (as reply_line gives it),
# BATCH_FILES[i] its body.
batch() {
  local where=$1
  batch_prepare "$@"
  lan_exec "${WHERE_NS[$where]}" curl "${BATCH_ARGS[@]}" >"$REPLY_BODY.heads" 2>/dev/null
  batch_collect
}

# batch_when_up WHERE TOKEN PATH...: the same batch, started in the
# background before the agent: it sends its requests as soon as the API
# answers, whatever the load on this machine, so its replies show the
# agent as it starts. The process id is BATCH_PID; batch_collect reads the
# replies once it has ended.
batch_when_up() {
  local where=$1
  batch_prepare "$@"
  lan_start "${WHERE_NS[$where]}" "$REPLY_BODY.heads" /dev/null timeout 60 bash -c '
    until curl -sk --max-time 1 -o /dev/null "$0/api/hello"; do sleep 0.02; done
    exec curl "$@"' "${WHERE_BASE[$where]}" "${BATCH_ARGS[@]}"
  BATCH_PID=$LAN_LAST_PID
}

batch_prepare() {
  local where=$1 token=$2 path i=0
  shift 2
  : "${WHERE_NS[$where]:?unknown origin $where}"
  BATCH_ARGS=(-sk -g --max-time 20 -w '%{http_code} %{content_type}\n')
  [[ -n $token ]] && BATCH_ARGS+=(-H "Authorization: Bearer $token")
  BATCH_FILES=()
  for path in "$@"; do
    BATCH_FILES+=("$REPLY_BODY.$i")
    : >"$REPLY_BODY.$i"
    BATCH_ARGS+=("${WHERE_BASE[$where]}$path" -o "$REPLY_BODY.$i")
    i=$((i + 1))
  done
  : >"$REPLY_BODY.heads"
}

batch_collect() {
  local i heads
  mapfile -t heads <"$REPLY_BODY.heads"
  BATCH_LINES=()
  for ((i = 0; i < ${#BATCH_FILES[@]}; i++)); do
    BATCH_LINES+=("${heads[i]:-000 (no reply)} | $(body_text "${BATCH_FILES[i]}")")
  done
}

# The reply lines a JSON reply and an error reply are expected to give.
readonly JSON_CT=application/json
readonly TEXT_CT="text/plain; charset=utf-8"
json_line() { printf '200 %s | %s\\n' "$JSON_CT" "${1//\\/\\\\}"; }
error_line() { printf '%s %s | %s\\n' "$1" "$TEXT_CT" "$2"; }

# pyx SCRIPT [ARG...]: runs the Python SCRIPT (its ARGs in `args`) with these
# helpers at hand, and prints what it prints:
#   load(path)  the JSON value of a file
#   raw(path)   a file's text
#   enc(value)  compact JSON as the agent writes it: keys in the order of
#               the dict, a real that is whole without a fraction (100, not
#               100.0), others in their shortest form, <, > and & escaped
#   when(text)  an RFC 3339 time (up to nine fractional digits) in seconds
#               since the epoch
#   rfc(secs)   seconds since the epoch as RFC 3339 UTC text, fraction
#               without trailing zeros, as the agent writes its times
pyx() {
  "$PY" - "$@" <<'PY'
import datetime, json, math, re, sys

script, args = sys.argv[1], sys.argv[2:]

def load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)

def raw(path):
    with open(path, encoding="utf-8") as f:
        return f.read()

def enc(v):
    if v is None:
        return "null"
    if v is True:
        return "true"
    if v is False:
        return "false"
    if isinstance(v, int):
        return str(v)
    if isinstance(v, float):
        return str(int(v)) if v.is_integer() and abs(v) < 1e21 else repr(v)
    if isinstance(v, str):
        s = json.dumps(v, ensure_ascii=False)
        return s.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")
    if isinstance(v, dict):
        return "{" + ",".join(enc(k) + ":" + enc(x) for k, x in v.items()) + "}"
    return "[" + ",".join(enc(x) for x in v) + "]"

def when(text):
    m = re.fullmatch(r"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)(?:\.(\d{1,9}))?(Z|[+-]\d\d:\d\d)", text)
    if not m:
        raise ValueError("not an RFC 3339 time: %r" % text)
    base = datetime.datetime.fromisoformat(m.group(1) + ("+00:00" if m.group(3) == "Z" else m.group(3)))
    return base.timestamp() + (float("0." + m.group(2)) if m.group(2) else 0)

def rfc(secs):
    whole = math.floor(secs)
    text = datetime.datetime.fromtimestamp(whole, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S")
    frac = ("%.9f" % (secs - whole))[2:].rstrip("0")
    return text + ("." + frac if frac else "") + "Z"

exec(script)
PY
}
