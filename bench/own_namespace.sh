# shellcheck shell=bash
# A benchmark that runs whole inside a network namespace of its own that
# holds nothing but lo. The script makes the namespace and re-runs itself
# inside it with "--inside"; the run inside checks where it is before it
# starts anything, and finds there the agent it started. Sourced by
# api_bench.sh and dashboard_bench.sh, which define refuse() (prints and
# exits 3) and die() (prints and exits 1).

# run_in_own_namespace NS WORK_TEMPLATE LIFETIME SCRIPT BIN: makes namespace
# NS (refusing when it or /etc/netns/NS exists already) whose resolver is
# 127.0.0.1, a work folder from the mktemp template (readable by all, for
# servers that drop root), and runs "bash SCRIPT --inside NS BIN WORK" in
# the namespace for LIFETIME seconds at most; exits with its status. On exit
# the run inside is stopped and the namespace, its /etc/netns entry and the
# folder are deleted.
run_in_own_namespace() {
  OWN_NS=$1
  local template=$2 lifetime=$3 script=$4 bin=$5 status
  OWN_NS_MADE=""
  OWN_NS_WORK=""
  OWN_NS_INNER=""
  trap own_namespace_cleanup EXIT
  trap 'exit 143' TERM
  trap 'exit 130' INT
  ! ip netns list | grep -qw "$OWN_NS" || refuse "namespace $OWN_NS exists already"
  [[ ! -e /etc/netns/$OWN_NS ]] || refuse "/etc/netns/$OWN_NS exists already"
  ip netns add "$OWN_NS" || refuse "cannot make namespace $OWN_NS"
  OWN_NS_MADE=1
  # Names resolve inside the namespace only (ip netns exec reads this file).
  mkdir -p "/etc/netns/$OWN_NS" || refuse "cannot make /etc/netns/$OWN_NS"
  echo "nameserver 127.0.0.1" >"/etc/netns/$OWN_NS/resolv.conf" ||
    refuse "cannot write /etc/netns/$OWN_NS/resolv.conf"
  OWN_NS_WORK=$(mktemp -d "$template") || exit 1
  chmod 755 "$OWN_NS_WORK"
  timeout -k 10 "$((lifetime + 60))" \
    ip netns exec "$OWN_NS" bash "$script" --inside "$OWN_NS" "$bin" "$OWN_NS_WORK" &
  OWN_NS_INNER=$!
  wait "$OWN_NS_INNER"
  status=$?
  OWN_NS_INNER=""
  exit "$status"
}

# shellcheck disable=SC2317  # run by the EXIT trap
own_namespace_cleanup() {
  # The run inside ends on TERM, stopping what it started.
  if [[ -n $OWN_NS_INNER ]]; then
    kill -TERM "$OWN_NS_INNER" 2>/dev/null
    wait "$OWN_NS_INNER" 2>/dev/null
  fi
  if [[ -n $OWN_NS_MADE ]]; then
    ip netns del "$OWN_NS" 2>/dev/null
    rm -rf "/etc/netns/$OWN_NS"
  fi
  [[ -n $OWN_NS_WORK ]] && rm -rf "$OWN_NS_WORK"
}

# check_own_namespace NS: inside, refuses unless this process is in NS and
# NS holds lo alone; brings lo up.
check_own_namespace() {
  local ns=$1 here links
  here=$(ip netns identify $$) || refuse "cannot identify this process's network namespace"
  [[ -n $here && $here == "$ns" ]] || refuse "in namespace \"$here\", not $ns"
  ip link set lo up || refuse "cannot bring up lo in $ns"
  links=$(ip -o link show | awk -F': ' '{print $2}') || refuse "ip -o link failed in $ns"
  [[ $links == lo ]] || refuse "$ns holds links other than lo: ${links//$'\n'/ }"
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

# find_started_agent TIMEOUT_PID: AGENT is the agent that "timeout ... env
# ... brimol-agent run" started as process TIMEOUT_PID, once env has exec'd
# it; dies with the agent's standard error ($TOP/agent.err) when it did
# not start or has ended.
find_started_agent() {
  AGENT=$(child_of "$1") || die "the agent did not start: $(cat "$TOP/agent.err")"
  # timeout's child is env until env has exec'd the agent.
  local i env_exe exe=""
  env_exe=$(realpath "$(command -v env)")
  for ((i = 0; i < 50; i++)); do
    exe=$(readlink "/proc/$AGENT/exe" 2>/dev/null) || die "the agent ended: $(cat "$TOP/agent.err")"
    [[ $exe != "$env_exe" ]] && break
    sleep 0.1
  done
  [[ -n $exe && $exe != "$env_exe" ]] || die "cannot find the agent's process"
}
