# shellcheck shell=bash
# Hostile hosts on the test LAN and the owner's polls, both played by
# hostile_peer.py: started in the background, ended (SIGTERM) when the
# caller has seen enough, their JSON lines left in files. Sourced after
# lan_namespaces.sh by lan_hostility_test.sh and
# bench/lan_hostility_bench.sh.

HOSTILE_PEER="$(dirname "$(realpath "${BASH_SOURCE[0]}")")/hostile_peer.py"
readonly HOSTILE_HOSTS=(h1 h2 h3 h4)
readonly HOSTILE_OCTETS=(60 61 62 63)
# Every load and poll ends by itself after this many seconds.
readonly HOSTILE_RUN_LIMIT=120
# Seconds for the hostile hosts to try all their connections once.
readonly HOSTILE_READY_LIMIT=40
LOAD_PIDS=()
LOAD_OUTS=()
OWNER_PIDS=()

# hostile_hosts_add: the four hostile hosts, .60 to .63, on the LAN.
hostile_hosts_add() {
  local i
  for i in "${!HOSTILE_HOSTS[@]}"; do
    lan_add_host "${HOSTILE_HOSTS[i]}" "${HOSTILE_OCTETS[i]}" "02:00:00:00:00:${HOSTILE_OCTETS[i]}" || return 1
  done
}

# hostile_load_start DIR HOST PORT MODE ARG...: hostile_peer.py MODE (with
# its ARGs) on every hostile host against HOST:PORT, in the background
# until hostile_load_stop, output in DIR; returns once every host has
# tried all its connections, or after HOSTILE_READY_LIMIT seconds, and
# says how long that took.
hostile_load_start() {
  local dir=$1 host=$2 port=$3 mode=$4 i t0=$SECONDS
  shift 4
  LOAD_PIDS=()
  LOAD_OUTS=()
  for i in "${!HOSTILE_HOSTS[@]}"; do
    LOAD_OUTS+=("$dir/load.$mode.${HOSTILE_HOSTS[i]}.$RANDOM.jsonl")
    lan_start "$(lan_host_ns "${HOSTILE_HOSTS[i]}")" "${LOAD_OUTS[i]}" "${LOAD_OUTS[i]%.jsonl}.err" \
      timeout "$HOSTILE_RUN_LIMIT" /usr/bin/python3 "$HOSTILE_PEER" "$mode" "192.168.77.${HOSTILE_OCTETS[i]}" \
      "$host" "$port" "$@" "$HOSTILE_RUN_LIMIT"
    LOAD_PIDS+=("$LAN_LAST_PID")
  done
  while ((SECONDS - t0 < HOSTILE_READY_LIMIT)); do
    (($(cat "${LOAD_OUTS[@]}" 2>/dev/null | grep -cx ready) == ${#LOAD_OUTS[@]})) && break
    sleep 0.2
  done
  echo "       the hostile hosts tried all their connections within $((SECONDS - t0)) s"
}

# hostile_load_stop: ends the load; LOAD_SUMMARY is what the hosts counted
# between them ("connected=… failed=… …"), LOAD_MADE the connections made.
# shellcheck disable=SC2034  # both are the caller's
hostile_load_stop() {
  local pid
  for pid in "${LOAD_PIDS[@]}"; do
    own_namespace_stop "$pid"
  done
  LOAD_SUMMARY=$(/usr/bin/python3 -c '
import json, sys
total = {}
for path in sys.argv[1:]:
    for line in open(path):
        if line.startswith("{"):
            for k, v in json.loads(line).items():
                total[k] = total.get(k, 0) + v if isinstance(v, int) else v
print(" ".join("%s=%s" % kv for kv in total.items()))' "${LOAD_OUTS[@]}")
  LOAD_MADE=0
  [[ $LOAD_SUMMARY =~ connected=([0-9]+) ]] && LOAD_MADE=${BASH_REMATCH[1]}
  echo "       hostile hosts: $LOAD_SUMMARY"
}

# owner_poll_start NS OUT EVERY URL TOKEN [URL TOKEN]...: the owner's polls
# from namespace NS every EVERY seconds (hostile_peer.py owner), in the
# background until owner_poll_stop, their results to the file OUT.
owner_poll_start() {
  local ns=$1 out=$2 every=$3
  shift 3
  lan_start "$ns" "$out" "$out.err" timeout "$HOSTILE_RUN_LIMIT" /usr/bin/python3 "$HOSTILE_PEER" owner \
    "$HOSTILE_RUN_LIMIT" "$every" "$@"
  OWNER_PIDS+=("$LAN_LAST_PID")
}

# owner_poll_stop: ends every poll that owner_poll_start began; their
# files are complete after it.
owner_poll_stop() {
  local pid
  for pid in "${OWNER_PIDS[@]}"; do
    own_namespace_stop "$pid"
  done
  OWNER_PIDS=()
}
