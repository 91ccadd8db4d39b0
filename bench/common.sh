# shellcheck shell=bash
# The start every shell benchmark shares, sourced first, once the benchmark
# has set NAME (its name, the first word of its messages):
# - unset variables and failures inside pipelines are errors;
# - ROOT is the repository, PY Debian's python3, STAND_INS the system
#   tests' stand-in tools (among them a ufw that changes nothing, found
#   before any real one, as the agent runs as root), HZ the clock ticks
#   per second of /proc's CPU times; no proxy is set for what it starts;
# - what it needs (needs.sh), network namespaces of its own behind the
#   guard (own_namespace.sh), the test LAN (lan_namespaces.sh) and the
#   clean-up at its exit (at_exit.sh): the system tests' own pieces, so
#   that a benchmark refuses on the same doubts as a test; root, or exit
#   status 2;
# - the figure lines of bench/run's table (figure.sh);
# - die, refuse and the helpers below.
# What this file sets is for the benchmark that sources it:
# shellcheck disable=SC2034
set -uo pipefail

ROOT="$(cd "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/.." && pwd)"
readonly ROOT
readonly PY=/usr/bin/python3
readonly STAND_INS="$ROOT/tests/system/stand_ins"
HZ=$(getconf CLK_TCK)
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy no_proxy NO_PROXY ProgramData

# shellcheck source=../tests/system/needs.sh
source "$ROOT/tests/system/needs.sh"
# shellcheck source=../tests/system/at_exit.sh
source "$ROOT/tests/system/at_exit.sh"
# shellcheck source=../tests/system/lan_namespaces.sh
source "$ROOT/tests/system/lan_namespaces.sh"
# shellcheck source=figure.sh
source "$ROOT/bench/figure.sh"
need_root

# die WHY: a measurement failed; exit status 1.
die() {
  echo "$NAME: $*" >&2
  exit 1
}

# refuse WHY: the benchmark will not run as asked (a namespace exists
# already, a wrong setting); exit status 3.
refuse() {
  echo "$NAME: REFUSED: $*" >&2
  exit 3
}

# bench_settings NAME=NORMAL/QUICK...: each NAME (a count or a number of
# seconds) from the environment, else NORMAL, or QUICK when QUICK=1 (short
# runs, for trying). Refuses unless each is a whole number above 0.
# Exported, for a run inside a namespace of the benchmark's own, and
# read-only.
bench_settings() {
  local spec name normal
  for spec in "$@"; do
    name=${spec%%=*}
    normal=${spec#*=}
    [[ ${QUICK:-0} == 1 ]] && normal=${normal#*/}
    printf -v "$name" '%s' "${!name:-${normal%/*}}"
    [[ ${!name} =~ ^[1-9][0-9]*$ ]] || refuse "$name is a whole number above 0, not \"${!name}\""
    export "${name?}"
    readonly "${name?}"
  done
}

# agent_binary [PATH]: BIN is the real path of PATH (build/brimol-agent by
# default); exit status 2 unless it is a program.
agent_binary() {
  BIN=${1:-$ROOT/build/brimol-agent}
  [[ -x $BIN ]] || { echo "$NAME: $BIN is not a program; build first (ninja -C build brimol-agent)" >&2; exit 2; }
  BIN=$(realpath "$BIN")
}

# bench_lan ID HOST...: the test LAN of lan_namespaces.sh (sourced here),
# namespaces named "<ID>-…", with the hosts named, each at its address and
# with a MAC of its kind's maker: router .1, agent .10 (its default route
# via the router), camera .20, printer .30, pc .40, phone .50. AGENT_NS and
# PHONE_NS are the agent's and the phone's namespaces. Refuses unless
# every namespace is one made here holding only the links made here.
bench_lan() {
  local id=$1 host
  shift
  lan_init "$id" "$TOP" || die "cannot set up the test LAN"
  lan_make_bridge || die "cannot make the bridge"
  for host in "$@"; do
    case $host in
      router) lan_add_host router 1 50:C7:BF:00:00:01 ;;      # TP-LINK
      agent) lan_add_host agent 10 00:1B:21:00:00:10 gw ;;    # Intel Corporate
      camera) lan_add_host camera 20 C0:56:E3:00:00:20 ;;     # Hikvision
      printer) lan_add_host printer 30 3C:52:82:00:00:30 ;;   # Hewlett Packard
      pc) lan_add_host pc 40 F8:BC:12:00:00:40 ;;             # Dell
      phone) lan_add_host phone 50 00:0D:93:00:00:50 ;;       # Apple
      media) lan_add_host media 60 02:00:00:00:00:60 ;;       # locally administered
      *) die "no such host on the benchmarks' LAN: $host" ;;
    esac || die "cannot add the $host"
  done
  AGENT_NS=$(lan_host_ns agent)
  PHONE_NS=$(lan_host_ns phone)
  lan_check_all || refuse "the namespaces are not what this script made"
}

# run_in_own_namespace NS PREFIX LIFETIME SCRIPT: a scratch folder TOP from
# PREFIX (readable by all, for servers that drop root), then "bash SCRIPT
# --inside BIN TOP" in namespace NS, which holds lo alone (own_namespace_run,
# behind the guard), for LIFETIME seconds and a minute more at most; exits
# with its status, having removed NS and TOP.
run_in_own_namespace() {
  local ns=$1 prefix=$2 lifetime=$3 script=$4
  scratch_dir "$prefix"
  chmod 755 "$TOP"
  own_namespace_run "$ns" $((lifetime + 60)) bash "$script" --inside "$BIN" "$TOP"
  exit
}

# child_of PID: the one child process of PID (waits up to 5 s for it).
child_of() {
  local i c
  for ((i = 0; i < 50; i++)); do
    c=$(pgrep -P "$1" | head -n 1)
    [[ -n $c ]] && { echo "$c"; return 0; }
    sleep 0.1
  done
  return 1
}

# find_started_agent TIMEOUT_PID LOG: AGENT is the agent that "timeout …
# env … $BIN run" started as process TIMEOUT_PID: timeout's child once env
# has exec'd BIN (within 10 s); dies with the end of LOG, the agent's log,
# when it does not come.
find_started_agent() {
  local i c
  for ((i = 0; i < 100; i++)); do
    c=$(pgrep -P "$1" | head -n 1)
    if [[ -n $c && $(readlink "/proc/$c/exe" 2>/dev/null) == "$BIN" ]]; then
      AGENT=$c
      return 0
    fi
    sleep 0.1
  done
  die "the agent did not start: $(tail -n 20 "$2")"
}

# The log line with which the agent ends a scan of the benchmarks' LAN.
readonly SCAN_LINE="scan: [0-9]+ devices online on 192\.168\.77\.0/24"

# scans_done LOG: how many scans the agent's log LOG says have ended.
scans_done() { grep -cE "$SCAN_LINE" "$1"; }

# wait_scans N LIMIT LOG: waits until LOG holds N scan lines, polling every
# 20 ms (the resolution of a scan's measured time); false after LIMIT
# seconds or once AGENT has ended.
wait_scans() {
  local i
  for ((i = 0; i < $2 * 50; i++)); do
    (($(scans_done "$3") >= $1)) && return 0
    kill -0 "$AGENT" 2>/dev/null || return 1
    sleep 0.02
  done
  return 1
}
