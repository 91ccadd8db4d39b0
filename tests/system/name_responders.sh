# shellcheck shell=bash
# Real name responders on hosts of the test LAN, the ones a device asked for
# its own name answers with: Samba's nmbd (NetBIOS name queries and node
# status, UDP 137), minidlna (SSDP on UDP 1900 and its UPnP description over
# HTTP) and python3-zeroconf (mDNS, UDP 5353). Sourced after
# lan_namespaces.sh, once the hosts are made.
#
# Each responder runs in the foreground inside one host's namespace, behind
# the LAN guard (lan_start), and ends by itself after NAME_LIFETIME
# seconds; at_exit.sh ends it earlier with the script. Its configuration,
# state, caches and log are in a folder of its own under the LAN's work
# folder, "$LAN_WORK/names/<kind>.<host>" (NAME_DIR after a start),
# made anew at each start: runs on the same machine share nothing, and
# nothing is written outside that folder. One responder of each kind per
# host: a start stops the one running there first (name_stop stops one
# alone), which is how a test renames a device between two scans.
#
# name_start_zeroconf returns once its names are claimed and announced, and
# so answered. The other starts return once the responder's sockets are
# open (within NAME_START_SECONDS), a little before it answers (about
# half a second for nmbd, a second for minidlna, on an idle machine):
# name_wait_nmbd and name_wait_minidlna wait, with a bound, until a client
# on another host gets the answer.

NAME_LIFETIME=${NAME_LIFETIME:-600}
readonly NAME_START_SECONDS=10
readonly NAME_DLNA_PORT=8200 # minidlna's HTTP port: the description's LOCATION
NAME_ZEROCONF_PEER="$(dirname "$(realpath "${BASH_SOURCE[0]}")")/zeroconf_peer.py"
NAME_CLIENTS="$(dirname "$(realpath "${BASH_SOURCE[0]}")")/name_clients.py"
NAME_DIR=""
declare -A NAME_PIDS=() # "<kind>.<host>" -> the responder's pid

# name_host_ip HOST: the host's address on the LAN (eth0's).
name_host_ip() {
  ip -n "$(lan_host_ns "$1")" -4 -o addr show dev eth0 | awk '{sub(/\/.*/, "", $4); print $4; exit}'
}

# name_fresh_dir KIND HOST: NAME_DIR is "$LAN_WORK/names/KIND.HOST", empty
# and owner-only; the responder of KIND running on HOST is stopped first.
name_fresh_dir() {
  name_stop "$1" "$2"
  NAME_DIR="$LAN_WORK/names/$1.$2"
  rm -rf "$NAME_DIR"
  mkdir -p "$LAN_WORK/names" && mkdir -m 700 "$NAME_DIR"
}

# name_await_socket HOST udp|tcp PORT PID: waits until a socket of HOST's
# namespace is bound to UDP PORT or listens on TCP PORT, while PID runs.
# Says why on failure.
name_await_socket() {
  local ns i
  ns=$(lan_host_ns "$1")
  for ((i = 0; i < NAME_START_SECONDS * 20; i++)); do
    [[ -n $(lan_exec "$ns" ss -Hln "--$2" "sport = :$3") ]] && return 0
    kill -0 "$4" 2>/dev/null || break
    sleep 0.05
  done
  echo "nothing on $1 listens on ${2^^} $3 (see $NAME_DIR)" >&2
  return 1
}

# name_started KIND HOST: records LAN_LAST_PID as the responder of KIND on
# HOST.
name_started() { NAME_PIDS["$1.$2"]=$LAN_LAST_PID; }

# name_stop KIND HOST: ends the responder of KIND (nmbd, minidlna,
# zeroconf) started on HOST, if one runs; nothing otherwise.
name_stop() {
  local key="$1.$2"
  [[ -n ${NAME_PIDS[$key]:-} ]] || return 0
  own_namespace_stop "${NAME_PIDS[$key]}"
  unset 'NAME_PIDS[$key]'
}

# --- nmbd ------------------------------------------------------------------

# name_samba_conf DIR [NAME=VALUE...]: writes DIR/smb.conf for a Samba
# program confined to DIR: every folder Samba writes to is under DIR, it
# uses eth0 alone and takes no part in browse elections or WINS. Each
# NAME=VALUE is one more global line.
name_samba_conf() {
  local dir=$1 line sub
  shift
  for sub in lock state cache pid private ncalrpc binddns nmbd; do
    mkdir -p "$dir/$sub" || return 1
  done
  {
    echo "[global]"
    printf '  %s\n' \
      "workgroup = BRIMOLTEST" \
      "server role = standalone server" \
      "interfaces = eth0" \
      "bind interfaces only = yes" \
      "disable netbios = no" \
      "local master = no" \
      "preferred master = no" \
      "domain master = no" \
      "os level = 0" \
      "wins support = no" \
      "dns proxy = no" \
      "load printers = no" \
      "printcap name = /dev/null" \
      "lock directory = $dir/lock" \
      "state directory = $dir/state" \
      "cache directory = $dir/cache" \
      "pid directory = $dir/pid" \
      "private dir = $dir/private" \
      "ncalrpc dir = $dir/ncalrpc" \
      "binddns dir = $dir/binddns" \
      "nmbd:socket dir = $dir/nmbd" \
      "log file = $dir/log" \
      "max log size = 0"
    for line in "$@"; do
      printf '  %s = %s\n' "${line%%=*}" "${line#*=}"
    done
  } >"$dir/smb.conf"
}

# name_start_nmbd HOST NETBIOS_NAME: nmbd on HOST's eth0, holding
# NETBIOS_NAME (at most 15 characters; nmbd holds it in capitals) as its
# workstation, messenger and file-server names (<00>, <03>, <20>) in the
# workgroup BRIMOLTEST; answers name queries and node status on UDP 137.
name_start_nmbd() {
  local host=$1 name=$2
  name_fresh_dir nmbd "$host"
  name_samba_conf "$NAME_DIR" "netbios name=$name" || return 1
  lan_start "$(lan_host_ns "$host")" "$NAME_DIR/stdout" "$NAME_DIR/stderr" \
    timeout "$NAME_LIFETIME" nmbd --foreground --no-process-group --debug-stdout \
    -s "$NAME_DIR/smb.conf" -l "$NAME_DIR"
  name_started nmbd "$host"
  name_await_socket "$host" udp 137 "$LAN_LAST_PID"
}

# name_nmblookup CLIENT ARG...: nmblookup ARG... run on host CLIENT, with a
# configuration of its own (its caches in the work folder, eth0 alone).
name_nmblookup() {
  local client=$1 dir="$LAN_WORK/names/nmblookup.$1"
  shift
  if [[ ! -e $dir/smb.conf ]]; then
    mkdir -p "$LAN_WORK/names" && mkdir -m 700 "$dir" && name_samba_conf "$dir" || return 1
  fi
  lan_exec "$(lan_host_ns "$client")" timeout 20 nmblookup -s "$dir/smb.conf" "$@"
}

# name_wait_nmbd CLIENT HOST NETBIOS_NAME SECONDS: waits until
# `nmblookup -A` from CLIENT lists NETBIOS_NAME (in capitals) as HOST's
# unique workstation name (<00>), at most SECONDS.
name_wait_nmbd() {
  local client=$1 ip deadline
  ip=$(name_host_ip "$2")
  deadline=$((SECONDS + $4))
  while ((SECONDS < deadline)); do
    name_nmblookup "$client" -A "$ip" 2>/dev/null |
      awk -v want="$3" '$1 == want && $2 == "<00>" && $4 != "<GROUP>" {found = 1} END {exit !found}' &&
      return 0
    sleep 0.2
  done
  echo "nmbd on $2 did not answer node status with $3 within $4 s" >&2
  return 1
}

# --- minidlna --------------------------------------------------------------

# name_start_minidlna HOST FRIENDLY_NAME: minidlnad on HOST's eth0, a UPnP
# MediaServer named FRIENDLY_NAME: it answers an SSDP M-SEARCH sent to the
# group 239.255.255.250:1900 (only there: its SSDP socket is bound to the
# group's address, so one sent to the host's own address goes unanswered)
# and serves its description at http://<host ip>:NAME_DLNA_PORT/rootDesc.xml.
# Its media folder is empty.
name_start_minidlna() {
  local host=$1 name=$2
  name_fresh_dir minidlna "$host"
  mkdir -p "$NAME_DIR/db" "$NAME_DIR/log" "$NAME_DIR/media" || return 1
  printf '%s\n' \
    "network_interface=eth0" \
    "port=$NAME_DLNA_PORT" \
    "friendly_name=$name" \
    "media_dir=$NAME_DIR/media" \
    "db_dir=$NAME_DIR/db" \
    "log_dir=$NAME_DIR/log" \
    "inotify=no" \
    "enable_tivo=no" \
    "notify_interval=60" >"$NAME_DIR/minidlna.conf"
  lan_start "$(lan_host_ns "$host")" "$NAME_DIR/stdout" "$NAME_DIR/stderr" \
    timeout "$NAME_LIFETIME" minidlnad -S -f "$NAME_DIR/minidlna.conf" -P "$NAME_DIR/minidlna.pid"
  name_started minidlna "$host"
  name_await_socket "$host" udp 1900 "$LAN_LAST_PID" &&
    name_await_socket "$host" tcp "$NAME_DLNA_PORT" "$LAN_LAST_PID"
}

# name_msearch CLIENT TARGET SECONDS: name_clients.py's M-SEARCH for
# ssdp:all from CLIENT to TARGET (the group 239.255.255.250 or an address),
# resent until the first reply, at most SECONDS; prints its JSON.
name_msearch() {
  lan_exec "$(lan_host_ns "$1")" timeout $(($3 + 5)) "$LAN_PY" "$NAME_CLIENTS" msearch "$(name_host_ip "$1")" "$2" "$3"
}

# name_wait_minidlna CLIENT HOST SECONDS: waits until an M-SEARCH from
# CLIENT to the group gets a reply from HOST, at most SECONDS.
name_wait_minidlna() {
  local ip
  ip=$(name_host_ip "$2")
  name_msearch "$1" 239.255.255.250 "$3" | grep -qF "\"from\": \"$ip:1900\"" && return 0
  echo "minidlna on $2 did not answer an M-SEARCH within $3 s" >&2
  return 1
}

# --- zeroconf --------------------------------------------------------------

# name_start_zeroconf HOST HOST_NAME [SERVICE_TYPE[:PORT]...] [model=MODEL]:
# zeroconf_peer.py on HOST's eth0, announcing HOST_NAME.local with the
# host's address, one instance named HOST_NAME of each service type (at
# PORT, else 9), and with model= a _device-info._tcp instance with TXT
# "model=MODEL"; one of the two at least (zeroconf answers for a host name
# only as the server of an instance). Returns once every name is claimed
# and announced.
name_start_zeroconf() {
  local host=$1 i
  name_fresh_dir zeroconf "$host"
  lan_start "$(lan_host_ns "$host")" "$NAME_DIR/stdout" "$NAME_DIR/stderr" \
    timeout "$NAME_LIFETIME" "$LAN_PY" "$NAME_ZEROCONF_PEER" "$NAME_DIR/ready" "$(name_host_ip "$host")" "${@:2}"
  name_started zeroconf "$host"
  for ((i = 0; i < NAME_START_SECONDS * 20; i++)); do
    [[ -e $NAME_DIR/ready ]] && return 0
    kill -0 "$LAN_LAST_PID" 2>/dev/null || break
    sleep 0.05
  done
  echo "zeroconf on $host did not announce within $NAME_START_SECONDS s: $(cat "$NAME_DIR/stderr")" >&2
  return 1
}
