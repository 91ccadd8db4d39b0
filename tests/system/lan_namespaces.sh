# shellcheck shell=bash
# The test LAN: network namespaces joined by a bridge, 192.168.77.0/24.
# Sourced by the LAN system test and the scan benchmark; run as a script
# only by lan_exec (below), as the guard in front of every command that is
# started inside a namespace.
#
# Layout: one namespace "<id>-lan" holds the bridge br0 and one veth end per
# host ("p-<host>"); each host is a namespace "<id>-<host>" whose only links
# are lo and the veth's other end, eth0. Every veth is created inside the
# LAN's own namespaces, so nothing joins them to the machine's network.
# Each namespace gets its own /etc/netns/<name>/resolv.conf and hosts file.
#
# Needs root (ip netns). Every namespace, /etc/netns entry and process made
# here is recorded and removed by lan_teardown, by name and by process id.

readonly LAN_PREFIX=192.168.77
readonly LAN_ROUTER_IP=192.168.77.1

# --- the guard: run as "bash lan_namespaces.sh --checked NS LINKS -- CMD..." --

if [[ ${1:-} == --checked ]]; then
  ns=$2
  want=$3
  [[ ${4:-} == -- ]] || { echo "lan guard: usage error" >&2; exit 3; }
  shift 4
  refuse() {
    echo "REFUSED (namespace $ns): $*" >&2
    exit 3
  }
  here=$(ip netns identify $$) || refuse "ip netns identify failed"
  [[ -n $ns && $here == "$ns" ]] || refuse "this process is in namespace \"$here\", not \"$ns\""
  links=$(ip -o link show | awk -F': ' '{sub(/@.*/, "", $2); print $2}' | sort | tr '\n' ' ') ||
    refuse "ip -o link failed"
  [[ $links == "$want" ]] || refuse "links are \"$links\", expected \"$want\""
  exec "$@"
fi

# --- the library -------------------------------------------------------------

LAN_LIB=$(realpath "${BASH_SOURCE[0]}")
LAN_LISTEN="$(dirname "$LAN_LIB")/lan_listen.py"
LAN_PY=/usr/bin/python3
LAN_ID=""
LAN_NS=""
LAN_WORK=""
LAN_NAMESPACES=() # every namespace made, in order
LAN_HOSTS=()      # host names on the bridge
LAN_PIDS=()       # every process started
LAN_LAST_PID=""

# lan_init ID WORKDIR: names the LAN's namespaces "<ID>-...". ID must be
# unique on the machine (put the caller's pid in it) and short; refuses when
# namespaces of that name exist already.
lan_init() {
  LAN_ID=$1
  LAN_WORK=$2
  LAN_NS="$1-lan"
  if [[ $(id -u) -ne 0 ]]; then
    echo "the test LAN needs root (ip netns add)" >&2
    return 1
  fi
  [[ -x $LAN_PY ]] || { echo "$LAN_PY is missing" >&2; return 1; }
  command -v ip >/dev/null || { echo "ip (iproute2) is missing" >&2; return 1; }
  if ip netns list | awk '{print $1}' | grep -q "^$LAN_ID-"; then
    echo "namespaces named $LAN_ID-* exist already" >&2
    return 1
  fi
}

# Makes namespace NS with lo up, IPv6 off (a quiet LAN), and its own
# resolver configuration naming RESOLVER.
lan_make_namespace() {
  local ns=$1 resolver=$2
  ip netns add "$ns" || return 1
  LAN_NAMESPACES+=("$ns")
  mkdir -p "/etc/netns/$ns" || return 1
  printf 'nameserver %s\noptions timeout:1 attempts:2\n' "$resolver" >"/etc/netns/$ns/resolv.conf" || return 1
  printf '127.0.0.1 localhost\n' >"/etc/netns/$ns/hosts" || return 1
  # The namespace's own sysctl (a process inside it sees its /proc/sys/net).
  ip netns exec "$ns" bash -c 'v6=/proc/sys/net/ipv6/conf; [[ ! -d $v6 ]] ||
    { echo 1 >$v6/all/disable_ipv6 && echo 1 >$v6/default/disable_ipv6; }' || return 1
  ip -n "$ns" link set lo up
}

# lan_make_bridge: the LAN's own namespace and its bridge.
lan_make_bridge() {
  lan_make_namespace "$LAN_NS" 127.0.0.1 || return 1
  ip -n "$LAN_NS" link add br0 type bridge || return 1
  ip -n "$LAN_NS" link set br0 up
}

# lan_add_host NAME LAST_OCTET MAC [gw]: a host namespace on the bridge with
# 192.168.77.LAST_OCTET/24 on eth0 and the given MAC; with "gw", a default
# route via the router. Its resolver is the router.
lan_add_host() {
  local name=$1 octet=$2 mac=$3 gw=${4:-}
  local ns="$LAN_ID-$name"
  lan_make_namespace "$ns" "$LAN_ROUTER_IP" || return 1
  ip -n "$LAN_NS" link add "p-$name" type veth peer name eth0 netns "$ns" || return 1
  LAN_HOSTS+=("$name")
  ip -n "$LAN_NS" link set "p-$name" master br0 up || return 1
  ip -n "$ns" link set eth0 address "$mac" || return 1
  ip -n "$ns" addr add "$LAN_PREFIX.$octet/24" dev eth0 || return 1
  ip -n "$ns" link set eth0 up || return 1
  if [[ $gw == gw ]]; then
    ip -n "$ns" route add default via "$LAN_ROUTER_IP" || return 1
  fi
}

lan_host_ns() { echo "$LAN_ID-$1"; }

# The links the namespace may hold, sorted, as the guard compares them.
lan_expected_links() {
  local ns=$1 h
  if [[ $ns == "$LAN_NS" ]]; then
    {
      echo lo
      echo br0
      for h in "${LAN_HOSTS[@]}"; do echo "p-$h"; done
    } | sort | tr '\n' ' '
  else
    printf 'eth0 lo '
  fi
}

# lan_exec NS CMD...: runs CMD inside NS behind the guard, which refuses
# unless the process is in NS and NS holds exactly the expected links.
lan_exec() {
  local ns=$1
  shift
  ip netns exec "$ns" bash "$LAN_LIB" --checked "$ns" "$(lan_expected_links "$ns")" -- "$@"
}

# lan_check_all: the guard's check in every namespace made so far.
lan_check_all() {
  local ns
  for ns in "${LAN_NAMESPACES[@]}"; do
    lan_exec "$ns" true || return 1
  done
}

# lan_start NS OUT ERR CMD...: lan_exec in the background, output to the
# files OUT and ERR; the process id goes to LAN_LAST_PID (ip netns exec and
# the guard exec the command, so it is the command's own id).
lan_start() {
  local ns=$1 out=$2 err=$3
  shift 3
  # A simple command, so that the background child execs it directly: no
  # subshell stands between the id and the process.
  ip netns exec "$ns" bash "$LAN_LIB" --checked "$ns" "$(lan_expected_links "$ns")" -- "$@" >"$out" 2>"$err" &
  LAN_LAST_PID=$!
  LAN_PIDS+=("$LAN_LAST_PID")
}

# lan_listen HOST LIFETIME PORT...: TCP listeners on the host's address;
# returns once they listen (within 10 s), the pid in LAN_LAST_PID.
lan_listen() {
  local host=$1 lifetime=$2
  shift 2
  local ready="$LAN_WORK/ready.$host.$RANDOM$RANDOM" i
  lan_start "$(lan_host_ns "$host")" /dev/null "$LAN_WORK/listen.$host.err" \
    "$LAN_PY" "$LAN_LISTEN" "$ready" "$lifetime" "$@"
  for ((i = 0; i < 200; i++)); do
    [[ -e $ready ]] && return 0
    kill -0 "$LAN_LAST_PID" 2>/dev/null || break
    sleep 0.05
  done
  echo "listeners on $host ($*) did not start: $(cat "$LAN_WORK/listen.$host.err" 2>/dev/null)" >&2
  return 1
}

# lan_dnsmasq LIFETIME NAME=OCTET...: starts dnsmasq on the router,
# answering the names and reverse lookups of the given hosts ("<NAME>.lan")
# and no other name; the caller waits until it answers.
lan_dnsmasq() {
  local lifetime=$1
  shift
  local args=() pair
  for pair in "$@"; do
    args+=("--host-record=${pair%%=*}.lan,$LAN_PREFIX.${pair#*=}")
  done
  lan_start "$(lan_host_ns router)" /dev/null "$LAN_WORK/dnsmasq.err" \
    timeout "$lifetime" dnsmasq --keep-in-foreground --conf-file=/dev/null --no-resolv --no-hosts --no-poll \
    --bogus-priv --bind-interfaces --listen-address="$LAN_ROUTER_IP" --port=53 \
    --user=nobody --group=nogroup --pid-file= --log-facility=- "${args[@]}"
}

# lan_stop PID: ends one process started here (TERM, then KILL after 5 s).
lan_stop() {
  local pid=$1 i
  kill -TERM "$pid" 2>/dev/null
  for ((i = 0; i < 100; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  kill -KILL "$pid" 2>/dev/null
  { wait "$pid"; } 2>/dev/null
  return 0
}

# lan_scratch_dir PREFIX: TOP is a new folder PREFIX.XXXXXX in TMPDIR, the
# caller's; on exit (also on TERM and INT) the LAN is torn down and TOP
# deleted.
lan_scratch_dir() {
  TOP=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX") || exit 1
  trap lan_scratch_cleanup EXIT
  trap 'exit 143' TERM
  trap 'exit 130' INT
}

# shellcheck disable=SC2317  # run by the EXIT trap
lan_scratch_cleanup() {
  lan_teardown
  rm -rf "$TOP"
}

# lan_teardown: every process started in the LAN's namespaces, then the
# namespaces (their links go with them) and their /etc/netns entries.
lan_teardown() {
  local pid ns
  # Bash reports each killed job on its standard error; that is no news here.
  {
    for pid in "${LAN_PIDS[@]}"; do
      kill -KILL "$pid"
    done
    for ns in "${LAN_NAMESPACES[@]}"; do
      for pid in $(ip netns pids "$ns"); do
        kill -KILL "$pid"
      done
    done
    for pid in "${LAN_PIDS[@]}"; do
      wait "$pid"
    done
  } 2>/dev/null
  for ns in "${LAN_NAMESPACES[@]}"; do
    ip netns del "$ns" 2>/dev/null
    rm -rf "/etc/netns/$ns"
  done
  LAN_NAMESPACES=()
  LAN_PIDS=()
}
