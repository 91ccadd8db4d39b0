#!/usr/bin/env bash
# The dashboard page's cost: its weight in bytes, the time from navigation
# to the first filled overview in headless Chromium (median of ROUNDS
# loads, beside the page's own DOMContentLoaded), and the agent's CPU share
# while one page stays open for HOLD seconds, beside its share with no page
# open for as long. See README.md beside this file.
#
#   bash bench/dashboard_bench.sh [path to brimol-agent]   (default: build/brimol-agent)
#   ROUNDS=20 HOLD=300 bash bench/dashboard_bench.sh
#   QUICK=1 bash bench/dashboard_bench.sh                  (3 loads, 10 s phases: for trying)
#
# Needs root (a network namespace of its own), node, /usr/bin/chromium and
# tests/browser/node_modules (scripts/setup installs them), curl and
# Debian's /usr/bin/python3. The script makes the namespace brdash-<pid>,
# which holds nothing but lo, and re-runs itself inside it behind the guard
# of tests/system/own_namespace.sh, which refuses to start it unless it is
# exactly there. The agent and the browser
# run in it, and the agent's outside addresses point at a closed loopback
# port. The agent ends by itself after a bound; on exit the script stops
# what it started by process id and deletes the namespace and its files by
# name. Exit status 0 when it printed its figures, 1 when a measurement
# failed, 2 when something is missing, 3 when it refused.
readonly NAME=dashboard_bench
# shellcheck source=common.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/common.sh"
SELF="$(realpath "${BASH_SOURCE[0]}")"
readonly SELF
bench_settings ROUNDS=10/3 HOLD=120/10
readonly AGENT_PORT=17661 # and its dashboard on 17662
readonly CLOSED=127.0.0.1:9 # nothing listens there
# The agent ends by itself after this many seconds.
readonly LIFETIME=$((2 * HOLD + 20 * ROUNDS + 300))

# ---------------------------------------------------------------------------
# Inside the namespace
# ---------------------------------------------------------------------------

# inner_main BIN TOP: in the namespace, with TOP the scratch folder.
inner_main() {
  BIN=$1 TOP=$2
  AGENT=""
  at_exit inner_cleanup

  start_agent
  local dash="http://localhost:$((AGENT_PORT + 1))"
  local bytes
  bytes=$(curl -sf --noproxy '*' -m 5 "$dash/" | wc -c) || die "cannot fetch the page"
  local replies=()
  for path in /api/status /api/events /api/devices "/api/latency?hours=24"; do
    replies+=("$path $(curl -sf --noproxy '*' -m 5 "$dash$path" | wc -c)")
  done

  echo "dashboard_bench: $ROUNDS page loads, then the agent's CPU for ${HOLD} s without and ${HOLD} s with a page open" >&2
  local figures
  figures=$(DASH_URL="$dash/" AGENT_PID="$AGENT" HZ="$HZ" HOME="$TOP" \
    timeout "$((LIFETIME - 60))" node "$ROOT/bench/dashboard_bench.mjs" 2>"$TOP/node.err") ||
    die "the browser run failed: $(tail -n 20 "$TOP/node.err")"
  kill -0 "$AGENT" 2>/dev/null || die "the agent ended during the run: $(tail -n 5 "$TOP/agent.err")"
  "$PY" - "$bytes" "$figures" "${replies[@]}" <<'PY'
import json, sys
page_bytes, figures, replies = int(sys.argv[1]), json.loads(sys.argv[2]), sys.argv[3:]
m, rounds = figures["median"], figures["rounds"]
def spread(key):
    xs = [r[key] for r in rounds]
    return "%.1f ms (%.1f, %.1f)" % (m[key], min(xs), max(xs))
print("Page weight: %d bytes (one document: markup, style and script)" % page_bytes)
print("Replies of one refresh: " + ", ".join("%s %s bytes" % tuple(r.split(" ")) for r in replies))
print()
print("Navigation to the first filled overview, headless Chromium, %d loads in fresh contexts; medians (min, max)" % len(rounds))
print("  reference: DOMContentLoaded      %s" % spread("dcl"))
print("  cards filled (status step)       %s" % spread("cards"))
print("  overview whole (chart drawn)     %s" % spread("overview"))
print("  overview whole / DOMContentLoaded  %.2f" % (m["overview"] / m["dcl"]))
print("  each request's median: " + ", ".join("%s %.1f ms" % (p, t) for p, t in figures["apiMedian"].items()))
print()
idle, page = figures["idle"], figures["open"]
print("The agent's CPU (utime + stime from /proc), %.0f s each" % idle["wallSeconds"])
print("  reference: no page open          %.2f s   %.3f %%" % (idle["cpuSeconds"], idle["percent"]))
print("  one dashboard page open          %.2f s   %.3f %%   (%d requests from the page)" %
      (page["cpuSeconds"], page["percent"], page["requests"]))
print("  added by the page                        %.3f %% of one core" % (page["percent"] - idle["percent"]))

# The headline figures as bench/figure.sh's lines, for bench/run's table.
def figure(*fields):
    print("\t".join(("figure",) + fields))
figure("page weight", "%d bytes" % page_bytes, "-", "-", "-", "-")
figure("cards filled (status step)", "%.1f ms" % m["cards"], "DOMContentLoaded", "%.1f ms" % m["dcl"],
       "%.2f" % (m["cards"] / m["dcl"]), "-")
figure("overview whole (chart drawn)", "%.1f ms" % m["overview"], "DOMContentLoaded", "%.1f ms" % m["dcl"],
       "%.2f" % (m["overview"] / m["dcl"]), "≤ 1000 ms")
figure("agent CPU added by an open page", "%.3f %%" % (page["percent"] - idle["percent"]), "no page open",
       "%.3f %%" % idle["percent"], "-", "< 1 %")
PY
}

# shellcheck disable=SC2317  # run at the exit
inner_cleanup() {
  if [[ -n $AGENT_TIMEOUT ]]; then
    kill -TERM "$AGENT_TIMEOUT" 2>/dev/null
    wait "$AGENT_TIMEOUT" 2>/dev/null
  fi
}

# The agent with the state of a day-old agent on a busy home network: 60
# devices, 300 events, a day of latency samples every 30 s.
start_agent() {
  local data="$TOP/agent-data"
  mkdir -m 700 "$data" || die "cannot make $data"
  echo "{\"name\": \"bench\", \"port\": $AGENT_PORT, \"scanEveryMinutes\": 60}" >"$data/config.json"
  "$PY" - "$data/state.json" <<'PY' || die "cannot write the state"
import datetime, json, random, sys
random.seed(7)
now = datetime.datetime.now(datetime.timezone.utc)
def t(seconds_ago):
    return (now - datetime.timedelta(seconds=seconds_ago)).strftime("%Y-%m-%dT%H:%M:%SZ")
devices = {}
for i in range(60):
    mac = "AA:BB:CC:00:00:%02X" % i
    devices[mac] = {"ip": "10.1.0.%d" % (i + 2), "mac": mac, "vendor": "Vendor %d" % i, "hostname": "host-%d.lan" % i,
                    "type": "computer", "online": i % 3 != 0, "firstSeen": t(86400), "lastSeen": t(60),
                    "openPorts": [22, 80, 443][: i % 4], "latencyMs": 1.5}
events = [{"id": i + 1, "time": t(86400 - i * 280), "kind": "info", "title": "Event number %d" % i,
           "detail": "10.1.0.%d · AA:BB:CC:00:00:%02X" % (i % 60 + 2, i % 60), "severity": "info"} for i in range(300)]
latency = [{"t": t(86400 - i * 30), "ms": -1 if i % 97 == 0 else round(random.uniform(5, 40), 2),
            "loss": 1 if i % 97 == 0 else 0} for i in range(2880)]
with open(sys.argv[1], "w") as f:
    json.dump({"devices": devices, "events": events, "latency": latency, "nextEvent": 300}, f)
PY
  timeout -s TERM -k 5 "$LIFETIME" env PATH="$STAND_INS:$PATH" \
    BRIMOL_DATA="$data" BRIMOL_INTERNET_TARGETS="$CLOSED" \
    BRIMOL_SPEEDTEST_URL="http://$CLOSED" BRIMOL_TELEGRAM_API="http://$CLOSED" \
    "$BIN" run </dev/null >"$TOP/agent.out" 2>"$TOP/agent.err" &
  AGENT_TIMEOUT=$!
  find_started_agent "$AGENT_TIMEOUT" "$TOP/agent.err"
  local i
  for ((i = 0; i < 150; i++)); do
    curl -sf --noproxy '*' -m 2 -o /dev/null "http://127.0.0.1:$((AGENT_PORT + 1))/api/hello" && break
    kill -0 "$AGENT" 2>/dev/null || die "the agent ended: $(tail -n 5 "$TOP/agent.err")"
    sleep 0.2
  done
  ((i < 150)) || die "the agent does not answer"
  # Let it settle after its start (its first checks and save).
  sleep 5
}

# ---------------------------------------------------------------------------
# Outside: checks, the namespace, clean-up
# ---------------------------------------------------------------------------

if [[ ${1:-} == --inside ]]; then
  shift
  AGENT_TIMEOUT=""
  inner_main "$@"
  exit
fi

agent_binary "${1:-}"
need_tools node curl ip timeout pgrep "$PY" /usr/bin/chromium
[[ -d $ROOT/tests/browser/node_modules/playwright-core ]] ||
  { echo "$NAME: playwright-core is missing in tests/browser (scripts/setup installs it)" >&2; exit 2; }

run_in_own_namespace "brdash-$$" brimol-dash-bench "$LIFETIME" "$SELF"
