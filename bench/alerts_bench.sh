#!/usr/bin/env bash
# Alert delivery by the running agent, in network namespaces of the
# benchmark's own. See README.md beside this file.
#
#   bash bench/alerts_bench.sh outage [path to brimol-agent]
#   bash bench/alerts_bench.sh idle <path to brimol-agent> <path to the agent before the outbox>
#   OUTAGE_SECONDS=120 bash bench/alerts_bench.sh outage build/brimol-agent   (a short outage, for trying)
#   IDLE_SECONDS=600 bash bench/alerts_bench.sh idle build/brimol-agent "$(bash bench/base_agent.sh)"
#   QUICK=1 ...   (a 2-minute outage, a 1-minute idle window)
#
# outage: the test LAN (tests/system/lan_namespaces.sh) with the alert
#   channels' servers on the router (peers.py: the Telegram stand-in and the
#   webhook receiver, aiosmtpd), which also stands in for the internet
#   targets, and three watched hosts (camera, printer, pc). The router's
#   link to the LAN goes down for OUTAGE_SECONDS (600); meanwhile the
#   watched hosts go down and come back one at a time, every 30 s, so
#   that the agent raises alerts it cannot deliver (each host's change
#   outlasts the 60 s between two checks). Figures: the alerts
#   that waited, how many arrived on each channel once the link was back,
#   and how long after it the last one did (target: all, within 60 s);
#   beside it, when the agent's internet check saw the internet back.
# idle: the agent and the agent built from the commit before the outbox
#   (bench/base_agent.sh), each in a namespace of its own holding lo alone,
#   with the same configuration (every channel set up, its servers and the
#   internet targets on the namespace's loopback, nothing to send), over
#   the same IDLE_SECONDS (300) window; a second copy of the older agent
#   beside them shows the noise. Figures: CPU time, wake-ups, threads,
#   resident memory.
#
# Needs root (network namespaces), Debian's python3 with aiosmtpd, curl,
# and for the outage dnsmasq. Every command runs behind the guard of
# tests/system/own_namespace.sh, which refuses unless it is in a namespace
# made here holding only the links made here; the agent's outside addresses
# point at the benchmark's own servers. Every helper ends by itself; on
# exit the script stops what it started and deletes its namespaces and
# files. Exit status 0 when it printed its figures, 1 when a measurement
# failed, 2 when something is missing, 3 when it refused.
readonly NAME=alerts_bench
# shellcheck source=common.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/common.sh"

usage() {
  echo "usage: $0 outage [brimol-agent] | idle <brimol-agent> <the agent before the outbox>" >&2
  exit 2
}

bench_settings OUTAGE_SECONDS=600/120 IDLE_SECONDS=300/60
readonly PEERS="$ROOT/src/notify/testdata/peers.py"
readonly AGENT_PORT=17681
readonly TELEGRAM_CHAT="123456:AAbb-bench_token:-1001234567"
readonly TOGGLE_EVERY=30    # seconds between two changes of the watched hosts (one host's: 90 s, over a check's 60 s)
readonly TOGGLE_MARGIN=75   # no change later than this before the link comes back: a check sees it first
readonly DELIVERY_WAIT=180  # seconds after the link is back that the benchmark waits for the last alert
readonly SETTLE=20          # seconds between the agents' start and the idle window

# start_peers NS LINKS HOST LIFETIME OUT: peers.py in NS on HOST (the
# Telegram stand-in, the webhook receiver, a plain mail server), for
# LIFETIME seconds; its observations go to OUT. Sets TELEGRAM_PORT,
# WEBHOOK_PORT and MAIL_PORT once it listens.
start_peers() {
  local ns=$1 links=$2 host=$3 lifetime=$4 out=$5 i ports
  own_namespace_start "$ns" "$links" "$out" "$out.err" "$PY" "$PEERS" \
    "{\"host\": \"$host\", \"http\": [{\"name\": \"telegram\"}, {\"name\": \"webhook\"}], \"smtp\": [{\"name\": \"mail\"}], \"lifetimeSeconds\": $lifetime}"
  for ((i = 0; i < 200; i++)); do
    ports=$(head -n 1 "$out" 2>/dev/null)
    [[ $ports == *mail* ]] && break
    kill -0 "$OWN_NS_LAST_PID" 2>/dev/null || break
    sleep 0.1
  done
  [[ $ports == *mail* ]] || die "the alert peers did not start: $(cat "$out.err")"
  read -r TELEGRAM_PORT WEBHOOK_PORT MAIL_PORT < <("$PY" -c \
    'import json, sys; p = json.loads(sys.argv[1]); print(p["telegram"], p["webhook"], p["mail"])' "$ports")
}

# write_config DIR NAME HOST EXTRA: config.json with every alert channel
# set up on HOST's peers, the report rules on, no speed test, no scan due
# for ten hours, and EXTRA (more members, each with a leading comma).
write_config() {
  local dir=$1 name=$2 host=$3 extra=$4
  mkdir -m 700 "$dir" || die "cannot make $dir"
  cat >"$dir/config.json" <<JSON
{
  "name": "$name",
  "port": $AGENT_PORT,
  "scanEveryMinutes": 600,
  "rules": {"newDevice": false, "deviceOffline": true, "internetDown": true, "newOpenPort": false,
            "speedTestHours": 0, "quietHours": false,
            "telegramChat": "$TELEGRAM_CHAT",
            "webhookUrl": "http://$host:$WEBHOOK_PORT/hook",
            "emailTo": "me@example.com"},
  "smtp": {"host": "$host", "port": $MAIL_PORT, "from": "agent@example.com"}$extra
}
JSON
}

# ---------------------------------------------------------------------------
# outage
# ---------------------------------------------------------------------------

outage() {
  local lifetime=$((OUTAGE_SECONDS + DELIVERY_WAIT + 600))
  need_tools dnsmasq curl ip
  need_python_module aiosmtpd python3-aiosmtpd
  scratch_dir brimol-alerts-outage
  chmod 755 "$TOP"

  # Refuses on doubt, before the first packet.
  bench_lan "bao$$" router agent camera printer pc
  lan_dnsmasq "$lifetime" router=1 agent=10 camera=20 printer=30 pc=40
  lan_listen router "$lifetime" 443 80 || die "the router's stand-ins for the internet"
  lan_listen camera "$lifetime" 554 || die "camera listener"
  lan_listen printer "$lifetime" 9100 || die "printer listener"
  lan_listen pc "$lifetime" 445 || die "pc listener"
  local router_ns
  router_ns=$(lan_host_ns router)
  start_peers "$router_ns" "$(lan_expected_links "$router_ns")" 192.168.77.1 "$lifetime" "$TOP/peers.out"

  local data="$TOP/data" log="$TOP/agent.log"
  write_config "$data" outage-bench 192.168.77.1 ',
  "watch": [{"id": "cam", "name": "Hall camera", "ip": "192.168.77.20", "port": 554, "kind": "camera"},
            {"id": "prn", "name": "Office printer", "ip": "192.168.77.30", "port": 9100, "kind": "printer"},
            {"id": "pc", "name": "Desk pc", "ip": "192.168.77.40", "port": 445, "kind": "pc"}]'
  lan_start "$AGENT_NS" "$TOP/agent.out" "$log" \
    timeout -s TERM -k 5 "$lifetime" env PATH="$STAND_INS:$PATH" BRIMOL_DATA="$data" \
    BRIMOL_INTERNET_TARGETS=192.168.77.1:443,192.168.77.1:80 \
    BRIMOL_SPEEDTEST_URL=http://192.168.77.1:9 BRIMOL_TELEGRAM_API="http://192.168.77.1:$TELEGRAM_PORT" \
    "$BIN" run
  find_started_agent "$LAN_LAST_PID" "$log"
  wait_scans 1 120 "$log" || die "the agent's first scan did not end: $(tail -n 5 "$log")"

  # Every channel delivers before the outage: the agent's own test message.
  local reply
  reply=$(lan_exec "$AGENT_NS" curl -sk --noproxy '*' -m 120 -X POST "https://127.0.0.1:$AGENT_PORT/local/test-alert") ||
    die "POST /local/test-alert failed"
  [[ $(grep -o '"sent":true' <<<"$reply" | wc -l) == 3 ]] || die "the channels do not all work before the outage: $reply"
  # The watched hosts' first check has seen them all up.
  sleep 70
  grep -q "is offline\|is back online" "$log" && die "a watched host changed before the outage: $(grep 'event:' "$log")"

  local t0 t1 next=$TOGGLE_EVERY i=0 toggles=0
  local -a hosts=(camera printer pc) state=(up up up)
  echo "alerts_bench: the router's link down for $OUTAGE_SECONDS s; a watched host changes every $TOGGLE_EVERY s" >&2
  ip -n "$LAN_NS" link set p-router down || die "cannot take the router's link down"
  t0=$(date +%s%N)
  while :; do
    local now=$(($(date +%s%N) - t0))
    ((now >= OUTAGE_SECONDS * 1000000000)) && break
    if ((next <= OUTAGE_SECONDS - TOGGLE_MARGIN && now >= next * 1000000000)); then
      local k=$((i % 3))
      if [[ ${state[k]} == up ]]; then
        ip -n "$LAN_NS" link set "p-${hosts[k]}" down && state[k]=down
      else
        ip -n "$LAN_NS" link set "p-${hosts[k]}" up && state[k]=up
      fi
      echo "  $((now / 1000000000)) s: ${hosts[k]} ${state[k]}" >&2
      i=$((i + 1)) toggles=$((toggles + 1)) next=$((next + TOGGLE_EVERY))
    fi
    kill -0 "$AGENT" 2>/dev/null || die "the agent ended during the outage: $(tail -n 5 "$log")"
    sleep 0.2
  done
  # What waits as the link comes back, as the agent keeps it.
  cp "$data/outbox.json" "$TOP/outbox.at-recovery.json" || die "no outbox.json in the agent's data directory"
  lan_exec "$AGENT_NS" curl -sk --noproxy '*' -m 10 -o "$TOP/events.json" "https://127.0.0.1:$AGENT_PORT/api/events" ||
    die "GET /api/events failed"
  ip -n "$LAN_NS" link set p-router up || die "cannot bring the router's link back"
  t1=$(date +%s%N)
  echo "alerts_bench: the link is back; waiting for the alerts ($DELIVERY_WAIT s at most)" >&2

  local deadline=$((SECONDS + DELIVERY_WAIT)) empty=""
  while ((SECONDS < deadline)); do
    if "$PY" -c 'import json, sys; d = json.load(open(sys.argv[1])); sys.exit(any(d[c]["waiting"] for c in d))' \
      "$data/outbox.json" 2>/dev/null && grep -q "Internet was down" "$TOP/peers.out"; then
      empty=1
      break
    fi
    sleep 0.5
  done
  [[ -n $empty ]] || echo "alerts_bench: alerts still wait $DELIVERY_WAIT s after the link came back" >&2
  sleep 2
  own_namespace_stop "$AGENT"
  echo "the agent's log of its channels:"
  grep -E "(telegram|webhook|email): |outbox: |internet down" "$log" | sed 's/^/  /'

  "$PY" - "$TOP" "$t0" "$t1" "$OUTAGE_SECONDS" "$toggles" <<'PY'
import json, re, sys

top, t0, t1, outage, toggles = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])

def ns_of(text):
    # RFC 3339 with up to nine digits of fraction: nanoseconds since 1970.
    import calendar
    m = re.match(r"(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)(?:\.(\d{1,9}))?(Z|[+-]\d\d:\d\d)$", text)
    y, mo, d, h, mi, s, frac, zone = m.groups()
    secs = calendar.timegm((int(y), int(mo), int(d), int(h), int(mi), int(s)))
    if zone != "Z":
        sign = 1 if zone[0] == "+" else -1
        secs -= sign * (int(zone[1:3]) * 3600 + int(zone[4:6]) * 60)
    return secs * 10**9 + int((frac or "0").ljust(9, "0"))

waiting = json.load(open(f"{top}/outbox.at-recovery.json"))
records = [json.loads(l) for l in open(f"{top}/peers.out").read().splitlines()[1:] if l.strip()]

def events_in_text(text):
    # alertText: "title\ndetail" per event, apart by an empty line, then the signature.
    text = text.replace("\r\n", "\n")
    body = text.split("\n\u2014 Brimol Agent", 1)[0]
    return [tuple(part.split("\n", 1)) for part in body.split("\n\n")], "sent when the connection came back" in text

# channel -> [(arrivedNs, [(title, detail)], late marker, event id or None)]
arrived = {"telegram": [], "webhook": [], "email": []}
for r in records:
    if r.get("server") == "telegram":
        pairs, late = events_in_text(r["form"]["text"][0])
        arrived["telegram"].append((r["arrivedNs"], pairs, late, None))
    elif r.get("server") == "webhook":
        body = json.loads(r["body"])
        e = body["event"]
        arrived["webhook"].append((r["arrivedNs"], [(e["title"], e["detail"])], body.get("late", False), e["id"]))
    elif r.get("server") == "mail" and r.get("event") == "message":
        data = r["data"]
        pairs, late = events_in_text(data.split("\r\n\r\n", 1)[1] if "\r\n\r\n" in data else data)
        arrived["email"].append((r["arrivedNs"], pairs, late, None))

events = json.load(open(f"{top}/events.json"))
raised = [e for e in events if t0 <= ns_of(e["time"]) <= t1]
raised_ids = sorted(e["id"] for e in raised)
seen_back = None
# When the internet check saw the internet back: the time of its event,
# found in the webhook's posts (the event list was read before it).
for at, pairs, late, eid in arrived["webhook"]:
    if pairs[0][0].startswith("Internet was down") and at >= t1:
        body_times = [json.loads(r["body"])["event"]["time"] for r in records
                      if r.get("server") == "webhook" and json.loads(r["body"])["event"]["id"] == eid]
        seen_back = ns_of(body_times[0]) - t1
        break

print(f"outage: the router's link down {outage} s, {toggles} changes of the watched hosts;"
      f" {len(raised)} alerts raised during it (the agent's event list)")
ok = True
figures = []
last_all = 0
for channel in ("telegram", "webhook", "email"):
    want = [(w["event"]["title"], w["event"]["detail"], w["event"]["id"], ns_of(w["event"]["time"]))
            for w in waiting[channel]["waiting"]]
    ids = sorted(w[2] for w in want)
    if ids != raised_ids:
        print(f"  {channel}: waiting at the recovery {ids}, raised during the outage {raised_ids}")
        ok = False
    before = [a for a in arrived[channel] if a[0] < t1]
    after = sorted(a for a in arrived[channel] if a[0] >= t1)
    # Each waiting alert matched to its first arrival after the recovery.
    got, last, late_marks, late_wrong, messages = 0, 0, 0, 0, set()
    pool = []
    for at, pairs, late, eid in after:
        for p in pairs:
            pool.append((at, p, late, eid))
    for title, detail, eid, raised_ns in want:
        for i, (at, p, late, pid) in enumerate(pool):
            if p == (title, detail) and (pid is None or pid == eid):
                got += 1
                last = max(last, at - t1)
                late_marks += bool(late)
                # A message more than two minutes after its (first) event
                # says so; a group's first event may be up to 10 s older.
                age = (at - raised_ns) / 1e9
                if (age > 131 and not late) or (age < 119 and late):
                    late_wrong += 1
                messages.add(at)
                del pool[i]
                break
    last_all = max(last_all, last)
    # When the backoff alone would have tried again: 30 s doubling per
    # failure in a row, 15 min at most, after the last failure.
    tries = max((w["attempts"] for w in waiting[channel]["waiting"]), default=0)
    if tries:
        backoff = min(30 * 2 ** (tries - 1), 900)
        due = ns_of(waiting[channel]["lastFailureAt"]) + backoff * 10**9 - t1
        print(f"  {channel:<8} at the recovery: {tries} failed tries in a row, the last"
              f" \"{waiting[channel]['lastFailure']}\"; by the backoff alone the next in {due / 1e9:.0f} s")
    print(f"  {channel:<8} {len(want)} waited, {got} arrived after the recovery in {len(messages)} messages,"
          f" the last {last / 1e9:.1f} s after it; {late_marks} marked late"
          f"{f' ({late_wrong} WRONGLY marked or not)' if late_wrong else ''};"
          f" {len([a for a in before if a[0] >= t0])} arrived during the outage")
    if got != len(want) or late_wrong:
        ok = False
    figures.append((channel, len(want), got, last))
if seen_back is None:
    print("  the internet check's \"Internet was down\" alert did not arrive")
    ok = False
else:
    print(f"  the internet check saw the internet back {seen_back / 1e9:.1f} s after the link came back"
          " (it runs every 30 s)")

minutes = f"{outage / 60:g}-minute outage"
missing = sum(w - g for _, w, g, _ in figures)
print("\t".join(("figure", f"alerts raised in a {minutes}", str(len(raised)), "-", "-", "-", "-")))
print("\t".join(("figure", f"alerts not delivered after a {minutes}", str(missing), "-", "-", "-", "0")))
for channel, want, got, last in figures:
    ref = f"{seen_back / 1e9:.1f} s" if seen_back is not None else "-"
    ratio = f"{last / seen_back:.2f}" if seen_back else "-"
    print("\t".join(("figure", f"{channel}: recovery to the last alert, {minutes}", f"{last / 1e9:.1f} s",
                     "internet check saw it back", ref, ratio, "≤ 60 s")))
sys.exit(0 if ok and missing == 0 else 1)
PY
}

# ---------------------------------------------------------------------------
# idle
# ---------------------------------------------------------------------------

# ticks PID: "cpu_ticks run_ns switches threads" of the process: utime +
# stime from stat (10 ms steps; ended threads included), the nanoseconds
# its live threads have run (schedstat), their context switches (each a
# wake-up after a wait, or a preemption), and its thread count.
ticks() {
  local ticks ns switches threads
  ticks=$(sed 's/.*) //' "/proc/$1/stat" | awk '{print $12 + $13}') || return 1
  ns=$(cat /proc/"$1"/task/*/schedstat | awk '{n += $1} END {printf "%d", n}')
  switches=$(cat /proc/"$1"/task/*/status | awk '/^(non)?voluntary_ctxt_switches:/ {n += $2} END {print n}')
  threads=$(awk '/^Threads:/ {print $2}' "/proc/$1/status")
  echo "$ticks $ns $switches $threads"
}

# thread_switches PID: "tid switches" of each of the process's threads.
thread_switches() {
  local task
  for task in /proc/"$1"/task/*; do
    awk -v tid="${task##*/}" '/^(non)?voluntary_ctxt_switches:/ {n += $2} END {print tid, n}' "$task/status"
  done
}

idle() {
  local new_bin=$1 old_bin=$2 lifetime=$((IDLE_SECONDS + SETTLE + 300))
  need_tools curl
  need_python_module aiosmtpd python3-aiosmtpd
  scratch_dir brimol-alerts-idle
  chmod 755 "$TOP"

  # One namespace each, lo alone: the agent, its alert peers and its
  # internet targets on 127.0.0.1.
  local -a names=(new old old2) bins=("$new_bin" "$old_bin" "$old_bin") pids=()
  local k ns
  for k in 0 1 2; do
    ns="bai$$-${names[k]}"
    own_namespace_add "$ns" 127.0.0.1 || refuse "cannot make namespace $ns"
    own_namespace_exec "$ns" lo true || refuse "namespace $ns is not what this script made"
    own_namespace_start "$ns" lo /dev/null "$TOP/${names[k]}.listen.err" \
      "$PY" "$LAN_LISTEN" "$TOP/${names[k]}.ready" "$lifetime" 8443 8080
    start_peers "$ns" lo 127.0.0.1 "$lifetime" "$TOP/${names[k]}.peers"
    write_config "$TOP/${names[k]}.data" idle-bench 127.0.0.1 ""
    own_namespace_start "$ns" lo "$TOP/${names[k]}.out" "$TOP/${names[k]}.log" \
      timeout -s TERM -k 5 "$lifetime" env PATH="$STAND_INS:$PATH" BRIMOL_DATA="$TOP/${names[k]}.data" \
      BRIMOL_INTERNET_TARGETS=127.0.0.1:8443,127.0.0.1:8080 \
      BRIMOL_SPEEDTEST_URL=http://127.0.0.1:9 BRIMOL_TELEGRAM_API="http://127.0.0.1:$TELEGRAM_PORT" \
      "${bins[k]}" run
    BIN=$(realpath "${bins[k]}") find_started_agent "$OWN_NS_LAST_PID" "$TOP/${names[k]}.log"
    pids+=("$AGENT")
  done
  for k in 0 1 2; do
    local i
    for ((i = 0; i < 150; i++)); do
      own_namespace_exec "bai$$-${names[k]}" lo curl -sfk --noproxy '*' -m 2 -o /dev/null \
        "https://127.0.0.1:$AGENT_PORT/api/hello" && break
      sleep 0.2
    done
    ((i < 150)) || die "the ${names[k]} agent does not answer: $(tail -n 5 "$TOP/${names[k]}.log")"
  done
  echo "alerts_bench: three idle agents (this one, and twice the one before the outbox); window of $IDLE_SECONDS s after $SETTLE s" >&2
  sleep "$SETTLE"

  local -a before=() after=() peers_before=()
  for k in 0 1 2; do
    before[k]=$(ticks "${pids[k]}") || die "the ${names[k]} agent ended"
    thread_switches "${pids[k]}" >"$TOP/${names[k]}.threads.before"
    peers_before[k]=$(wc -l <"$TOP/${names[k]}.peers")
    : >"$TOP/${names[k]}.rss"
  done
  local t0 t1 end=$((SECONDS + IDLE_SECONDS))
  t0=$(date +%s.%N)
  while ((SECONDS < end)); do
    for k in 0 1 2; do
      awk '/^VmRSS:/ {print $2}' "/proc/${pids[k]}/status" >>"$TOP/${names[k]}.rss" || die "the ${names[k]} agent ended"
    done
    sleep 2
  done
  t1=$(date +%s.%N)
  for k in 0 1 2; do
    after[k]=$(ticks "${pids[k]}") || die "the ${names[k]} agent ended"
    thread_switches "${pids[k]}" >"$TOP/${names[k]}.threads.after"
    [[ $(wc -l <"$TOP/${names[k]}.peers") == "${peers_before[k]}" ]] ||
      die "the ${names[k]} agent sent alerts in the idle window: $(tail -n 3 "$TOP/${names[k]}.peers")"
    awk '/^(RssAnon|RssFile):/ {printf "%s %s ", $1, $2} END {print ""}' "/proc/${pids[k]}/status" >"$TOP/${names[k]}.parts"
  done
  for k in 0 1 2; do own_namespace_stop "${pids[k]}"; done

  "$PY" - "$TOP" "$HZ" "$t0" "$t1" "${before[@]}" "${after[@]}" <<'PY'
import statistics, sys

top, hz, t0, t1 = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
names = ("new", "old", "old2")
before = [list(map(int, s.split())) for s in sys.argv[5:8]]
after = [list(map(int, s.split())) for s in sys.argv[8:11]]
window = t1 - t0
label = {"new": "this agent (outbox)", "old": "before the outbox", "old2": "before the outbox, again"}
fig = {}
print(f"idle: three agents side by side, each in its own namespace with every channel set up and nothing to send,"
      f" {window:.0f} s")
for i, n in enumerate(names):
    rss = [int(l) for l in open(f"{top}/{n}.rss") if l.strip()]
    parts = open(f"{top}/{n}.parts").read().split()
    cpu_ns = after[i][1] - before[i][1]
    ticks = after[i][0] - before[i][0]
    switches = after[i][2] - before[i][2]
    fig[n] = dict(cpu=cpu_ns / 1e9 / window * 100, ticks=ticks / hz / window * 100,
                  wakeups=switches / window * 60, threads=after[i][3], rss=statistics.median(rss) / 1024,
                  threads_before=before[i][3])
    f = fig[n]
    print(f"  {label[n]:<26} CPU {f['cpu']:.4f} % of a core (ticks: {f['ticks']:.4f} %),"
          f" {f['wakeups']:.1f} wake-ups a minute, threads {f['threads_before']} -> {f['threads']},"
          f" VmRSS median {f['rss']:.1f} MiB ({' '.join(parts)} KiB at the end)")
    # Which threads woke: their switches in the window, in the order they were made.
    tb = dict(l.split() for l in open(f"{top}/{n}.threads.before"))
    ta = dict(l.split() for l in open(f"{top}/{n}.threads.after"))
    per = [int(ta[t]) - int(tb.get(t, 0)) for t in sorted(ta, key=int)]
    print(f"  {'':<26} switches per thread, oldest first: {' '.join(map(str, per))}")
new, old, old2 = fig["new"], fig["old"], fig["old2"]
print(f"  noise (the older agent against itself): CPU {old2['cpu'] / old['cpu']:.2f},"
      f" wake-ups {old2['wakeups'] / old['wakeups']:.2f}, VmRSS {old2['rss'] / old['rss']:.3f}")
def figure(*cells):
    print("\t".join(("figure",) + cells))
figure("idle CPU, channels set up", f"{new['cpu']:.4f} %", "agent before the outbox", f"{old['cpu']:.4f} %",
       f"{new['cpu'] / old['cpu']:.2f}", "-")
figure("idle CPU, the older agent again (noise)", f"{old2['cpu']:.4f} %", "agent before the outbox",
       f"{old['cpu']:.4f} %", f"{old2['cpu'] / old['cpu']:.2f}", "-")
figure("idle wake-ups a minute", f"{new['wakeups']:.1f}", "agent before the outbox", f"{old['wakeups']:.1f}",
       f"{new['wakeups'] / old['wakeups']:.2f}", "-")
figure("idle VmRSS (median)", f"{new['rss']:.1f} MiB", "agent before the outbox", f"{old['rss']:.1f} MiB",
       f"{new['rss'] / old['rss']:.3f}", "±10%")
figure("idle threads", f"{new['threads']}", "agent before the outbox", f"{old['threads']}", "-", "-")
PY
}

# ---------------------------------------------------------------------------

case ${1:-} in
  outage)
    (($# <= 2)) || usage
    agent_binary "${2:-}"
    outage
    ;;
  idle)
    (($# == 3)) || usage
    [[ -x $2 && -x $3 ]] || usage
    idle "$(realpath "$2")" "$(realpath "$3")"
    ;;
  *) usage ;;
esac
