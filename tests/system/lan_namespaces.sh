# shellcheck shell=bash
# The test LAN: network namespaces joined by a bridge, 192.168.77.0/24,
# built on own_namespace.sh. Sourced by the system tests on the LAN and by
# bench/scan_bench.sh, api_reads_bench.sh and soak.sh.
#
# Layout: one namespace "<id>-lan" holds the bridge br0 and one veth end per
# host ("p-<host>"); each host is a namespace "<id>-<host>" whose only links
# are lo and the veth's other end, eth0. Every veth is created inside the
# LAN's own namespaces, so nothing joins them to the machine's network.
# Each namespace gets its own /etc/netns/<name>/resolv.conf and hosts file.
# Every command started in a namespace runs behind own_namespace.sh's
# guard, with exactly the links above as the ones it allows.
#
# Needs root (ip netns). The namespaces, their /etc/netns entries and the
# processes started here are own_namespace.sh's records, removed at the
# script's exit when it sources at_exit.sh.

# shellcheck source=own_namespace.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/own_namespace.sh"

readonly LAN_PREFIX=192.168.77
readonly LAN_ROUTER_IP=192.168.77.1
LAN_LISTEN="$(dirname "$(realpath "${BASH_SOURCE[0]}")")/lan_listen.py"
LAN_PY=/usr/bin/python3
LAN_ID=""
LAN_NS=""
LAN_WORK=""
LAN_HOSTS=() # host names on the bridge
LAN_LAST_PID=""

# lan_init ID WORKDIR: names the LAN's namespaces "<ID>-...". ID must be
# unique on the machine (put the caller's pid in it) and short; refuses when
# namespaces of that name exist already. Needs root (needs.sh's need_root
# says so before).
lan_init() {
  LAN_ID=$1
  LAN_WORK=$2
  LAN_NS="$1-lan"
  [[ -x $LAN_PY ]] || { echo "$LAN_PY is missing" >&2; return 1; }
  command -v ip >/dev/null || { echo "ip (iproute2) is missing" >&2; return 1; }
  if ip netns list | awk '{print $1}' | grep -q "^$LAN_ID-"; then
    echo "namespaces named $LAN_ID-* exist already" >&2
    return 1
  fi
}

# Makes namespace NS (own_namespace_add: lo up, its own resolver
# configuration naming RESOLVER) with IPv6 off, a quiet LAN.
lan_make_namespace() {
  local ns=$1 resolver=$2
  own_namespace_add "$ns" "$resolver" || return 1
  # The namespace's own sysctl (a process inside it sees its /proc/sys/net),
  # written while it holds lo alone.
  # shellcheck disable=SC2016 # expanded by the shell inside the namespace
  own_namespace_exec "$ns" lo bash -c 'v6=/proc/sys/net/ipv6/conf; [[ ! -d $v6 ]] ||
    { echo 1 >$v6/all/disable_ipv6 && echo 1 >$v6/default/disable_ipv6; }'
}

# lan_make_bridge: the LAN's own namespace and its bridge.
lan_make_bridge() {
  lan_make_namespace "$LAN_NS" 127.0.0.1 || return 1
  ip -n "$LAN_NS" link add br0 type bridge || return 1
  ip -n "$LAN_NS" link set br0 up
}

# lan_add_host NAME LAST_OCTET MAC [gw]: a host namespace on the bridge with
# 192.168.77.LAST_OCTET/24 on eth0 and the given MAC; with "gw", a default
# route via the router. Its resolver is the router. LAST_OCTET may instead
# be a whole address with its prefix length (10.77.1.20/22): a host of
# another network on the same bridge, which "gw" does not fit.
lan_add_host() {
  local name=$1 octet=$2 mac=$3 gw=${4:-}
  local ns="$LAN_ID-$name" address="$LAN_PREFIX.$2/24"
  [[ $octet == */* ]] && address=$octet
  lan_make_namespace "$ns" "$LAN_ROUTER_IP" || return 1
  ip -n "$LAN_NS" link add "p-$name" type veth peer name eth0 netns "$ns" || return 1
  LAN_HOSTS+=("$name")
  ip -n "$LAN_NS" link set "p-$name" master br0 up || return 1
  ip -n "$ns" link set eth0 address "$mac" || return 1
  ip -n "$ns" addr add "$address" dev eth0 || return 1
  ip -n "$ns" link set eth0 up || return 1
  if [[ $gw == gw ]]; then
    ip -n "$ns" route add default via "$LAN_ROUTER_IP" || return 1
  fi
}

lan_host_ns() { echo "$LAN_ID-$1"; }

# lan_drop_ip NAME: the host drops every TCP, UDP and ICMP packet that comes
# in on eth0 (policy rules send them to a blackhole before its local table
# is looked up) and still answers ARP for its address: an ARP request's
# lookup names no IP protocol, so it passes those rules.
lan_drop_ip() {
  local ns p
  ns=$(lan_host_ns "$1")
  for p in tcp udp icmp; do
    ip -n "$ns" rule add pref 10 iif eth0 ipproto "$p" blackhole || return 1
  done
  ip -n "$ns" rule del pref 0 || return 1
  ip -n "$ns" rule add pref 100 lookup local
}

# The links the namespace may hold, for the guard.
lan_expected_links() {
  if [[ $1 == "$LAN_NS" ]]; then
    echo "lo br0 ${LAN_HOSTS[*]/#/p-}"
  else
    echo "lo eth0"
  fi
}

# lan_exec NS CMD...: runs CMD inside NS behind the guard, which refuses
# unless the process is in NS and NS holds exactly the expected links.
lan_exec() {
  local ns=$1
  shift
  own_namespace_exec "$ns" "$(lan_expected_links "$ns")" "$@"
}

# lan_check_all: the guard's check in every namespace made so far.
lan_check_all() {
  local ns
  for ns in "${OWN_NAMESPACES[@]}"; do
    lan_exec "$ns" true || return 1
  done
}

# lan_start NS OUT ERR CMD...: own_namespace_start behind the LAN's links,
# output to the files OUT and ERR; the command's process id goes to
# LAN_LAST_PID.
lan_start() {
  local ns=$1 out=$2 err=$3
  shift 3
  own_namespace_start "$ns" "$(lan_expected_links "$ns")" "$out" "$err" "$@"
  LAN_LAST_PID=$OWN_NS_LAST_PID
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
