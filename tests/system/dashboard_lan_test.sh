#!/usr/bin/env bash
# The dashboard signed in from a browser on the LAN: headless Chromium
# (Debian's, driven by playwright-core from tests/browser) runs in the
# phone's namespace, trusts the agent's certificate by its public key as
# openssl reads it from the agent's data folder, and opens
# https://192.168.77.10:<port>/. tests/browser/signin_check.mjs holds the
# checks in the browser and with curl from the phone:
#
# - without the cookie: the sign-in page with the agent's name and its
#   security code (the certificate's fingerprint's first 16 hex digits),
#   every API route 401 "not paired" to the page's fetch and to curl, the
#   Host check (names that can be the agent's pass, public ones get 403),
#   the manifest and icon open, the plain listener not reachable;
# - the attempt limit from the phone's second address: the browser's wrong
#   code (403, "Wrong pairing code") counts with curl's, the 11th in the
#   minute gets 429 "Too many attempts, wait a minute", even with the right
#   code; the first address is not shut out;
# - signing in: 400 without a code, 403 from a foreign Origin, 403 for a
#   wrong code, then the right code (from /local/pair over the agent's
#   loopback): 303 to /, the __Host- cookie (Secure, HttpOnly,
#   SameSite=Strict, Path=/), the overview with the agent's data, the log's
#   "paired with", document.cookie empty, the pages' policies by hash;
# - renaming from the signed-in page changes config.json;
# - forms on another origin of the same site (the cookie sent) get 403,
#   on another site 401 (the cookie withheld); curl with the cookie and no
#   or a foreign Origin, or a foreign Host, gets 403; nothing changed;
# - a second browser signs in, the first removes it, its next refresh shows
#   the sign-in page; "Sign out" in the first clears its cookie, which
#   curl then replays for a 401;
# - no console error, page error or policy violation on any page;
# - screenshots of the sign-in page and the signed-in overview at 1280×800
#   and 390×844 in dashboard-lan-screenshots/ beside the binary.
# Here: no scan ran for the refused scan requests, the screenshots' sizes.
#
#   bash tests/system/dashboard_lan_test.sh <path to brimol-agent>
#
# The LAN (lan_namespaces.sh through dashboard_lan.sh) holds the agent's
# host (.10) and the phone (.50 and .51). The internet targets, the
# speed-test service and the Telegram API point at a closed loopback port.
# Needs root, node, /usr/bin/chromium, curl, openssl and
# tests/browser/node_modules (scripts/setup installs them). About a minute.
readonly NAME="dashboard_lan_test"
# shellcheck source=prelude.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/prelude.sh"
readonly BROWSER_DIR="$HERE/../browser"
readonly PORT=17671
readonly AGENT_NAME="lan-dash"
readonly NODE_LIMIT=150 # seconds for the browser run

# shellcheck source=lan_namespaces.sh
source "$HERE/lan_namespaces.sh"
# shellcheck source=api_checks.sh
source "$HERE/api_checks.sh"
# shellcheck source=agent_on_lan.sh
source "$HERE/agent_on_lan.sh"
# shellcheck source=dashboard_lan.sh
source "$HERE/dashboard_lan.sh"

need_agent_binary "${1:-}"
SHOTS="$(dirname "$BIN")/dashboard-lan-screenshots"
need_tools node curl openssl /usr/bin/chromium
[[ -d $BROWSER_DIR/node_modules/playwright-core ]] ||
  { echo "$NAME: playwright-core is missing in tests/browser (scripts/setup installs it)" >&2; exit 2; }

make_scratch brimol-dlan

dlan_make "bdlan$$" || abort "cannot set up the test LAN"
check_lan_or_abort

# --- the agent -------------------------------------------------------------------

DATA="$TOP/data"
new_data_dir "$DATA" <<JSON
{"name": "$AGENT_NAME", "port": $PORT, "scanEveryMinutes": 60}
JSON
cat >"$DATA/state.json" <<JSON
{"devices": {
  "AA:BB:CC:00:00:30": {"ip": "192.168.77.30", "mac": "AA:BB:CC:00:00:30", "vendor": "Acme", "hostname": "nas.lan",
                        "type": "nas", "online": true, "firstSeen": "2026-01-02T03:04:05Z",
                        "lastSeen": "2026-01-05T10:05:00Z", "openPorts": [22, 445]}},
 "events": [], "latency": [], "nextEvent": 0}
JSON

lan_run_agent "$DATA" "$TOP/agent.out"
await_api
ok "the agent answers on its own loopback"
dlan_cert_facts "$DATA" || abort "cannot read the agent's certificate $DATA/agent.crt"
ok "openssl reads the agent's certificate: security code $SECURITY_CODE"
# The pages are read after the first scan, which changes the devices.
SCAN_LINE="scan: [0-9]+ devices online on 192\.168\.77\.0/24"
wait_until 60 "first scan" log_has "$SCAN_LINE" || abort "the first scan did not end"
scans_before=$(log_count "$SCAN_LINE")

# --- the browser --------------------------------------------------------------------

# Passes each line of the browser run on and counts its checks.
# shellcheck disable=SC2317  # called by dlan_browser
count_line() {
  echo "$1"
  case $1 in
    "ok   "*) CHECKS=$((CHECKS + 1)) ;;
    "FAIL "*) CHECKS=$((CHECKS + 1)) FAILS=$((FAILS + 1)) ;;
  esac
}

rm -rf "$SHOTS"
mkdir -p "$TOP/work"
dlan_browser "$PHONE_NS" "$NODE_LIMIT" count_line \
  HOME="$TOP/work" WORK="$TOP/work" SHOTS="$SHOTS" \
  AGENT_URL="https://$DLAN_AGENT_IP:$PORT" PLAIN_URL="http://$DLAN_AGENT_IP:$((PORT + 1))" \
  SPKI="$SPKI_SHA256" SECURITY_CODE="$SECURITY_CODE" CONFIG="$DATA/config.json" LOG="$AGENT_ERR" \
  SECOND_IP="$DLAN_PHONE_IP2" -- "$BROWSER_DIR/signin_check.mjs"

echo "-- after the browser"
expect_eq "no scan ran for the refused scan requests" "$(log_count "$SCAN_LINE")" "$scans_before"

# Each screenshot: a PNG of the window's size, more than a blank picture.
for shot in signin-1280x800 signin-390x844 overview-1280x800 overview-390x844; do
  file="$SHOTS/$shot.png"
  size=${shot#*-}
  got=$("$PY" -c '
import struct, sys
try:
    with open(sys.argv[1], "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        print("no PNG")
    else:
        w, h = struct.unpack(">II", head[16:24])
        print("%dx%d" % (w, h))
except OSError as e:
    print("missing:", e.strerror)' "$file")
  bytes=$(stat -c %s "$file" 2>/dev/null || echo 0)
  expect_eq "screenshot $shot.png: a PNG of ${size/x/×}, over 4 KiB ($bytes bytes)" "$got $((bytes > 4096))" "$size 1"
done

stop_agent TERM
expect_eq "the agent ends with status 0" "$STATUS" 0
finish
