#!/usr/bin/env bash
# The dashboard page in a real browser against the real agent: headless
# Chromium (Debian's, driven by playwright-core from tests/browser) runs in
# the agent's own namespace on the test LAN and opens the page from the
# dashboard listener, http://localhost:<port+1>, and over HTTPS on the API
# port. tests/browser/dashboard_check.mjs holds the checks in the page.
#
# - With stored devices, events, latency samples and a speed result, and
#   the network found: the page is served byte for byte, with one <style>
#   and one <script> block and no style or handler attributes, and links
#   the manifest and icon, which are served; the overview (name,
#   "Monitoring 192.168.77.0/24" in the good colour, four cards, footer)
#   matches /api/status; a refresh asks status, events, devices, latency
#   and pairing, each after the last has answered; the chart (a 30 ms
#   sample at y = 65.6, negative samples out of the line, loss bars, the
#   "50 ms" label, drawn at scale 1, also when drawn while hidden and then
#   shown, and redrawn at a new window width); the event tables (newest
#   first, the last 8, times in the locale, a title holding <b>bold</b>
#   shown as those characters); the device table ("Unknown", "—");
#   navigation; the pairing section against /api/pairing, its QR code read
#   back by zbarimg from a screenshot; a phone that pairs is listed and its
#   "Remove" unpairs it; a signed-in browser (a stand-in /api/pairing
#   reply) sees "(this browser)" and "Sign out" over HTTPS only, which
#   posts to /signout and loads "/"; a 401 reloads the page; "Save" with a
#   blank name sends nothing, with a name renames the agent through
#   /api/name from either origin; colours and sizes; no
#   Content-Security-Policy violation; at 1280×800 and 390×844 nothing
#   overflows and no text is cut (screenshots of every section at both
#   sizes and of the sign-in page go to dashboard-screenshots/ beside the
#   binary); the browser at the agent's LAN address: the sign-in page (the
#   agent's name and security code, no message), a wrong code (403, the
#   message in the bad colour), the right one (303, the dashboard, a
#   secure HTTP-only cookie, "(this browser)" and "Sign out"), a rename,
#   and "Sign out" (the sign-in page, the pairing gone); with the agent
#   stopped the tag turns to "Agent not answering" in the bad colour at the
#   next refresh, the cards kept.
# - A fresh agent that finds no network: the placeholders before the first
#   replies, "No network" in the bad colour, "No events yet", no speed
#   result, a chart of loss only and an empty one, refreshes that stop at a
#   bad reply (pairing included), and bad pairing replies that leave the
#   pairing section as it was.
#
#   bash tests/system/dashboard_test.sh <path to brimol-agent>
#
# The LAN (lan_namespaces.sh) holds the agent's host alone (.10). The
# internet targets, the speed-test service and the Telegram API point at a
# closed loopback port. Needs root, node, /usr/bin/chromium, zbarimg and
# tests/browser/node_modules (scripts/setup installs them). About a minute.
readonly NAME="dashboard_test"
# shellcheck source=prelude.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/prelude.sh"
readonly BROWSER_DIR="$HERE/../browser"
readonly PORT=17651
readonly DPORT=$((PORT + 1))
readonly AGENT_IP=192.168.77.10
readonly SUBNET=192.168.77.0/24
readonly AGENT_NAME="dash-test"
readonly NODE_LIMIT=240 # seconds for one browser run

# shellcheck source=lan_namespaces.sh
source "$HERE/lan_namespaces.sh"
# shellcheck source=api_checks.sh
source "$HERE/api_checks.sh"
# shellcheck source=agent_on_lan.sh
source "$HERE/agent_on_lan.sh"

need_agent_binary "${1:-}"
SHOTS="$(dirname "$BIN")/dashboard-screenshots"
need_tools node curl zbarimg /usr/bin/chromium
[[ -d $BROWSER_DIR/node_modules/playwright-core ]] ||
  { echo "$NAME: playwright-core is missing in tests/browser (scripts/setup installs it)" >&2; exit 2; }

make_scratch brimol-dash

# --- the LAN -------------------------------------------------------------------

lan_init "bdash$$" "$TOP" || abort "cannot set up the test LAN"
lan_make_bridge || abort "cannot make the bridge namespace"
lan_add_host agent 10 00:1B:21:00:00:10 || abort "cannot add the agent's host"
AGENT_NS=$(lan_host_ns agent)

check_lan_or_abort

OS=$(platform_text)

# --- the agent and the browser --------------------------------------------------------

# start_agent DATA: "brimol-agent run" in the agent's namespace; returns
# once the API answers. Sets AGENT.
start_agent() {
  : >"$AGENT_ERR"
  lan_run_agent "$1" "$TOP/agent.out"
  await_api
}

# agent_ended: the agent has exited (it stays a zombie until waited for).
agent_ended() {
  local stat
  stat=$(cat "/proc/$AGENT/stat" 2>/dev/null) || return 0
  stat=${stat##*) }
  [[ ${stat%% *} == Z ]]
}

# end_agent WHAT [stop]: waits up to 10 s for the agent's exit (the lan run
# stops it itself), with "stop" after SIGTERM; then SIGTERM and 10 s more,
# then KILL. Its status must be 0.
end_agent() {
  local i status
  [[ ${2:-} == stop ]] && kill -TERM "$AGENT" 2>/dev/null
  for ((i = 0; i < 200; i++)); do
    agent_ended && break
    ((i == 100)) && kill -TERM "$AGENT" 2>/dev/null
    sleep 0.1
  done
  kill -KILL "$AGENT" 2>/dev/null
  wait "$AGENT"
  status=$?
  AGENT=""
  expect_eq "$1: the agent ends with status 0" "$status" 0
}

# browser MODE DATA: the checks of dashboard_check.mjs in the agent's
# namespace; its lines are passed on and counted here.
browser() {
  local mode=$1 data=$2 line
  mkdir -p "$TOP/work-$mode"
  while IFS= read -r line; do
    echo "$line"
    case $line in
      "ok   "*) CHECKS=$((CHECKS + 1)) ;;
      "FAIL "*) CHECKS=$((CHECKS + 1)) FAILS=$((FAILS + 1)) ;;
    esac
  done < <(lan_exec "$AGENT_NS" env -u http_proxy -u https_proxy -u HTTP_PROXY -u HTTPS_PROXY -u ALL_PROXY -u no_proxy \
    PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 HOME="$TOP/work-$mode" \
    DASH_PORT="$DPORT" API_PORT="$PORT" CONFIG="$data/config.json" AGENT_PID="$AGENT" \
    PAGE_FILE="$HERE/../../src/web/dashboard.html" EXPECT_OS="$OS" EXPECT_SUBNET="$SUBNET" \
    EXPECT_HOSTS="$AGENT_IP" EXPECT_SPEED_DOWN=96 EXPECT_SPEED_UP=20 SHOTS="$SHOTS" QR_PNG="$TOP/qr.png" PAIR_JSON="$TOP/pair.json" \
    WORK="$TOP/work-$mode" \
    timeout "$NODE_LIMIT" node "$BROWSER_DIR/dashboard_check.mjs" "$mode" 2>&1)
}

# --- with stored state on the LAN ------------------------------------------------------

echo "-- the agent on the LAN, with stored devices, events, latency and a speed result"
DATA="$TOP/data"
new_data_dir "$DATA" <<JSON
{"name": "$AGENT_NAME", "port": $PORT, "scanEveryMinutes": 60}
JSON
NOW=$(date +%s)
# Latency samples: ages in seconds, ms, loss. The 30 ms one is the highest;
# the one 30 hours old is outside the chart's day.
SAMPLES=()
for row in "108000 40 0" "21600 5 0" "14400 -1 1" "7200 30 0" "3600 12.25 0.5" "1800 8 0"; do
  read -r age ms loss <<<"$row"
  SAMPLES+=("{\"t\":\"$(pyx 'print(rfc(float(args[0])))' $((NOW - age)))\",\"ms\":$ms,\"loss\":$loss}")
done
event() { printf '{"id":%s,"time":"%s","kind":"info","title":%s,"detail":%s,"severity":"info"}' "$@"; }
EVENTS=(
  "$(event 1 2026-01-04T23:15:00Z '"New device: nas.lan"' '"192.168.77.30 · AA:BB:CC:00:00:30"')"
  "$(event 2 2026-01-05T10:00:00Z '"<b>bold</b>"' "\"5 < 6 & \\\"quotes\\\" 'too'\"")"
  "$(event 3 2026-01-05T10:00:01.123456789Z '"Yard camera is back online"' '"192.168.77.98"')"
  "$(event 4 2026-01-05T11:30:00+01:00 '"Internet was down 2m30s"' '"From 10:27 to 10:30"')"
)
for n in 1 2 3 4 5; do EVENTS+=("$(event $((4 + n)) "2026-01-06T0$n:00:00Z" "\"Check $n\"" "\"detail $n\"")"); done
EVENTS+=("$(event 10 2026-02-28T23:59:59.999Z '"New open port on the router"' '"<i>8080</i>"')")
cat >"$DATA/state.json" <<JSON
{"devices": {
  "ip:10.9.9.9": {"ip": "10.9.9.9", "type": "unknown", "online": false,
                  "firstSeen": "2026-01-02T03:04:05Z", "lastSeen": "2026-01-03T03:04:05Z"},
  "3C:52:82:00:00:C8": {"ip": "192.168.77.200", "mac": "3C:52:82:00:00:C8", "vendor": "Hewlett Packard", "type": "printer",
                        "online": true, "firstSeen": "2026-01-02T03:04:05Z", "lastSeen": "2026-01-05T10:05:00Z", "openPorts": [631, 9100]},
  "AA:BB:CC:00:00:30": {"ip": "192.168.77.30", "mac": "AA:BB:CC:00:00:30", "vendor": "Acme", "hostname": "nas.lan", "type": "nas",
                        "model": "DS220+", "online": true, "firstSeen": "2026-01-02T03:04:05Z", "lastSeen": "2026-01-05T10:05:00Z", "openPorts": [22, 80, 445]},
  "AA:BB:CC:00:00:40": {"ip": "192.168.77.40", "mac": "AA:BB:CC:00:00:40", "vendor": "Acme", "hostname": "<i>Den</i> & \"TV\"",
                        "model": "<b>OLED55</b>", "type": "tv", "online": true, "firstSeen": "2026-01-02T03:04:05Z", "lastSeen": "2026-01-05T10:05:00Z"}},
 "events": [$(IFS=,; echo "${EVENTS[*]}")],
 "latency": [$(IFS=,; echo "${SAMPLES[*]}")],
 "speed": [{"at": "2026-01-05T08:00:00Z", "down": 95.5, "up": 20.25, "ping": 12.5, "jitter": 1.75}],
 "nextEvent": 10,
 "lastScan": "2026-01-05T10:05:00Z"}
JSON
json_get "$DATA/state.json" 'len(d["events"])' >/dev/null || abort "the test's state.json is no JSON"

start_agent "$DATA"
ok "the agent answers on https://127.0.0.1:$PORT"
# Its first scan changes the devices; the page is read after it.
wait_until 60 "first scan" log_has "scan: [0-9]+ devices online on $(literal "$SUBNET")" || abort "the first scan did not end"
ok "the first scan has ended"

rm -rf "$SHOTS"
browser lan "$DATA"
end_agent "the LAN run"

# The QR code as the browser drew it, read by a real QR reader.
if [[ -s $TOP/qr.png && -s $TOP/pair.json ]]; then
  decoded=$(timeout 20 zbarimg --quiet --raw --nodbus -Sbinary "$TOP/qr.png" 2>&1 | "$PY" -c '
import sys; sys.stdout.write(sys.stdin.buffer.read().decode("utf-8", "replace"))')
  expect_eq "zbarimg reads the page's QR code as the payload of /local/pair" "$decoded" "$(json_get "$TOP/pair.json" 'd["payload"]')"
else
  fail "the browser run left no picture of the QR code"
fi
shots=$(find "$SHOTS" -name '*.png' -size +1k 2>/dev/null | wc -l)
expect_eq "screenshots of the four sections at two sizes and of the sign-in page in $SHOTS" "$shots" 9

# --- a fresh agent without a network ----------------------------------------------------------

echo "-- a fresh agent that finds no network"
ip -n "$AGENT_NS" addr flush dev eth0 || abort "cannot take the agent's address away"
DATA2="$TOP/data2"
new_data_dir "$DATA2" <<JSON
{"name": "$AGENT_NAME", "port": $PORT, "scanEveryMinutes": 60}
JSON
start_agent "$DATA2"
browser offline "$DATA2"
end_agent "the run without a network" stop

echo "       agent log of the last run:"
sed 's/^/         /' "$AGENT_ERR"
finish
