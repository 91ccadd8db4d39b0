# shellcheck shell=bash
# What the system tests of the phone API share: the check counters, bounded
# waits, requests with curl from a namespace of the test LAN, and reading
# JSON replies and files. Sourced after lan_namespaces.sh by a test that has
# set NAME, PY, TOP and AGENT_ERR; AGENT (the agent's pid, once it runs) is
# watched by wait_until.

FAILS=0
CHECKS=0
AGENT=""
ok() {
  echo "ok   $*"
  CHECKS=$((CHECKS + 1))
}
fail() {
  echo "FAIL $*"
  CHECKS=$((CHECKS + 1))
  FAILS=$((FAILS + 1))
}
# A step the rest depends on failed: stop here (the caller's trap cleans up).
abort() {
  echo "FAIL $*"
  echo "$NAME: stopped early; agent log:"
  sed 's/^/    /' "$AGENT_ERR" 2>/dev/null | tail -n 40
  exit 1
}

expect_eq() {
  if [[ $2 == "$3" ]]; then
    ok "$1"
  else
    fail "$1"
    printf '       want: %s\n       got:  %s\n' "${3//$'\n'/$'\n'             }" "${2//$'\n'/$'\n'             }"
  fi
}

# The summary line every test ends with; its status is the test's.
finish() {
  if ((FAILS)); then
    echo "$NAME: $FAILS of $CHECKS checks failed"
    exit 1
  fi
  echo "$NAME: all $CHECKS checks passed"
  exit 0
}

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
reply_line() {
  printf '%s %s | %s' "$CODE" "$(header Content-Type)" \
    "$("$PY" -c 'import sys; sys.stdout.write(open(sys.argv[1], "rb").read().decode(errors="replace").replace("\\", "\\\\").replace("\n", "\\n"))' "$REPLY_BODY")"
}

# The reply lines a JSON reply and an error reply are expected to give.
readonly JSON_CT=application/json
readonly TEXT_CT="text/plain; charset=utf-8"
json_line() { printf '200 %s | %s\\n' "$JSON_CT" "${1//\\/\\\\}"; }
error_line() { printf '%s %s | %s\\n' "$1" "$TEXT_CT" "$2"; }
