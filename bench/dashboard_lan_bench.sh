#!/usr/bin/env bash
# The dashboard from a LAN browser, what it costs: the sign-in page's
# weight in bytes; the time from a code's submission to the filled
# overview (median of ROUNDS sign-ins, each in a fresh context of headless
# Chromium in the phone's namespace); and the agent's CPU time
# (utime + stime from /proc) over HOLD seconds with one signed-in dashboard
# open over HTTPS from the phone, beside HOLD seconds with one local
# dashboard (http://localhost:<port+1> in the agent's own namespace) open,
# the reference. See README.md beside this file.
#
#   bash bench/dashboard_lan_bench.sh [path to brimol-agent]   (default: build/brimol-agent)
#   ROUNDS=20 HOLD=300 bash bench/dashboard_lan_bench.sh
#   QUICK=1 bash bench/dashboard_lan_bench.sh                  (3 sign-ins, 10 s holds: for trying)
#
# The LAN is the one of tests/system/dashboard_lan_test.sh (its set-up in
# tests/system/dashboard_lan.sh): the agent's host .10 and the phone .50,
# namespaces made here and checked before the first packet; the agent's
# outside addresses point at a closed loopback port. Sign-ins are paced
# by the agent's attempt limit (ten a minute from one address): the LAN
# dashboard's hold, which signs in once, comes first. Needs root, node,
# /usr/bin/chromium, curl, openssl and tests/browser/node_modules. Exit
# status 0 when it printed its figures, 1 when a measurement failed, 2 when
# something is missing, 3 when it refused.
readonly NAME=dashboard_lan_bench
# shellcheck source=common.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/common.sh"
bench_settings ROUNDS=10/3 HOLD=120/10
((ROUNDS <= 10)) || refuse "ROUNDS is at most 10, the sign-ins one address may make in a minute"
readonly PORT=17681 # and the dashboard listener on 17682
HERE="$ROOT/tests/system" # the stand-in tools of agent_env
# shellcheck source=../tests/system/api_checks.sh
source "$HERE/api_checks.sh"
# shellcheck source=../tests/system/agent_on_lan.sh
source "$HERE/agent_on_lan.sh"
# shellcheck source=../tests/system/dashboard_lan.sh
source "$HERE/dashboard_lan.sh"
abort() { die "$*"; }

agent_binary "${1:-}"
need_tools node curl openssl ip /usr/bin/chromium
[[ -d $ROOT/tests/browser/node_modules/playwright-core ]] ||
  { echo "$NAME: playwright-core is missing in tests/browser (scripts/setup installs it)" >&2; exit 2; }

scratch_dir brimol-dlan-bench
AGENT_ERR="$TOP/agent.err"
dlan_make "bdlb$$" || die "cannot set up the test LAN"
lan_check_all || refuse "the namespaces are not what this script made"

DATA="$TOP/data"
new_data_dir "$DATA" <<JSON
{"name": "bench", "port": $PORT, "scanEveryMinutes": 60}
JSON
lan_run_agent "$DATA" "$TOP/agent.out"
await_api
dlan_cert_facts "$DATA" || die "cannot read the agent's certificate"
wait_until 60 "first scan" log_has "scan: [0-9]+ devices online on 192\.168\.77\.0/24" || die "the first scan did not end"

RESULT=""
# shellcheck disable=SC2317  # called by dlan_browser
take_result() {
  case $1 in
    "result: "*) RESULT=${1#result: } ;;
    *) echo "  browser: $1" >&2 ;;
  esac
}
# browse NS URL MODE COUNT: the browser script in NS; RESULT is its JSON.
browse() {
  RESULT=""
  mkdir -p "$TOP/work"
  local spki=()
  [[ $2 == https:* ]] && spki=(SPKI="$SPKI_SHA256")
  dlan_browser "$1" $((HOLD + 30 * ROUNDS + 60)) take_result HOME="$TOP/work" WORK="$TOP/work" \
    URL="$2" AGENT_PID="$AGENT" HZ="$HZ" "${spki[@]}" -- "$ROOT/bench/dashboard_lan_bench.mjs" "$3" "$4"
  [[ -n $RESULT ]] || die "the browser's $3 run gave no result"
}

LAN_URL="https://$DLAN_AGENT_IP:$PORT/"
weight=$(lan_exec "$PHONE_NS" curl -sk --max-time 10 -o /dev/null -w '%{size_download}' "$LAN_URL") ||
  die "cannot fetch the sign-in page"
echo "$NAME: the agent's CPU with a LAN dashboard and with a local one open, ${HOLD} s each; then $ROUNDS sign-ins" >&2
browse "$PHONE_NS" "$LAN_URL" hold "$HOLD"
lan_hold=$RESULT
browse "$AGENT_NS" "http://localhost:$((PORT + 1))/" hold "$HOLD"
local_hold=$RESULT
browse "$PHONE_NS" "$LAN_URL" signins "$ROUNDS"
signins=$RESULT
kill -0 "$AGENT" 2>/dev/null || die "the agent ended during the run: $(tail -n 5 "$AGENT_ERR")"

"$PY" - "$weight" "$lan_hold" "$local_hold" "$signins" <<'PY'
import json, statistics, sys
weight = int(sys.argv[1])
lan, local, signins = (json.loads(a) for a in sys.argv[2:5])
ms = signins["ms"]
print("Sign-in page: %d bytes" % weight)
print("Code sent to filled overview, %d sign-ins in fresh contexts: median %.1f ms (min %.1f, max %.1f)" %
      (len(ms), statistics.median(ms), min(ms), max(ms)))
print()
print("The agent's CPU (utime + stime), %.0f s each:" % lan["wallSeconds"])
print("  %-44s %8s %9s %9s" % ("", "CPU", "share", "requests"))
for label, h in (("signed-in dashboard from the LAN (HTTPS)", lan),
                 ("reference: local dashboard (plain, loopback)", local)):
    print("  %-44s %6.2f s %7.3f %% %9d" % (label, h["cpuSeconds"], 100 * h["cpuSeconds"] / h["wallSeconds"], h["requests"]))
ratio = lan["cpuSeconds"] / local["cpuSeconds"] if local["cpuSeconds"] > 0 else float("nan")
print("  LAN / local: %.2f" % ratio)

def figure(*fields):
    print("\t".join(("figure",) + fields))
figure("sign-in page weight", "%d bytes" % weight, "-", "-", "-", "-")
figure("code sent to filled overview", "%.1f ms" % statistics.median(ms), "-", "-", "-", "-")
figure("agent CPU, LAN dashboard open", "%.2f s" % lan["cpuSeconds"], "local dashboard open",
       "%.2f s" % local["cpuSeconds"], "%.2f" % ratio, "-")
PY
