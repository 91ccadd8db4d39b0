# shellcheck shell=bash
# The check lines a system test prints: "ok   WHAT" and "FAIL WHAT", counted
# in CHECKS and FAILS. Sourced by prelude.sh; NAME is the test's, and abort
# shows the end of AGENT_ERR, the agent's log, when the test has one.

FAILS=0
CHECKS=0
ok() {
  echo "ok   $*"
  CHECKS=$((CHECKS + 1))
}
fail() {
  echo "FAIL $*"
  CHECKS=$((CHECKS + 1))
  FAILS=$((FAILS + 1))
}
# A step the rest depends on failed: stop here (at_exit.sh cleans up).
abort() {
  echo "FAIL $*"
  echo "$NAME: stopped early; agent log:"
  sed 's/^/    /' "${AGENT_ERR:-/dev/null}" 2>/dev/null | tail -n 40
  exit 1
}

# expect_eq WHAT GOT WANT: ok when GOT is WANT, else FAIL with both; quoted
# as well when they differ only in white space or hold characters that do
# not print, which the plain lines would hide.
expect_eq() {
  if [[ $2 == "$3" ]]; then
    ok "$1"
    return
  fi
  fail "$1"
  printf '       want: %s\n       got:  %s\n' "${3//$'\n'/$'\n'             }" "${2//$'\n'/$'\n'             }"
  if [[ ${2//[[:space:]]/} == "${3//[[:space:]]/}" || $2$3 == *[![:print:][:space:]]* ]]; then
    printf '       want: %q\n       got:  %q\n' "$3" "$2"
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
