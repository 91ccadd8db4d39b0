#!/usr/bin/env bash
# The agent left running on the test LAN, first under load, then idle. See
# README.md beside this file.
#
#   bash bench/soak.sh <path to brimol-agent> [minutes] [--hour]
#
# Soak (MINUTES, 15 by default): scans every minute, a camera watched from
# the phone (POST /api/watch) whose port goes down and up, internet outages
# (the router's stand-ins for the internet targets stopped and started),
# wrk bursts from the phone on /api/status and /api/devices with the token
# (-t2 -c64, 10 s each at the start of every minute) and a poller reading the
# dashboard's page and JSON on localhost every 3 s. Figures: errors (wrk,
# poller, the agent's log), resident memory after the first scan and at the
# end, open descriptors and threads at the start and the end.
#
# Idle (a fresh agent, default settings, no client): resident memory and CPU
# over a window between two scans; with --hour, the average CPU over an
# hour of 5-minute scans as well. PHASES="soak", PHASES="idle" runs one.
#
# Needs root (network namespaces), wrk, dnsmasq, curl, openssl and python3.
# Every process runs inside the LAN's namespaces
# (tests/system/lan_namespaces.sh), behind the guard that refuses unless the
# namespace is one made here and holds only the links made here; the outside
# addresses (internet targets, speed test, Telegram API, resolver) are the
# LAN's own. Every loop is bounded in count and every helper ends by itself;
# on exit the script stops what it started and deletes the namespaces and
# its files. Exit status 0 when it printed its figures, 1 when a measurement
# failed, 2 when something is missing, 3 when it refused.
readonly NAME=soak
# shellcheck source=common.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/common.sh"
# shellcheck source=https_reference.sh
source "$ROOT/bench/https_reference.sh"

usage() {
  echo "usage: $0 <path to brimol-agent> [minutes] [--hour]" >&2
  exit 2
}

BIN=""
MINUTES=15
HOUR=0
for arg in "$@"; do
  case $arg in
    --hour) HOUR=1 ;;
    [1-9] | [1-9][0-9] | [1-9][0-9][0-9]) MINUTES=$arg ;;
    *)
      [[ -z $BIN ]] || usage
      BIN=$arg
      ;;
  esac
done
[[ -n $BIN && -x $BIN ]] || usage
BIN=$(realpath "$BIN")
PHASES=${PHASES:-soak idle}
readonly MINUTES HOUR PHASES BIN
need_tools wrk dnsmasq curl openssl sha256sum

readonly AGENT_IP=192.168.77.10 CAMERA_IP=192.168.77.20
readonly AGENT_PORT=17671 # the dashboard is one above, on loopback
readonly DASHBOARD_PORT=$((AGENT_PORT + 1))
readonly BURST=10         # seconds of wrk per route per minute
readonly POLL_EVERY=3     # seconds between two dashboard refreshes
readonly IDLE_WINDOW=240  # seconds of the idle window, inside the 5 minutes between scans
readonly HOUR_SECONDS=3600
# Every server and helper ends by itself after this many seconds.
readonly LIFETIME=$((MINUTES * 60 + 900 + HOUR * HOUR_SECONDS))

scratch_dir brimol-soak

# --- the LAN: a router, the agent's host, a camera, a printer, a pc, a phone --

# Refuses on doubt, before the first packet.
bench_lan "bsk$$" router agent camera printer pc phone

lan_dnsmasq "$LIFETIME" router=1 agent=10 camera=20 printer=30 pc=40 phone=50
lan_listen camera "$LIFETIME" 80 || die "camera listeners"
lan_listen printer "$LIFETIME" 9100 631 || die "printer listeners"
lan_listen pc "$LIFETIME" 445 3389 || die "pc listeners"
lan_exec "$PHONE_NS" ping -c 1 -W 2 -n "$AGENT_IP" >/dev/null || die "the phone cannot reach the agent's host"

# The listeners that go down and up: the router's stand-ins for the
# internet targets (443 and 80) and the watched camera's port (554).
INTERNET_PID="" CAMERA_PID=""
internet_up() {
  [[ -z $INTERNET_PID ]] || return 0
  lan_listen router "$LIFETIME" 443 80 || die "router listeners"
  INTERNET_PID=$LAN_LAST_PID
}
internet_down() {
  [[ -n $INTERNET_PID ]] || return 0
  own_namespace_stop "$INTERNET_PID"
  INTERNET_PID=""
}
camera_up() {
  [[ -z $CAMERA_PID ]] || return 0
  lan_listen camera "$LIFETIME" 554 || die "camera's watched port"
  CAMERA_PID=$LAN_LAST_PID
}
camera_down() {
  [[ -n $CAMERA_PID ]] || return 0
  own_namespace_stop "$CAMERA_PID"
  CAMERA_PID=""
}
internet_up
camera_up

# --- the agent ---------------------------------------------------------------------

TOKEN=$(openssl rand -hex 24)
readonly TOKEN
AGENT="" AGENT_LOG=""

# start_agent NAME EXTRA_JSON: a fresh data directory with one paired phone
# and EXTRA_JSON's settings; the agent's pid in AGENT, its log in AGENT_LOG.
start_agent() {
  local name=$1 extra=$2 data="$TOP/$1.data"
  mkdir -m 700 "$data" || die "cannot make $data"
  cat >"$data/config.json" <<JSON
{
  "name": "soak",
  "port": $AGENT_PORT,
  "paired": [{"tokenHash": "$(printf %s "$TOKEN" | sha256sum | cut -d' ' -f1)", "device": "soak phone", "created": "2026-01-01T00:00:00Z"}]$extra
}
JSON
  AGENT_LOG="$TOP/$name.log"
  lan_start "$AGENT_NS" "$TOP/$name.out" "$AGENT_LOG" \
    timeout -s TERM -k 5 "$LIFETIME" env PATH="$STAND_INS:$PATH" BRIMOL_DATA="$data" \
    BRIMOL_INTERNET_TARGETS=192.168.77.1:443,192.168.77.1:80 \
    BRIMOL_SPEEDTEST_URL=http://192.168.77.1:9 BRIMOL_TELEGRAM_API=http://192.168.77.1:9 \
    "$BIN" run
  find_started_agent "$LAN_LAST_PID" "$AGENT_LOG"
}

stop_agent() {
  own_namespace_stop "$AGENT"
}

# sample: "rss_kib fds threads" of the agent, each the least of 5 readings
# 0.2 s apart, so that a probe's socket or a short-lived worker caught in
# flight does not count.
sample() {
  local i rss fds threads best_rss="" best_fds="" best_threads=""
  for ((i = 0; i < 5; i++)); do
    rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$AGENT/status") || return 1
    threads=$(awk '/^Threads:/ {print $2}' "/proc/$AGENT/status") || return 1
    fds=$(find "/proc/$AGENT/fd" -mindepth 1 -maxdepth 1 | wc -l)
    [[ -z $best_rss || $rss -lt $best_rss ]] && best_rss=$rss
    [[ -z $best_fds || $fds -lt $best_fds ]] && best_fds=$fds
    [[ -z $best_threads || $threads -lt $best_threads ]] && best_threads=$threads
    sleep 0.2
  done
  echo "$best_rss $best_fds $best_threads"
}

# What the agent's descriptors point at, one per line, sorted.
descriptor_targets() {
  local fd
  for fd in "/proc/$AGENT/fd/"*; do
    readlink "$fd"
  done | sed 's/\[[0-9]*\]$/[…]/' | sort | uniq -c
}

mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }

# The agent's resident memory by kind (heap and stacks, mapped files), and
# its proportional share of shared pages.
memory_parts() {
  echo "$(awk '/^Rss(Anon|File|Shmem):/ { printf "%s%s %.1f MiB", sep, $1, $2 / 1024; sep = ", " }' "/proc/$AGENT/status"); Pss $(awk '/^Pss:/ { printf "%.1f MiB", $2 / 1024 }' "/proc/$AGENT/smaps_rollup")"
}

# --- the soak ------------------------------------------------------------------------

soak() {
  start_agent soak ', "scanEveryMinutes": 1'
  echo "soak: agent $AGENT started; $MINUTES minutes of load, scans every minute" >&2
  wait_scans 1 120 "$AGENT_LOG" || die "the agent's first scan did not end: $(tail -n 5 "$AGENT_LOG")"

  local watch code
  watch="{\"hosts\":[{\"id\":\"cam\",\"name\":\"Camera\",\"ip\":\"$CAMERA_IP\",\"port\":554,\"kind\":\"camera\"}]}"
  code=$(lan_exec "$PHONE_NS" curl -sk --noproxy '*' -m 10 -o "$TOP/watch.reply" -w '%{http_code}' -X POST \
    -H "Authorization: Bearer $TOKEN" -H 'Content-Type: application/json' --data "$watch" \
    "https://$AGENT_IP:$AGENT_PORT/api/watch")
  [[ $code == 200 ]] || die "POST /api/watch from the phone: $code $(cat "$TOP/watch.reply" 2>/dev/null)"

  # The dashboard's reads, as one refresh of the page makes them, every
  # POLL_EVERY seconds; one line "curl_status http_code path" per request.
  local polls=$(((MINUTES * 60 + 300) / POLL_EVERY))
  # shellcheck disable=SC2016 # the loop's variables are its own
  lan_start "$AGENT_NS" /dev/null "$TOP/poller.err" timeout "$LIFETIME" bash -c '
    port=$1 count=$2 every=$3 out=$4
    for ((i = 0; i < count; i++)); do
      for path in / /api/status /api/events /api/devices "/api/latency?hours=24"; do
        code=$(curl -s --noproxy "*" -m 10 -o /dev/null -w "%{http_code}" "http://localhost:$port$path")
        echo "$? $code $path" >>"$out"
      done
      sleep "$every"
    done' poller "$DASHBOARD_PORT" "$polls" "$POLL_EVERY" "$TOP/poll.lines"
  local poller=$LAN_LAST_PID

  sleep 3
  local start
  start=$(sample) || die "the agent ended: $(tail -n 5 "$AGENT_LOG")"
  descriptor_targets >"$TOP/fds.start"
  local scans_start
  scans_start=$(scans_done "$AGENT_LOG")
  local start_parts
  start_parts=$(memory_parts)
  echo "soak: after the first scan: VmRSS $(mib "${start%% *}") ($start_parts), descriptors and threads ${start#* }" >&2

  # Every minute: the outages change, then wrk on each route for BURST s.
  # The camera's port is down on even minutes; the internet targets are
  # down from minute 1 of every three to the next (a minute, two checks).
  local m t_minute route out now trace=""
  for ((m = 0; m < MINUTES; m++)); do
    t_minute=$(date +%s)
    if ((m % 2 == 0)); then camera_down; else camera_up; fi
    if ((m % 3 == 1)); then internet_down; else internet_up; fi
    for route in status devices; do
      out="$TOP/wrk.$route.$m"
      lan_exec "$PHONE_NS" wrk -t2 -c64 -d"${BURST}s" --latency -H "Authorization: Bearer $TOKEN" \
        "https://$AGENT_IP:$AGENT_PORT/api/$route" >"$out" 2>&1 || die "wrk failed: $(cat "$out")"
      wrk_figures 0 "$HZ" <"$out" >"$TOP/burst.$route.$m" || die "cannot read wrk's figures: $(cat "$out")"
    done
    kill -0 "$AGENT" 2>/dev/null || die "the agent ended in minute $m: $(tail -n 5 "$AGENT_LOG")"
    trace+=" $(awk '/^VmRSS:/ {print $2}' "/proc/$AGENT/status")"
    echo "  minute $((m + 1)): /api/status $(cut -d' ' -f1 "$TOP/burst.status.$m"), /api/devices $(cut -d' ' -f1 "$TOP/burst.devices.$m"), VmRSS $(mib "${trace##* }")" >&2
    now=$(date +%s)
    ((m + 1 == MINUTES)) || sleep $((t_minute + 60 > now ? t_minute + 60 - now : 0))
  done

  # The end: the poller stopped, both listeners up as at the start, a
  # quiet minute (the agent gives freed memory back once a minute), and the
  # sample taken after the next scan, as the first one was.
  own_namespace_stop "$poller"
  camera_up
  internet_up
  sleep 65
  wait_scans $(($(scans_done "$AGENT_LOG") + 1)) 150 "$AGENT_LOG" || die "no scan after the load: $(tail -n 5 "$AGENT_LOG")"
  sleep 3
  local end
  end=$(sample) || die "the agent ended: $(tail -n 5 "$AGENT_LOG")"
  local end_parts
  end_parts=$(memory_parts)
  descriptor_targets >"$TOP/fds.end"
  local scans=$(($(scans_done "$AGENT_LOG") - scans_start))

  # The agent's log lines that tell of an error or a failure.
  grep -iE 'error|fail' "$AGENT_LOG" >"$TOP/log.errors"

  "$PY" - "$TOP" "$MINUTES" "$start" "$end" "$trace" "$scans" <<'PY'
import glob, sys

top, minutes, start, end, trace, scans = sys.argv[1], int(sys.argv[2]), sys.argv[3].split(), sys.argv[4].split(), sys.argv[5].split(), int(sys.argv[6])

def load(path):
    with open(path) as f:
        return {k: float(v) for k, v in (kv.split("=", 1) for kv in f.read().split())}

wrk = {"status": [], "devices": []}
for route in wrk:
    for m in range(minutes):
        wrk[route].append(load(f"{top}/burst.{route}.{m}"))
polls = [line.split(" ", 2) for line in open(f"{top}/poll.lines").read().splitlines()]
poll_bad = [p for p in polls if p[0] != "0" or not p[1].startswith("2")]
log_errors = open(f"{top}/log.errors").read().splitlines()

print(f"soak: {minutes} minutes, {scans} scans after the first, wrk -t2 -c64 from the phone with the token (10 s per route each minute),")
print(f"      the dashboard read every 3 s on localhost, the camera's port down every other minute, the internet targets down a minute in three")
for route, runs in wrk.items():
    req = sum(r["requests"] for r in runs)
    err = sum(r["errors"] for r in runs)
    bad = sum(r["non2xx"] for r in runs)
    rps = sorted(r["rps"] for r in runs)
    print(f"  wrk GET /api/{route:<8} {int(req):9d} requests, {int(err)} socket errors, {int(bad)} non-2xx;"
          f" req/s per burst {rps[0]:.0f} to {rps[-1]:.0f} (median {rps[len(rps) // 2]:.0f})")
print(f"  dashboard poller      {len(polls):9d} requests, {len(poll_bad)} failed or non-2xx")
for p in poll_bad[:10]:
    print(f"    curl status {p[0]}, HTTP {p[1]}: {p[2]}")
print(f"  agent log lines with error/fail: {len(log_errors)}")
for line in log_errors[:20]:
    print(f"    {line}")
print(f"  VmRSS after the first scan {int(start[0]) / 1024:.1f} MiB, at the end {int(end[0]) / 1024:.1f} MiB;"
      f" after each minute's bursts: " + " ".join(f"{int(k) / 1024:.1f}" for k in trace))
print(f"  descriptors {start[1]} at the start, {end[1]} at the end; threads {start[2]} at the start, {end[2]} at the end")
PY

  local errors growth rss_ratio
  errors=$("$PY" - "$TOP" "$MINUTES" <<'PY'
import sys
top, minutes = sys.argv[1], int(sys.argv[2])
total = 0
for route in ("status", "devices"):
    for m in range(minutes):
        kv = dict(x.split("=") for x in open(f"{top}/burst.{route}.{m}").read().split())
        total += int(kv["errors"]) + int(kv["non2xx"])
for line in open(f"{top}/poll.lines"):
    rc, code, _ = line.split(" ", 2)
    total += rc != "0" or not code.startswith("2")
total += sum(1 for _ in open(f"{top}/log.errors"))
print(total)
PY
  )
  read -r rss0 fd0 th0 <<<"$start"
  read -r rss1 fd1 th1 <<<"$end"
  rss_ratio=$(awk -v a="$rss1" -v b="$rss0" 'BEGIN { printf "%.3f", a / b }')
  growth=$(awk -v a="$rss1" -v b="$rss0" 'BEGIN { printf "%+.1f%%", (a / b - 1) * 100 }')
  if ! diff -q "$TOP/fds.start" "$TOP/fds.end" >/dev/null; then
    echo "  descriptors by target, start then end:"
    diff "$TOP/fds.start" "$TOP/fds.end" | sed 's/^/    /'
  fi
  echo "  VmRSS growth $growth (target ≤ +10%); after the first scan: $start_parts; at the end: $end_parts"
  figure "soak errors ($MINUTES min)" "$errors" - - - 0
  figure "soak VmRSS at the end" "$(mib "$rss1")" "VmRSS after the first scan" "$(mib "$rss0")" "$rss_ratio" "≤ 1.10"
  figure "soak descriptors at the end" "$fd1" "descriptors at the start" "$fd0" \
    "$(awk -v a="$fd1" -v b="$fd0" 'BEGIN { printf "%.2f", a / b }')" "= 1"
  figure "soak threads at the end" "$th1" "threads at the start" "$th0" \
    "$(awk -v a="$th1" -v b="$th0" 'BEGIN { printf "%.2f", a / b }')" "= 1"
  stop_agent
}

# --- idle --------------------------------------------------------------------------------

idle() {
  camera_up
  internet_up
  start_agent idle ",
  \"watch\": [{\"id\": \"cam\", \"name\": \"Camera\", \"ip\": \"$CAMERA_IP\", \"port\": 554, \"kind\": \"camera\"}]"
  echo "soak: idle agent $AGENT started (default settings: scans every 5 minutes), no client" >&2
  wait_scans 1 120 "$AGENT_LOG" || die "the idle agent's first scan did not end: $(tail -n 5 "$AGENT_LOG")"
  sleep 10
  local c0 c1 t0 t1 scans0 rss hour_c0 hour_t0
  scans0=$(scans_done "$AGENT_LOG")
  t0=$(date +%s%N)
  c0=$(cpu_ticks "$AGENT") || die "the agent ended"
  hour_c0=$c0 hour_t0=$t0
  sleep "$IDLE_WINDOW"
  c1=$(cpu_ticks "$AGENT") || die "the agent ended"
  t1=$(date +%s%N)
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$AGENT/status")
  (($(scans_done "$AGENT_LOG") == scans0)) || die "a scan ran inside the idle window"
  local seconds pct
  seconds=$(awk -v ns=$((t1 - t0)) 'BEGIN { printf "%.1f", ns / 1e9 }')
  pct=$(awk -v t=$((c1 - c0)) -v hz="$HZ" -v s="$seconds" 'BEGIN { printf "%.3f", t / hz / s * 100 }')
  echo "idle: no client, between two scans (from 10 s after the first scan, $seconds s)"
  echo "  CPU $(awk -v t=$((c1 - c0)) -v hz="$HZ" 'BEGIN { printf "%.2f", t / hz }') s = $pct % of one core (target ≤ 0.05 %; ticks of $((1000 / HZ)) ms)"
  echo "  VmRSS $(mib "$rss") (target ≤ 16 MiB): $(memory_parts)"
  figure "idle CPU between scans" "$pct %" - - - "≤ 0.05 %"
  figure "idle VmRSS" "$(mib "$rss")" - - - "≤ 16 MiB"

  if ((HOUR)); then
    # In steps of 5 minutes at most, each printing the average so far.
    local left step
    for ((step = 0; step < HOUR_SECONDS / 300 + 1; step++)); do
      left=$((HOUR_SECONDS - ($(date +%s%N) - hour_t0) / 1000000000))
      ((left > 0)) || break
      sleep $((left < 300 ? left : 300))
      c1=$(cpu_ticks "$AGENT") || die "the agent ended during the hour"
      t1=$(date +%s%N)
      awk -v t=$((c1 - hour_c0)) -v hz="$HZ" -v ns=$((t1 - hour_t0)) -v n=$(($(scans_done "$AGENT_LOG") - scans0)) \
        'BEGIN { printf "  hour so far: %.0f s, %d scans, CPU %.3f %%\n", ns / 1e9, n, t / hz / (ns / 1e9) * 100 }' >&2
    done
    rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$AGENT/status")
    seconds=$(awk -v ns=$((t1 - hour_t0)) 'BEGIN { printf "%.1f", ns / 1e9 }')
    pct=$(awk -v t=$((c1 - hour_c0)) -v hz="$HZ" -v s="$seconds" 'BEGIN { printf "%.3f", t / hz / s * 100 }')
    echo "idle hour: $seconds s, $(($(scans_done "$AGENT_LOG") - scans0)) scans, CPU $(awk -v t=$((c1 - hour_c0)) -v hz="$HZ" 'BEGIN { printf "%.2f", t / hz }') s = $pct % of one core (target ≤ 0.2 %); VmRSS at its end $(mib "$rss")"
    figure "idle CPU over an hour, 5-minute scans" "$pct %" - - - "≤ 0.2 %"
  fi
  stop_agent
}

for phase in $PHASES; do
  case $phase in
    soak) soak ;;
    idle) idle ;;
    *) die "unknown phase $phase (soak, idle)" ;;
  esac
done
