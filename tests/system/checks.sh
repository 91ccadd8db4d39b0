# shellcheck shell=bash
# The check lines a system test prints: "ok   WHAT" and "FAIL WHAT", counted
# in CHECKS and FAILS. Sourced by a test that has set NAME; abort shows the
# end of AGENT_ERR, the agent's log.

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
# A step the rest depends on failed: stop here (the caller's trap cleans up).
abort() {
  echo "FAIL $*"
  echo "$NAME: stopped early; agent log:"
  sed 's/^/    /' "$AGENT_ERR" 2>/dev/null | tail -n 40
  exit 1
}

# expect_eq WHAT GOT WANT: ok when GOT is WANT, else FAIL with both.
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
