#!/usr/bin/env bash
# The agent's HTTPS API server against nginx on loopback, in the same run:
# wrk on GET /api/hello (requests per second, p99 latency, the server's CPU
# time per request), one 1 GiB GET /speed/__down with curl (throughput), and
# the resident memory of 1000 idle keep-alive TLS connections. The agent and
# nginx take turns, the order swapped each round. See README.md beside this
# file.
#
#   bash bench/api_bench.sh [path to brimol-agent]     (default: build/brimol-agent)
#   ROUNDS=7 DURATION=30 bash bench/api_bench.sh build/brimol-agent
#   QUICK=1 bash bench/api_bench.sh build/brimol-agent  (3 rounds of 3 s: for trying)
#
# Needs root (a network namespace of its own), nginx and wrk
# (apt-get install nginx wrk), curl, openssl and python3. The script makes the
# namespace brapi-<pid>, which holds nothing but lo, and re-runs itself inside
# it behind the guard of tests/system/own_namespace.sh, which refuses to
# start it unless it is exactly there. The agent,
# nginx, wrk, curl and the idle-connection client all run in it, and the
# agent's outside addresses point at a closed loopback port. Servers and
# helpers end by themselves after a bound; on exit the script stops what it
# started by process id and deletes the namespace and its files by name.
# Exit status 0 when it printed its figures, 1 when a measurement failed,
# 2 when something is missing, 3 when it refused.
readonly NAME=api_bench
# shellcheck source=common.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/common.sh"
SELF="$(realpath "${BASH_SOURCE[0]}")"
readonly SELF
# shellcheck source=https_reference.sh
source "$ROOT/bench/https_reference.sh"
bench_settings ROUNDS=5/3 DURATION=20/3
readonly THREADS=2 CONNECTIONS=64          # wrk -t2 -c64
readonly DOWN_BYTES=1073741824             # 1 GiB, the largest count /speed/__down serves
readonly IDLE_CONNS=1000
readonly AGENT_PORT=17621                  # and its dashboard on 17622
readonly NGINX_PORT=17631
readonly CLOSED=127.0.0.1:9                # nothing listens there
# Every server and helper ends by itself after this many seconds.
readonly LIFETIME=$((ROUNDS * (2 * DURATION + 60) + 300))

# ---------------------------------------------------------------------------
# Inside the namespace: the servers, the clients and the figures
# ---------------------------------------------------------------------------

# inner_main BIN TOP: in the namespace, with TOP the scratch folder.
inner_main() {
  BIN=$1 TOP=$2
  STARTED=()
  at_exit inner_cleanup

  start_agent
  start_nginx
  tls_info
  # Let both settle after their start (the agent's first checks and save).
  sleep 5

  echo "api_bench: idle connections, $IDLE_CONNS at a time" >&2
  idle_connections agent "$AGENT_PORT" "$AGENT"
  idle_connections nginx "$NGINX_PORT" "$NGINX_MASTER" "${NGINX_WORKERS[@]}"

  echo "api_bench: warm-up (unmeasured)" >&2
  local warm=$((DURATION / 5 < 2 ? 2 : DURATION / 5))
  for port in "$AGENT_PORT" "$NGINX_PORT"; do
    wrk -t"$THREADS" -c"$CONNECTIONS" -d"${warm}s" "https://127.0.0.1:$port/api/hello" >/dev/null 2>&1 ||
      die "wrk warm-up on port $port failed"
    curl -sk --noproxy '*' -m 60 -o /dev/null "https://127.0.0.1:$port/speed/__down?bytes=$DOWN_BYTES" ||
      die "warm-up download on port $port failed"
  done

  echo "api_bench: $ROUNDS rounds of wrk -t$THREADS -c$CONNECTIONS -d${DURATION}s and a 1 GiB download, agent and nginx in turn" >&2
  local r
  for ((r = 1; r <= ROUNDS; r++)); do
    if ((r % 2)); then
      hello_round agent "$r"; hello_round nginx "$r"
      down_round agent "$r"; down_round nginx "$r"
    else
      hello_round nginx "$r"; hello_round agent "$r"
      down_round nginx "$r"; down_round agent "$r"
    fi
    echo "  round $r: agent $(cut -d' ' -f1-3 "$TOP/hello.agent.$r") $(cut -d' ' -f1 "$TOP/down.agent.$r");" \
      "nginx $(cut -d' ' -f1-3 "$TOP/hello.nginx.$r") $(cut -d' ' -f1 "$TOP/down.nginx.$r")" >&2
  done
  kill -0 "$AGENT" 2>/dev/null || die "the agent ended during the rounds: $(tail -n 5 "$TOP/agent.err")"
  [[ "$(pgrep -P "$NGINX_MASTER" | sort | paste -sd' ')" == "$(printf '%s\n' "${NGINX_WORKERS[@]}" | sort | paste -sd' ')" ]] ||
    die "nginx's workers changed during the rounds: $(tail -n 5 "$TOP/nginx/logs/error.log")"

  report
}

# shellcheck disable=SC2317  # run at the exit
inner_cleanup() {
  local pid
  for pid in "${STARTED[@]}"; do
    kill -TERM "$pid" 2>/dev/null
  done
  for pid in "${STARTED[@]}"; do
    wait "$pid" 2>/dev/null
  done
}

# wait_answer PORT PID: until GET /api/hello answers on PORT (30 s at most).
wait_answer() {
  local i
  for ((i = 0; i < 150; i++)); do
    curl -sfk --noproxy '*' -m 2 -o /dev/null "https://127.0.0.1:$1/api/hello" && return 0
    kill -0 "$2" 2>/dev/null || return 1
    sleep 0.2
  done
  return 1
}

start_agent() {
  local data="$TOP/agent-data"
  mkdir -m 700 "$data" || die "cannot make $data"
  echo "{\"port\": $AGENT_PORT}" >"$data/config.json"
  timeout -s TERM -k 5 "$LIFETIME" env PATH="$STAND_INS:$PATH" \
    BRIMOL_DATA="$data" BRIMOL_INTERNET_TARGETS="$CLOSED" \
    BRIMOL_SPEEDTEST_URL="http://$CLOSED" BRIMOL_TELEGRAM_API="http://$CLOSED" \
    "$BIN" run </dev/null >"$TOP/agent.out" 2>"$TOP/agent.err" &
  STARTED+=($!)
  find_started_agent "$!" "$TOP/agent.err"
  wait_answer "$AGENT_PORT" "$AGENT" || die "the agent does not answer on $AGENT_PORT: $(tail -n 5 "$TOP/agent.err")"
  mkdir -p "$TOP/www/api" "$TOP/www/speed"
  curl -sfk --noproxy '*' -m 5 -D "$TOP/head.agent" -o "$TOP/www/api/hello" \
    "https://127.0.0.1:$AGENT_PORT/api/hello" || die "cannot fetch the agent's /api/hello"
}

# nginx as a reference: the same TLS key type (ECDSA P-256), two workers for
# the two cores, keep-alive that wrk never runs out of, no access log, the
# agent's /api/hello reply as a static file and a sparse 1 GiB file of zeros.
start_nginx() {
  local d="$TOP/nginx" failed
  truncate -s "$DOWN_BYTES" "$TOP/www/speed/__down" || die "cannot make the 1 GiB file"
  failed=$(nginx_setup "$d" "127.0.0.1:$NGINX_PORT" "$TOP/www" \
    'location = /api/hello { default_type application/json; } location = /speed/__down { default_type application/octet-stream; }') ||
    die "$failed"
  timeout -s TERM -k 5 "$LIFETIME" nginx -p "$d/" -e "$d/logs/error.log" -c "$d/nginx.conf" \
    </dev/null >"$d/logs/stdout" 2>&1 &
  STARTED+=($!)
  NGINX_MASTER=$(child_of $!) || die "nginx did not start: $(cat "$d/logs/stdout")"
  wait_answer "$NGINX_PORT" "$NGINX_MASTER" || die "nginx does not answer on $NGINX_PORT: $(cat "$d/logs/error.log")"
  mapfile -t NGINX_WORKERS < <(pgrep -P "$NGINX_MASTER")
  ((${#NGINX_WORKERS[@]} == 2)) || die "nginx runs ${#NGINX_WORKERS[@]} workers, not 2"
  curl -sfk --noproxy '*' -m 5 -D "$TOP/head.nginx" -o "$TOP/nginx-hello" "https://127.0.0.1:$NGINX_PORT/api/hello" ||
    die "cannot fetch nginx's /api/hello"
  cmp -s "$TOP/nginx-hello" "$TOP/www/api/hello" || die "nginx does not serve the agent's /api/hello bytes"
}

# What curl (the download client) and openssl negotiate with each server.
tls_info() {
  local name port
  for name in agent nginx; do
    [[ $name == agent ]] && port=$AGENT_PORT || port=$NGINX_PORT
    curl -skv --noproxy '*' -m 5 -o /dev/null "https://127.0.0.1:$port/api/hello" 2>&1 |
      sed -n 's/^\* SSL connection using //p' | head -n 1 >"$TOP/tls.$name"
    openssl s_client -brief -connect "127.0.0.1:$port" </dev/null 2>&1 |
      awk -F': ' '/^Signature type|^Server Temp Key|^Peer signature type/ {printf "%s%s", sep, $2; sep=", "}' \
        >"$TOP/tls-key.$name"
    echo >>"$TOP/tls-key.$name"
  done
}

# status_sum FIELD PID...: a /proc/<pid>/status field (kB or a count), summed.
status_sum() {
  local field=$1
  shift
  local pid
  for pid in "$@"; do cat "/proc/$pid/status"; done | awk -v f="$field:" '$1 == f {n += $2} END {print n + 0}'
}
established() {
  ss -Htn state established "( sport = :$1 )" | wc -l
}

# hello_round NAME ROUND: one wrk run against NAME's /api/hello.
hello_round() {
  local name=$1 r=$2 port pids c0 c1 out="$TOP/wrk.$1.$2"
  if [[ $name == agent ]]; then port=$AGENT_PORT pids=("$AGENT"); else port=$NGINX_PORT pids=("$NGINX_MASTER" "${NGINX_WORKERS[@]}"); fi
  c0=$(cpu_ticks "${pids[@]}") || die "$name ended"
  wrk -t"$THREADS" -c"$CONNECTIONS" -d"${DURATION}s" --latency "https://127.0.0.1:$port/api/hello" >"$out" 2>&1 ||
    die "wrk against $name failed: $(cat "$out")"
  c1=$(cpu_ticks "${pids[@]}") || die "$name ended"
  wrk_figures $((c1 - c0)) "$HZ" <"$out" >"$TOP/hello.$name.$r" || die "cannot read wrk's figures: $(cat "$out")"
}

# down_round NAME ROUND: one 1 GiB download from NAME with curl.
down_round() {
  local name=$1 r=$2 port pids c0 c1 got
  if [[ $name == agent ]]; then port=$AGENT_PORT pids=("$AGENT"); else port=$NGINX_PORT pids=("$NGINX_MASTER" "${NGINX_WORKERS[@]}"); fi
  c0=$(cpu_ticks "${pids[@]}") || die "$name ended"
  got=$(curl -sk --noproxy '*' -m 120 -o /dev/null -w '%{speed_download} %{size_download} %{http_code}' \
    "https://127.0.0.1:$port/speed/__down?bytes=$DOWN_BYTES") || die "the download from $name failed"
  c1=$(cpu_ticks "${pids[@]}") || die "$name ended"
  read -r speed size code <<<"$got"
  [[ $code == 200 && $size == "$DOWN_BYTES" ]] || die "the download from $name gave status $code and $size bytes"
  awk -v s="$speed" -v cpu=$((c1 - c0)) -v hz="$HZ" \
    'BEGIN { printf "mbs=%.1f cpu_s=%.2f\n", s / 1e6, cpu / hz }' >"$TOP/down.$name.$r"
}

# A client that holds idle keep-alive TLS connections: on "open" it opens N,
# each with a full handshake and one GET /api/hello answered 200, and keeps
# them; on "close" it closes them all. It ends by itself after LIFETIME.
write_idle_client() {
  cat >"$TOP/idle_client.py" <<'PY'
import os, socket, ssl, sys, threading

port, count, lifetime = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
limit = threading.Timer(lifetime, lambda: os._exit(4))
limit.daemon = True
limit.start()
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
ctx.check_hostname = False
ctx.verify_mode = ssl.CERT_NONE
request = b"GET /api/hello HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % port

def one():
    s = ctx.wrap_socket(socket.create_connection(("127.0.0.1", port), timeout=10), server_hostname="localhost")
    s.sendall(request)
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(65536)
        if not chunk:
            raise OSError("closed before the reply's header")
        data += chunk
    head, body = data.split(b"\r\n\r\n", 1)
    lines = head.split(b"\r\n")
    if lines[0].split()[1] != b"200":
        raise OSError("status line " + lines[0].decode(errors="replace"))
    length = [int(l.split(b":", 1)[1]) for l in lines[1:] if l.lower().startswith(b"content-length:")]
    if len(length) != 1:
        raise OSError("no Content-Length")
    while len(body) < length[0]:
        chunk = s.recv(65536)
        if not chunk:
            raise OSError("closed inside the body")
        body += chunk
    return s

held = []
for line in sys.stdin:
    cmd = line.strip()
    if cmd == "open":
        try:
            held = [one() for _ in range(count)]
            print("open", len(held), flush=True)
        except OSError as e:
            print("error", len(held), e, flush=True)
    elif cmd == "close":
        for s in held:
            s.close()
        held = []
        print("closed", flush=True)
    else:
        break
PY
}

# idle_connections NAME PORT PID...: the memory and threads of NAME's
# processes (for nginx, the first is the master and the rest its workers)
# before, with IDLE_CONNS idle connections open, after they closed, with as
# many new ones, and after those closed.
idle_connections() {
  local name=$1 port=$2
  shift 2
  local all=("$@") workers=("$@") out="$TOP/idle.$name" reply i step
  [[ $name == nginx ]] && workers=("${@:2}")
  [[ -f $TOP/idle_client.py ]] || write_idle_client
  coproc IDLE { ulimit -n 4096 && exec "$PY" "$TOP/idle_client.py" "$port" "$IDLE_CONNS" "$LIFETIME" 2>"$TOP/idle_client.err"; }
  STARTED+=("$IDLE_PID")
  measure() {  # measure STEP
    sleep 1
    echo "$1_rss_kb=$(status_sum VmRSS "${workers[@]}") $1_threads=$(status_sum Threads "${all[@]}") $1_conns=$(established "$port")" >>"$out"
  }
  : >"$out"
  measure before
  for step in first second; do
    echo open >&"${IDLE[1]}"
    read -r -t 120 reply <&"${IDLE[0]}" || die "the idle client did not answer: $(cat "$TOP/idle_client.err")"
    [[ $reply == "open $IDLE_CONNS" ]] || die "the idle client against $name: $reply"
    measure "$step"
    echo close >&"${IDLE[1]}"
    read -r -t 60 reply <&"${IDLE[0]}" || die "the idle client did not close"
    for ((i = 0; i < 100; i++)); do
      (($(established "$port") == 0)) && break
      sleep 0.1
    done
    measure "after_$step"
  done
  echo quit >&"${IDLE[1]}"
  wait "$IDLE_PID" 2>/dev/null
  tr '\n' ' ' <"$out" >"$out.line" && mv "$out.line" "$out"
}

report() {
  "$PY" - "$TOP" "$ROUNDS" "$DURATION" "$IDLE_CONNS" "$(cat "$TOP/tls.agent")" "$(cat "$TOP/tls.nginx")" \
    "$(cat "$TOP/tls-key.agent")" "$(cat "$TOP/tls-key.nginx")" "$(stat -c %s "$TOP/www/api/hello")" \
    "$(stat -c %s "$TOP/head.agent")" "$(stat -c %s "$TOP/head.nginx")" <<'PY'
import statistics, sys

top, rounds, duration, idle = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
tls = {"agent": sys.argv[5], "nginx": sys.argv[6]}
keys = {"agent": sys.argv[7], "nginx": sys.argv[8]}
hello_bytes = int(sys.argv[9])
head_bytes = {"agent": int(sys.argv[10]), "nginx": int(sys.argv[11])}

def load(path):
    with open(path) as f:
        return {k: float(v) for k, v in (kv.split("=", 1) for kv in f.read().split())}

def series(kind, name, field):
    return [load(f"{top}/{kind}.{name}.{r}")[field] for r in range(1, rounds + 1)]

def med(kind, name, field):
    v = series(kind, name, field)
    return statistics.median(v), min(v), max(v)

names = ("agent", "nginx")
print(f"GET /api/hello over HTTPS ({hello_bytes}-byte JSON body): wrk -t2 -c64 -d{duration}s --latency,"
      f" {rounds} rounds in turn; medians (min, max)")
for n in names:
    rps, p99, cpu = med("hello", n, "rps"), med("hello", n, "p99_us"), med("hello", n, "cpu_us")
    label = "agent" if n == "agent" else "reference: nginx"
    print(f"  {label:<17} {rps[0]:9.0f} req/s ({rps[1]:.0f}, {rps[2]:.0f})"
          f"   p99 {p99[0] / 1000:6.2f} ms ({p99[1] / 1000:.2f}, {p99[2] / 1000:.2f})"
          f"   cpu {cpu[0]:6.2f} µs/request ({cpu[1]:.2f}, {cpu[2]:.2f})")
errs = {n: (sum(series("hello", n, "errors")), sum(series("hello", n, "non2xx"))) for n in names}
def paired(kind, field):
    a, b = series(kind, "agent", field), series(kind, "nginx", field)
    v = [x / y for x, y in zip(a, b)]
    return " ".join(f"{x:.2f}" for x in v) + f"  (median {statistics.median(v):.2f})"
print(f"  agent / nginx, round by round: req/s {paired('hello', 'rps')}")
print(f"  {'':<31}cpu/request {paired('hello', 'cpu_us')}")
print(f"  {'':<31}p99 {paired('hello', 'p99_us')}")
print(f"  reply header: agent {head_bytes['agent']} bytes, nginx {head_bytes['nginx']} bytes; the same body")
print("  wrk socket errors / non-2xx replies, all rounds: "
      + ", ".join(f"{n} {int(e)} / {int(b)}" for n, (e, b) in errs.items()))

print(f"\nGET /speed/__down?bytes=1073741824 over HTTPS: curl -k -o /dev/null, {rounds} rounds in turn; medians (min, max)")
for n in names:
    mbs, cpu = med("down", n, "mbs"), med("down", n, "cpu_s")
    label = "agent" if n == "agent" else "reference: nginx"
    print(f"  {label:<17} {mbs[0]:7.1f} MB/s ({mbs[1]:.1f}, {mbs[2]:.1f})"
          f"   server cpu {cpu[0]:5.2f} s/GiB ({cpu[1]:.2f}, {cpu[2]:.2f})")
print(f"  agent / nginx, round by round: {paired('down', 'mbs')}")
for n in names:
    print(f"  TLS with {n}: {tls[n] or '?'}; {keys[n] or '?'}")

mem = {n: load(f"{top}/idle.{n}") for n in names}
print(f"\n{idle} idle keep-alive TLS connections (handshake and one GET /api/hello each), then closed, then {idle} new ones")
print(f"  {'':<17} {'before':>10} {'1st open':>10} {'closed':>10} {'2nd open':>10} {'closed':>10}   threads")
for n in names:
    m = mem[n]
    steps = ("before", "first", "after_first", "second", "after_second")
    label = "agent" if n == "agent" else "nginx workers"
    print(f"  {label + ' VmRSS':<17} " + " ".join(f"{m[s + '_rss_kb'] / 1024:6.1f} MiB" for s in steps)
          + "   " + " / ".join(str(int(m[s + "_threads"])) for s in steps))
    print(f"  {'  connections':<17} " + " ".join(f"{int(m[s + '_conns']):10d}" for s in steps))
per = {n: (mem[n]["first_rss_kb"] - mem[n]["before_rss_kb"]) / idle for n in names}
second = {n: (mem[n]["second_rss_kb"] - mem[n]["before_rss_kb"]) / idle for n in names}
growth = {n: mem[n]["second_rss_kb"] - mem[n]["first_rss_kb"] for n in names}
for n in names:
    print(f"  {n}: {per[n]:.1f} KiB per idle connection (1st 1000), {second[n]:.1f} KiB (2nd 1000, over the same"
          f" 'before'); 2nd open - 1st open {growth[n]:+.0f} KiB")

# The summary.
rows = []
figures = []  # the same rows as bench/figure.sh's lines, for bench/run's table
def row(figure, a, b, unit, fmt, target, met, figure_target):
    ratio = a / b if b else float("nan")
    rows.append((figure, f"{a:{fmt}} {unit}", f"{b:{fmt}} {unit}", f"{ratio:.2f}", target, "met" if met else "NOT met"))
    figures.append(("figure", figure, f"{a:{fmt}} {unit}".strip(), "nginx", f"{b:{fmt}} {unit}".strip(),
                    f"{ratio:.2f}" if b else "-", figure_target))

ar, nr = med("hello", "agent", "rps")[0], med("hello", "nginx", "rps")[0]
row("requests/s, GET /api/hello", ar, nr, "", ".0f", "ratio >= 1.0", ar >= nr, "≥ 1.0")
ap, np_ = med("hello", "agent", "p99_us")[0] / 1000, med("hello", "nginx", "p99_us")[0] / 1000
row("p99 latency, GET /api/hello", ap, np_, "ms", ".2f", "ratio <= 1.0", ap <= np_, "≤ 1.0")
ac, nc = med("hello", "agent", "cpu_us")[0], med("hello", "nginx", "cpu_us")[0]
row("server CPU per request", ac, nc, "µs", ".2f", "ratio <= 1.0", ac <= nc, "≤ 1.0")
ad, nd = med("down", "agent", "mbs")[0], med("down", "nginx", "mbs")[0]
row("1 GiB download", ad, nd, "MB/s", ".1f", "ratio >= 1.0", ad >= nd, "≥ 1.0")
row("RSS per idle connection", per["agent"], per["nginx"], "KiB", ".1f", "agent <= 80 KiB", per["agent"] <= 80, "≤ 80 KiB")
# Connections that have closed leave nothing behind: a second thousand
# costs no more than the first (within 1 KiB a connection, the allocator's
# settling).
more = {n: growth[n] / idle for n in names}
row("RSS, 2nd 1000 open - 1st 1000 open", more["agent"], more["nginx"], "KiB/conn", ".1f", "agent < 1 KiB/conn",
    more["agent"] < 1, "< 1 KiB/conn")
flat = {n: len({int(mem[n][s + "_threads"]) for s in ("before", "first", "after_first", "second", "after_second")}) == 1
        for n in names}
rows.append(("threads before/during/after",
             " / ".join(str(int(mem["agent"][s + "_threads"])) for s in ("before", "first", "after_second")),
             " / ".join(str(int(mem["nginx"][s + "_threads"])) for s in ("before", "first", "after_second")),
             "", "agent's flat", "met" if flat["agent"] else "NOT met"))

head = ("figure", "agent", "nginx", "ratio", "target", "")
widths = [max(len(str(r[i])) for r in rows + [head]) for i in range(6)]
print(f"\nsummary: medians of {rounds} rounds; memory from one pass")
for r in [head] + rows:
    print("  " + "  ".join(str(c).ljust(w) if i in (0, 4, 5) else str(c).rjust(w) for i, (c, w) in enumerate(zip(r, widths))).rstrip())
figures.append(("figure", "threads before/during/after", rows[-1][1], "nginx", rows[-1][2], "-", "flat"))
for f in figures:
    print("\t".join(f))
PY
}

# ---------------------------------------------------------------------------
# Outside: checks, the namespace, clean-up
# ---------------------------------------------------------------------------

if [[ ${1:-} == --inside ]]; then
  shift
  inner_main "$@"
  exit
fi

agent_binary "${1:-}"
need_tools nginx wrk curl openssl ss ip timeout pgrep "$PY"
run_in_own_namespace "brapi-$$" brimol-api-bench "$LIFETIME" "$SELF"
