# shellcheck shell=bash
# Network namespaces of a script's own, and the check that stands before
# every command started in one. Sourced by the system tests (directly and
# through lan_namespaces.sh), tests/windows, bench/ and scripts/test-windows;
# run as a script only as that check, the guard:
#
#   bash own_namespace.sh --checked NS LINKS OUTER -- CMD...
#
# It execs CMD only when this process is in namespace NS (`ip netns
# identify` names it, and nothing else), that namespace is not OUTER (the
# /proc/<pid>/ns/net link of the script that made NS), and `ip -o link`
# there lists exactly LINKS (names separated by spaces, in any order; a
# veth's "@peer" is not part of its name). Anything else, a failure of the
# check itself included, is a refusal: exit status 3, nothing run.
#
# Needs root (ip netns). Every namespace, /etc/netns entry and background
# process made here is recorded; own_namespace_remove_all removes them, the
# processes by id and the namespaces by name.

# --- the guard ---------------------------------------------------------------

# own_namespace_sorted WORDS: the words sorted bytewise, each followed by a
# space; how the guard compares sets of link names.
own_namespace_sorted() {
  local -a words
  read -r -a words <<<"$1"
  ((${#words[@]})) || return 0
  printf '%s\n' "${words[@]}" | LC_ALL=C sort | tr '\n' ' '
}

if [[ ${1:-} == --checked ]]; then
  if (($# < 6)) || [[ $5 != -- ]]; then
    echo "REFUSED: usage: own_namespace.sh --checked NS LINKS OUTER -- CMD..." >&2
    exit 3
  fi
  ns=$2 want=$3 outer=$4
  shift 5
  refuse() {
    echo "REFUSED (namespace $ns): $*" >&2
    exit 3
  }
  [[ -n $ns ]] || refuse "no namespace named"
  here=$(ip netns identify $$) || refuse "ip netns identify failed"
  [[ $here == "$ns" ]] || refuse "this process is in namespace \"$here\", not \"$ns\""
  self=$(readlink "/proc/$$/ns/net") || refuse "cannot read this process's network namespace"
  [[ -n $outer && -n $self && $self != "$outer" ]] ||
    refuse "not apart from the namespace of the script that made it (\"$self\", \"$outer\")"
  listing=$(ip -o link show) || refuse "ip -o link failed"
  links=$(awk -F': ' '{sub(/@.*/, "", $2); print $2}' <<<"$listing" | LC_ALL=C sort | tr '\n' ' ')
  [[ $links == "$(own_namespace_sorted "$want")" ]] || refuse "links are \"$links\", expected \"$want\""
  exec "$@"
fi

# --- the library -------------------------------------------------------------

# Sourced once: the records below must outlive a second `source`.
[[ -n ${OWN_NS_GUARD:-} ]] && return 0
OWN_NS_GUARD=$(realpath "${BASH_SOURCE[0]}")
# The namespace of the script that sources this file, which the guard
# refuses; empty when unreadable, which the guard refuses too.
OWN_NS_OUTER=$(readlink "/proc/$$/ns/net") || OWN_NS_OUTER=""
OWN_NAMESPACES=() # every namespace made, in order
OWN_NS_PIDS=()    # every background process started in one
OWN_NS_LAST_PID=""
OWN_NS_RUNNING="" # the command of own_namespace_run while it runs

# own_namespace_add NS RESOLVER: makes namespace NS with lo up and its own
# /etc/netns/NS/resolv.conf naming RESOLVER and hosts file (ip netns exec
# mounts them over the machine's), so that no name is looked up outside
# the script's own network. Fails, saying why, when NS or /etc/netns/NS
# exists already: both are deleted at the end, so neither may be another's.
own_namespace_add() {
  local ns=$1 resolver=$2
  if ip netns list | awk '{print $1}' | grep -qxF -- "$ns"; then
    echo "namespace $ns exists already" >&2
    return 1
  fi
  [[ ! -e /etc/netns/$ns ]] || { echo "/etc/netns/$ns exists already" >&2; return 1; }
  ip netns add "$ns" || return 1
  OWN_NAMESPACES+=("$ns")
  mkdir -p "/etc/netns/$ns" || return 1
  printf 'nameserver %s\noptions timeout:1 attempts:2\n' "$resolver" >"/etc/netns/$ns/resolv.conf" || return 1
  printf '127.0.0.1 localhost\n' >"/etc/netns/$ns/hosts" || return 1
  ip -n "$ns" link set lo up
}

# own_namespace_exec NS LINKS CMD...: CMD inside NS behind the guard, which
# refuses unless NS holds exactly LINKS.
own_namespace_exec() {
  local ns=$1 links=$2
  shift 2
  ip netns exec "$ns" bash "$OWN_NS_GUARD" --checked "$ns" "$links" "$OWN_NS_OUTER" -- "$@"
}

# own_namespace_start NS LINKS OUT ERR CMD...: own_namespace_exec in the
# background, its output to the files OUT and ERR; the process id goes to
# OWN_NS_LAST_PID (ip netns exec and the guard exec the command, so it is
# the command's own id) and is recorded for the end.
own_namespace_start() {
  local ns=$1 links=$2 out=$3 err=$4
  shift 4
  # A simple command, so that the background child execs it directly: no
  # subshell stands between the id and the process.
  ip netns exec "$ns" bash "$OWN_NS_GUARD" --checked "$ns" "$links" "$OWN_NS_OUTER" -- "$@" >"$out" 2>"$err" &
  OWN_NS_LAST_PID=$!
  OWN_NS_PIDS+=("$OWN_NS_LAST_PID")
}

# own_namespace_stop PID: ends one process started here (TERM, then KILL
# after 5 s) and forgets it, so that the end never signals a number the
# system may have given to another process since.
own_namespace_stop() {
  local pid=$1 i
  kill -TERM "$pid" 2>/dev/null
  for ((i = 0; i < 100; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  kill -KILL "$pid" 2>/dev/null
  { wait "$pid"; } 2>/dev/null
  for i in "${!OWN_NS_PIDS[@]}"; do
    [[ ${OWN_NS_PIDS[i]} == "$pid" ]] && unset 'OWN_NS_PIDS[i]'
  done
  OWN_NS_PIDS=("${OWN_NS_PIDS[@]}")
  return 0
}

# own_namespace_run NS LIFETIME CMD...: makes NS holding lo alone (its
# resolver 127.0.0.1), runs CMD there behind the guard for LIFETIME seconds
# at most (then TERM, and KILL 10 s later), and removes NS with whatever
# still runs in it. Returns CMD's status (124 after the time limit), or 3,
# as the guard's refusals, when NS could not be made and nothing ran.
# While it runs, OWN_NS_RUNNING holds its process id, which
# own_namespace_remove_all ends first with TERM, so that CMD stops what it
# started itself.
own_namespace_run() {
  local ns=$1 lifetime=$2 status
  shift 2
  own_namespace_add "$ns" 127.0.0.1 || { echo "REFUSED: cannot make namespace $ns" >&2; return 3; }
  timeout -k 10 "$lifetime" ip netns exec "$ns" bash "$OWN_NS_GUARD" --checked "$ns" lo "$OWN_NS_OUTER" -- "$@" &
  OWN_NS_RUNNING=$!
  wait "$OWN_NS_RUNNING"
  status=$?
  OWN_NS_RUNNING=""
  own_namespace_remove "$ns"
  return "$status"
}

# own_namespace_remove NS: kills what runs in NS, deletes it and its
# /etc/netns entry, and forgets it.
own_namespace_remove() {
  local ns=$1 pid i
  for pid in $(ip netns pids "$ns" 2>/dev/null); do
    kill -KILL "$pid" 2>/dev/null
  done
  ip netns del "$ns" 2>/dev/null
  rm -rf "/etc/netns/$ns"
  for i in "${!OWN_NAMESPACES[@]}"; do
    [[ ${OWN_NAMESPACES[i]} == "$ns" ]] && unset 'OWN_NAMESPACES[i]'
  done
  OWN_NAMESPACES=("${OWN_NAMESPACES[@]}")
}

# own_namespace_remove_all: the command of own_namespace_run (TERM, then
# waited for), every background process started here, then every namespace
# made here with what still runs in it. For the script's exit.
own_namespace_remove_all() {
  local pid ns
  # Bash reports each killed job on its standard error; that is no news here.
  {
    if [[ -n $OWN_NS_RUNNING ]]; then
      kill -TERM "$OWN_NS_RUNNING"
      wait "$OWN_NS_RUNNING"
      OWN_NS_RUNNING=""
    fi
    for pid in "${OWN_NS_PIDS[@]}"; do
      kill -KILL "$pid"
    done
    for ns in "${OWN_NAMESPACES[@]}"; do
      for pid in $(ip netns pids "$ns"); do
        kill -KILL "$pid"
      done
    done
    for pid in "${OWN_NS_PIDS[@]}"; do
      wait "$pid"
    done
  } 2>/dev/null
  OWN_NS_PIDS=()
  for ns in "${OWN_NAMESPACES[@]}"; do
    own_namespace_remove "$ns"
  done
}
