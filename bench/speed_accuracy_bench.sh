#!/usr/bin/env bash
# Accuracy of the speed test against a link of known rate.
#
#   bash bench/speed_accuracy_bench.sh <path to speed_accuracy_bench> [RATE_MBIT ...]
#
# Needs root (network namespaces). Makes two namespaces, brspd-<pid>-srv and
# brspd-<pid>-cli, joined by one veth pair created inside them and shaped
# with tc tbf on both ends, by default first to 100 and then to 400 Mbit/s.
# Every command in them runs behind the guard of
# tests/system/own_namespace.sh, which refuses unless the namespace is the
# one named and holds only lo and its veth end. The service
# (speed_service.py) runs in -srv; in -cli, curl measures one long download
# and one long upload (the reference), then the speed test runs with its
# real durations. Targets: the test's down and up within ±10% of curl's and
# within ±15% of the shaped rate. Exit status 0 when every figure meets its
# target, 1 when one misses, 2 when something is missing, 3 when the script
# refuses to run. The namespaces, the service and the files are removed on
# exit.
readonly NAME=speed_accuracy_bench
# shellcheck source=common.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/common.sh"

readonly SERVER_ADDR=10.199.0.1
readonly CLIENT_ADDR=10.199.0.2
readonly PORT=8080
readonly URL="http://$SERVER_ADDR:$PORT"
readonly REF_SECONDS=10  # length of each curl reference transfer at the shaped rate
readonly NS_S="brspd-$$-srv"
readonly NS_C="brspd-$$-cli"

(($# >= 1)) || refuse "usage: $0 <path to speed_accuracy_bench> [RATE_MBIT ...]"
BIN="$(realpath "$1")" || refuse "no such program: $1"
shift
RATES=("$@")
((${#RATES[@]})) || RATES=(100 400)
[[ -x $BIN ]] || refuse "not a program: $BIN"
for rate in "${RATES[@]}"; do
  [[ $rate =~ ^[1-9][0-9]{0,4}$ ]] || refuse "not a rate in Mbit/s: $rate"
done

# inside NS VETH COMMAND...: runs COMMAND in namespace NS behind the guard,
# which refuses unless the namespace holds only lo and VETH.
inside() {
  local ns=$1 veth=$2
  shift 2
  own_namespace_exec "$ns" "lo $veth" "$@"
}

# The link: two namespaces of our own, the veth made inside the first with
# its peer moved straight into the second, so no end ever exists in the
# machine's own namespace.
for ns in "$NS_S" "$NS_C"; do
  own_namespace_add "$ns" 127.0.0.1 || refuse "cannot make namespace $ns"
done
ip -n "$NS_S" link add vs type veth peer name vc netns "$NS_C" || refuse "cannot make the veth pair"
ip -n "$NS_S" addr add "$SERVER_ADDR/24" dev vs || refuse "cannot address vs"
ip -n "$NS_C" addr add "$CLIENT_ADDR/24" dev vc || refuse "cannot address vc"
readonly ENDS=("$NS_S" vs "$NS_C" vc)  # namespace, veth end
for i in 0 2; do
  ns=${ENDS[i]} dev=${ENDS[i + 1]}
  ip -n "$ns" link set "$dev" up || refuse "cannot bring up $dev in $ns"
done

scratch_dir brspd

own_namespace_start "$NS_S" "lo vs" "$TOP/service.out" "$TOP/service.err" \
  "$PY" "$ROOT/bench/speed_service.py" "$SERVER_ADDR" "$PORT"
ready=""
for _ in $(seq 50); do
  if inside "$NS_C" vc curl -sf --noproxy '*' -m 1 -o /dev/null "$URL/meta"; then ready=1; break; fi
  sleep 0.1
done
[[ -n $ready ]] || refuse "the service did not answer within 5 s: $(tail -n 5 "$TOP/service.err")"

# Bytes per second from curl, in Mbit/s.
mbit() { awk -v b="$1" 'BEGIN { printf "%.2f", b * 8 / 1e6 }'; }
# deviation OURS REFERENCE: percent, signed.
deviation() { awk -v a="$1" -v r="$2" 'BEGIN { printf "%+.1f", (a - r) / r * 100 }'; }
# within PERCENT LIMIT: "yes" when |PERCENT| <= LIMIT.
within() { awk -v p="$1" -v l="$2" 'BEGIN { print ((p < 0 ? -p : p) <= l) ? "yes" : "NO" }'; }

misses=0
check() {  # check LABEL OURS REFERENCE LIMIT
  local dev ok
  dev=$(deviation "$2" "$3")
  ok=$(within "$dev" "$4")
  [[ $ok == yes ]] || misses=$((misses + 1))
  printf '  %-34s %8s Mbit/s vs %8s  %6s%%  (target ±%s%%: %s)\n' "$1" "$2" "$3" "$dev" "$4" "$ok"
  # "down vs curl" at 100 Mbit/s: the figure "down, 100 Mbit/s link", the reference "curl".
  figure "${1%% vs *}, $rate Mbit/s link" "$2 Mbit/s" "${1#* vs }" "$3 Mbit/s" \
    "$(awk -v a="$2" -v r="$3" 'BEGIN { printf "%.3f", a / r }')" "±$4%"
}

echo "speed_accuracy_bench: $NS_S <-> $NS_C, tbf on both veth ends, service $URL"
for rate in "${RATES[@]}"; do
  # A bucket of 10 ms at the rate (at least 64 KiB, one GSO packet): short
  # bursts over the rate stay below 1% of a transfer.
  burst=$((rate * 1250))
  ((burst >= 65536)) || burst=65536
  for i in 0 2; do
    ns=${ENDS[i]} dev=${ENDS[i + 1]}
    tc -n "$ns" qdisc replace dev "$dev" root tbf rate "${rate}mbit" burst "$burst" latency 20ms ||
      refuse "cannot shape $dev in $ns"
  done
  bytes=$((rate * 1000000 * REF_SECONDS / 8))
  head -c "$bytes" /dev/urandom >"$TOP/up.bin" || refuse "cannot write $TOP/up.bin"

  curl_down=$(inside "$NS_C" vc curl -sS --noproxy '*' -o /dev/null -w '%{speed_download}' \
    "$URL/__down?bytes=$bytes") || refuse "curl download failed"
  curl_up=$(inside "$NS_C" vc curl -sS --noproxy '*' -o /dev/null -w '%{speed_upload}' -X POST \
    -H 'Content-Type: application/octet-stream' -H 'Expect:' -T "$TOP/up.bin" "$URL/__up") ||
    refuse "curl upload failed"
  curl_down=$(mbit "$curl_down")
  curl_up=$(mbit "$curl_up")

  started=$(date +%s.%N)
  out=$(inside "$NS_C" vc env BRIMOL_SPEEDTEST_URL="$URL" "$BIN") || refuse "the speed test failed"
  took=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
  field() { sed -n "s/^$1=//p" <<<"$out"; }
  down=$(field down_mbps)
  up=$(field up_mbps)

  echo
  echo "link shaped to $rate Mbit/s (tbf burst $burst bytes, latency 20ms)"
  printf '  curl, one %s-byte transfer:      down %s, up %s Mbit/s\n' "$bytes" "$curl_down" "$curl_up"
  printf '  speed test (%ss):                 down %s, up %s Mbit/s, ping %s ms, jitter %s ms, isp %q, server %q\n' \
    "$took" "$down" "$up" "$(field ping_ms)" "$(field jitter_ms)" "$(field isp)" "$(field server)"
  check "down vs curl" "$down" "$curl_down" 10
  check "up vs curl" "$up" "$curl_up" 10
  check "down vs shaped rate" "$down" "$rate" 15
  check "up vs shaped rate" "$up" "$rate" 15
done

echo
if ((misses)); then
  echo "$misses figure(s) missed their target"
  exit 1
fi
echo "every figure within its target"
