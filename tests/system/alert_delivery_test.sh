#!/usr/bin/env bash
# Alert delivery end to end with the real binary on the test LAN: three
# agents run side by side, each with the channels' peers of its own
# (src/notify/testdata/peers.py: a Telegram Bot API stand-in and a webhook
# receiver that record every request and answer as told, aiosmtpd, a mail
# server that never greets), and every check reads what reached the peers.
#
# - home: a power cut. The agent starts with a heartbeat three hours old
#   while the router, which holds its Telegram stand-in, webhook receiver,
#   mail server and internet target, is unplugged; a camera goes offline;
#   the agent is killed with SIGKILL, starts again and sees another camera
#   go offline. When the router is back, well over two minutes later, the
#   power cut reaches all three channels within a minute, each message
#   saying when it was raised; every event of the outage comes once on
#   Telegram and by e-mail and at least once to the webhook, where its
#   X-Brimol-Event header tells a repeat from a new event.
# - shop: the mail server accepts and never greets, and holds the e-mail
#   worker for its 60 s; meanwhile three cameras that go offline in one
#   round reach Telegram within a second of their events, in one message,
#   and five more that go offline together give one Telegram message that
#   lists all five and five webhook posts.
# - office: the Telegram stand-in answers 401, then 400 "chat not found",
#   both logged once and never tried again, then 429 with a retry_after of
#   40 s, then 500, each tried again (after the 40 s asked for, and after
#   the first backoff's 30 s); the webhook receiver answers 404, logged once
#   per event and not tried again. Then `brimol-agent test-alert` in the
#   agent's namespace prints the good channel and the bad one and exits 1.
#
#   bash tests/system/alert_delivery_test.sh <path to brimol-agent>
#
# The LAN (lan_namespaces.sh), 192.168.77.0/24: the router (.1) is the
# agents' gateway; "cloud" (.2) stands in for the services that the shop and
# the office reach (their peers and internet target), which the router's
# outage does not touch; the agents are .10 (home), .11 (shop) and .12
# (office); the cameras are hosts of their own (.20, .21, .40) and two PoE
# switches, each one namespace whose addresses are its cameras (.31-.33 and
# .34-.38), which go offline together when its link goes down. Every agent
# runs behind the LAN guard with its outside addresses on the LAN; a
# watched-host round is asked for with POST /api/watch of the agent's own
# list, as the phone does. Needs root. Takes about 3 min 20 s, the length
# of the home's outage (two minutes past its last event) and its recovery.
# shellcheck disable=SC2317 # the conditions are called through wait_until
readonly NAME="alert_delivery_test"
# shellcheck source=prelude.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/prelude.sh"
readonly PORT=7621
readonly LIFETIME=420 # seconds; every helper process ends by itself
PEERS=$(realpath "$HERE/../../src/notify/testdata/peers.py")
readonly PEERS

# shellcheck source=lan_namespaces.sh
source "$HERE/lan_namespaces.sh"
# shellcheck source=api_checks.sh
source "$HERE/api_checks.sh"
# shellcheck source=agent_on_lan.sh
source "$HERE/agent_on_lan.sh"

need_agent_binary "${1:-}"
need_tools curl openssl sha256sum mkfifo setpriv
need_python_module aiosmtpd python3-aiosmtpd
make_scratch brimol-alerts

# --- the LAN -------------------------------------------------------------------

readonly ROUTER_IP=$LAN_ROUTER_IP
readonly CLOUD_IP=192.168.77.2

lan_init "balr$$" "$TOP" || abort "cannot set up the test LAN"
lan_make_bridge || abort "cannot make the bridge namespace"
lan_add_host router 1 50:C7:BF:00:00:01 || abort "cannot add the router"  # TP-LINK
lan_add_host cloud 2 00:16:3E:00:00:02 || abort "cannot add the cloud host" # Xensource
lan_add_host home 10 00:1B:21:00:00:10 gw || abort "cannot add the home agent's host"
lan_add_host shop 11 00:1B:21:00:00:11 gw || abort "cannot add the shop agent's host"
lan_add_host office 12 00:1B:21:00:00:12 gw || abort "cannot add the office agent's host"
lan_add_host hall 20 C0:56:E3:00:00:20 || abort "cannot add the hall camera" # Hikvision
lan_add_host yard 21 C0:56:E3:00:00:21 || abort "cannot add the yard camera"
lan_add_host poe1 31 C0:56:E3:00:00:31 || abort "cannot add the first PoE switch"
lan_add_host poe2 34 C0:56:E3:00:00:34 || abort "cannot add the second PoE switch"
lan_add_host door 40 00:40:8C:00:00:40 || abort "cannot add the door camera" # Axis
for octet in 32 33; do
  ip -n "$(lan_host_ns poe1)" addr add "192.168.77.$octet/24" dev eth0 || abort "cannot add camera .$octet"
done
for octet in 35 36 37 38; do
  ip -n "$(lan_host_ns poe2)" addr add "192.168.77.$octet/24" dev eth0 || abort "cannot add camera .$octet"
done

check_lan_or_abort

T_START=$(now_ns)
readonly T_START
# elapsed: the whole seconds since the test began, for the story lines.
elapsed() { echo "at $((($(now_ns) - T_START) / 1000000000)) s"; }

# start_peers HOST SETUP: peers.py on HOST's address with SETUP (its JSON
# object without "host"); its reports go to $TOP/peers.HOST. Its standard
# input is a FIFO that this script holds open, so that it ends with the
# script however that ends. Returns once it listens.
start_peers() {
  local host=$1 setup=$2 fifo="$TOP/peers.$1.in" holder ip
  ip=$(lan_exec "$(lan_host_ns "$host")" ip -4 -o addr show dev eth0 | awk '{sub(/\/.*/, "", $4); print $4; exit}')
  mkfifo "$fifo" || return 1
  # shellcheck disable=SC2034 # the descriptor stays open until the script ends
  exec {holder}<>"$fifo"
  # shellcheck disable=SC2016 # expanded by the shell that it starts
  lan_start "$(lan_host_ns "$host")" "$TOP/peers.$host" "$TOP/peers.$host.err" \
    bash -c 'exec "$@" <"$0"' "$fifo" timeout "$LIFETIME" "$PY" "$PEERS" "{\"host\": \"$ip\", ${setup#\{}"
  peers_listen() { [[ -s $TOP/peers.$host ]]; }
  wait_until 20 "peers on $host" peers_listen || {
    echo "       $(cat "$TOP/peers.$host.err")"
    return 1
  }
}

# peer_port HOST NAME: the port of the peer NAME on HOST.
peer_port() { "$PY" -c 'import json, sys; print(json.loads(open(sys.argv[1]).readline())[sys.argv[2]])' "$TOP/peers.$1" "$2"; }

# The Bot API's answers, as Telegram words them.
tg_answer() { printf '{"status": %s, "headers": {"Content-Type": "application/json"}, "body": %s}' "$1" "$("$PY" -c 'import json, sys; print(json.dumps(sys.argv[1]))' "$2")"; }
TG_OK=$(tg_answer 200 '{"ok":true,"result":{"message_id":7,"chat":{"id":4242},"text":"..."}}')
TG_401=$(tg_answer 401 '{"ok":false,"error_code":401,"description":"Unauthorized"}')
TG_400=$(tg_answer 400 '{"ok":false,"error_code":400,"description":"Bad Request: chat not found"}')
TG_429=$(tg_answer 429 '{"ok":false,"error_code":429,"description":"Too Many Requests: retry after 40","parameters":{"retry_after":40}}')
TG_500=$(tg_answer 500 '{"ok":false,"error_code":500,"description":"Internal Server Error"}')
readonly TG_OK TG_401 TG_400 TG_429 TG_500

start_peers router "{\"http\": [${TG_OK%\}}, \"name\": \"telegram\"}, {\"name\": \"webhook\"}], \"smtp\": [{\"name\": \"mail\"}]}" ||
  abort "the router's peers did not start"
start_peers cloud "{\"http\": [${TG_OK%\}}, \"name\": \"shop_telegram\"}, {\"name\": \"shop_webhook\"},
  {\"name\": \"office_telegram\", \"answers\": [$TG_401, $TG_400, $TG_429, $TG_OK, $TG_500, $TG_OK]},
  {\"name\": \"office_webhook\", \"status\": 404, \"body\": \"no such hook\\n\"}],
  \"silent\": [{\"name\": \"mute\", \"holdSeconds\": 150}]}" || abort "the cloud's peers did not start"
readonly ROUTER_PEERS="$TOP/peers.router" CLOUD_PEERS="$TOP/peers.cloud"

# The internet targets, and the cameras' RTSP ports.
lan_listen router "$LIFETIME" 443 || abort "router listener"
lan_listen cloud "$LIFETIME" 443 || abort "cloud listener"
for host in hall yard poe1 poe2 door; do
  lan_listen "$host" "$LIFETIME" 554 || abort "$host listener"
done

# --- what every agent shares -----------------------------------------------------

TOKEN=$(openssl rand -hex 24)
readonly TOKEN
readonly CAMERA_DETAIL="check power / PoE port and cable"

# The agents' last heartbeat, three hours before they start: set once,
# just before they do, in seconds since the epoch.
LAST_BEAT=0

# agent_config NAME ID WATCH CHANNELS [SMTP]: config.json with the
# heartbeat LAST_BEAT, the test's phone paired, the WATCH list (a JSON
# array), every alert rule on, quiet hours off, the CHANNELS' rules (JSON
# members) and the SMTP settings.
agent_config() {
  cat <<JSON
{
  "id": "$2",
  "name": "$1",
  "port": $PORT,
  "paired": [{"tokenHash": "$(token_hash "$TOKEN")", "device": "test phone", "created": "2026-01-01T00:00:00Z"}],
  "watch": $3,
  "rules": {"newDevice": true, "deviceOffline": true, "internetDown": true, "newOpenPort": true,
            "nvrProblem": true, "cameraBlocked": true, "speedTestHours": 24,
            "quietHours": false, "quietFrom": 23, "quietTo": 7, $4},
  "smtp": ${5:-{\}},
  "scanEveryMinutes": 60,
  "lastBeat": "$(date -u -d "@$LAST_BEAT" +%Y-%m-%dT%H:%M:%SZ)"
}
JSON
}

# power_cut_detail: the power cut's detail for the heartbeat of agent_config.
power_cut_detail() { echo "Down for 3h0m0s, since $(LC_ALL=C date -d "@$LAST_BEAT" '+%d %b %H:%M')"; }

# camera NAME OCTET: one watched camera, as the watch list holds it.
camera() { printf '{"id": "%s", "name": "%s camera", "ip": "192.168.77.%s", "port": 554, "kind": "camera"}' "${1,,}" "$1" "$2"; }

# check_now WATCH: POST /api/watch with the agent's own list, which asks
# for a round of the watched-host check now; false unless it answers 200.
check_now() {
  [[ $(lan_exec "$AGENT_NS" curl -sk --max-time 10 -o /dev/null -w '%{http_code}' -X POST \
    -H "Authorization: Bearer $TOKEN" -H 'Content-Type: application/json' --data-binary "{\"hosts\": $1}" \
    "https://127.0.0.1:$PORT/api/watch" 2>/dev/null) == 200 ]]
}

# hosts_up COUNT: the agent watches COUNT hosts and has seen each up.
hosts_up() {
  lan_exec "$AGENT_NS" curl -sk --max-time 3 -H "Authorization: Bearer $TOKEN" "https://127.0.0.1:$PORT/api/uptime" 2>/dev/null |
    "$PY" -c 'import json, sys; h = json.load(sys.stdin); sys.exit(len(h) != int(sys.argv[1]) or not all(x["up"] for x in h))' "$1" 2>/dev/null
}

# link HOST up|down: HOST's cable, as the bridge sees it.
link() { ip -n "$LAN_NS" link set "p-$1" "$2"; }

# requests_at FILE SERVER: the HTTP requests that the peer SERVER has
# reported; reports_at FILE SERVER EVENT: its reports of EVENT (message,
# accepted). at_least N CMD...: CMD prints N or more.
requests_at() { grep -c "^{\"server\": \"$2\", \"arrivedNs\"" "$1"; }
reports_at() { grep -c "^{\"server\": \"$2\", \"event\": \"$3\"" "$1"; }
at_least() { (($("${@:2}") >= $1)); }
# delivered FILE SERVER TEXT: a report of SERVER holds TEXT.
delivered() { grep "^{\"server\": \"$2\", " "$1" | grep -qF "$3"; }

# The helpers that pyx's scripts about the peers' reports get:
#   reports(path)         every report of a peers' file after the ports line
#   requests(p, server)   the HTTP requests of one server, in arrival order
#   texts(p, server)      the Telegram messages' texts of one stand-in
#   hooks(p, server)      its webhook posts: (X-Brimol-Event, body, arrival s)
#   mails(p, server)      its messages: (subject, text with LF line ends, arrival s)
#   alert_text(events, agent, raised)   a message as the agent words it:
#                         events are (title, detail), raised a time in s
#   blocks(text)          the (title, detail) pairs of a message
#   dmt(seconds)          "07 Mar 14:05" in the local zone
readonly PEER_HELPERS='
def reports(path):
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()][1:]

def requests(path, server):
    return [r for r in reports(path) if r.get("server") == server and "method" in r]

def texts(path, server):
    return [r["form"]["text"][0] for r in requests(path, server)]

def hooks(path, server):
    return [(r["headers"].get("x-brimol-event"), json.loads(r["body"]), r["arrivedNs"] / 1e9)
            for r in requests(path, server)]

def mails(path, server):
    out = []
    for r in reports(path):
        if r.get("server") == server and r.get("event") == "message":
            head, _, body = r["data"].partition("\r\n\r\n")
            subject = next((h[len("Subject: "):] for h in head.split("\r\n") if h.startswith("Subject: ")), None)
            out.append((subject, body.replace("\r\n", "\n").removesuffix("\n"), r["arrivedNs"] / 1e9))
    return out

def dmt(seconds):
    return datetime.datetime.fromtimestamp(seconds).strftime("%d %b %H:%M")

def alert_text(events, agent, raised=None):
    text = "\n\n".join(t + "\n" + d for t, d in events) + "\n\u2014 Brimol Agent \u00b7 " + agent
    if raised is not None:
        text += "\nRaised %s; sent when the connection came back" % dmt(raised)
    return text

def blocks(text):
    body = text.split("\n\u2014 Brimol Agent \u00b7 ")[0]
    return [tuple(b.split("\n", 1)) for b in body.split("\n\n")]
'
# peers_py SCRIPT [ARG...]: pyx with the helpers above.
peers_py() { pyx "$PEER_HELPERS$1" "${@:2}"; }

# --- home: a power cut, a kill and the way back ------------------------------------

# home_agent DATA OUT [NAME=VALUE...]: lan_run_agent, without CAP_NET_RAW, so
# that it sweeps by ping and TCP. The stories share one LAN and unplug each
# other's cameras on their own clocks, and the home story expects its
# agent's two starts to see the same devices. Under the ARP sweep the first
# start's scan missed the office story's door camera, which was
# unplugged at the time, and the second start raised it as a new device.
# The ping and TCP sweep's timing is the one these expectations were set
# with; the ARP sweep is tested in lan_test.
home_agent() {
  lan_exec "$AGENT_NS" sh -c 'echo 0 2147483647 >/proc/sys/net/ipv4/ping_group_range' ||
    abort "cannot open ICMP datagram sockets to the home agent's namespace"
  agent_env "$1" "${@:3}"
  lan_start "$AGENT_NS" "$2" "$AGENT_ERR" "${AGENT_ENV[@]}" setpriv --bounding-set=-net_raw --inh-caps=-net_raw "$BIN" run
  AGENT=$LAN_LAST_PID
}

home_story() {
  AGENT_NS=$(lan_host_ns home)
  AGENT_ERR="$TOP/home.err"
  local data="$TOP/home" tg_port hook_port mail_port t_seen t_up watch
  tg_port=$(peer_port router telegram)
  hook_port=$(peer_port router webhook)
  mail_port=$(peer_port router mail)
  watch="[$(camera Hall 20), $(camera Yard 21)]"
  agent_config Home 4f3e2d1c0b0a0908 "$watch" \
    "\"telegramChat\": \"110201543:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw:4242\",
     \"webhookUrl\": \"http://$ROUTER_IP:$hook_port/hook\", \"emailTo\": \"owner@home.test\"" \
    "{\"host\": \"$ROUTER_IP\", \"port\": $mail_port, \"from\": \"agent@home.test\"}" | new_data_dir "$data"
  local power_cut
  power_cut="Power cut or agent was off — $(power_cut_detail)"
  local env=(BRIMOL_INTERNET_TARGETS="$ROUTER_IP:443" BRIMOL_TELEGRAM_API="http://$ROUTER_IP:$tg_port")

  echo "-- home: the router unplugged, the agent started ($(elapsed))"
  link router down || abort "cannot unplug the router"
  home_agent "$data" "$TOP/home.out" "${env[@]}"
  await_api
  wait_until 15 "power-cut event" log_has "event: $(literal "$power_cut")" ||
    abort "no power-cut event for a heartbeat three hours old"
  ok "the agent raised \"$power_cut\""
  wait_until 20 "report of both cameras up" hosts_up 2 || abort "the agent did not see both cameras up"
  # The scan saves state.json; what follows is what a kill would lose
  # unless it was kept as it happened.
  first_scan_saved() { [[ $(json_get "$data/state.json" 'd["lastScan"] != "0001-01-01T00:00:00Z"') == True ]]; }
  wait_until 60 "saved first scan" first_scan_saved || abort "the first scan was not saved"

  link hall down || abort "cannot unplug the hall camera"
  check_now "$watch" || abort "POST /api/watch failed"
  wait_until 20 "event for the hall camera" log_has "event: Hall camera is offline — 192\.168\.77\.20 · $CAMERA_DETAIL" ||
    abort "no event for the hall camera"
  queued() { [[ $(json_get "$data/outbox.json" '[len(d[c]["waiting"]) for c in ("telegram", "webhook", "email")]') == "[2, 2, 2]" ]]; }
  wait_until 5 "outbox.json with both alerts" queued || fail "outbox.json does not hold both alerts on every channel"
  expect_eq "before the kill, outbox.json holds both events on every channel, the power cut tried and its failure kept" \
    "$(json_get "$data/outbox.json" '"\n".join("%s: %s; tried: %s; failure kept: %s" % (c, [e["event"]["title"] for e in d[c]["waiting"]],
      d[c]["waiting"][0]["attempts"] > 0, d[c].get("lastFailure", "") != "") for c in ("telegram", "webhook", "email"))')" \
    "telegram: ['Power cut or agent was off', 'Hall camera is offline']; tried: True; failure kept: True
webhook: ['Power cut or agent was off', 'Hall camera is offline']; tried: True; failure kept: True
email: ['Power cut or agent was off', 'Hall camera is offline']; tried: True; failure kept: True"

  echo "-- home: SIGKILL in the outage, a new start, another camera offline ($(elapsed))"
  # (Bash's note that the job was killed is no news here.)
  stop_agent KILL 2>/dev/null
  AGENT_ERR="$TOP/home.again.err"
  home_agent "$data" "$TOP/home.again.out" "${env[@]}"
  await_api
  link yard down || abort "cannot unplug the yard camera"
  check_now "$watch" || abort "POST /api/watch failed after the restart"
  wait_until 20 "event for the yard camera" log_has "event: Yard camera is offline — 192\.168\.77\.21 · $CAMERA_DETAIL" ||
    abort "no event for the yard camera after the restart"
  t_seen=$(now_ns)
  expect_eq "the second start raises no power cut (its heartbeat is fresh) and no second event for the hall camera" \
    "$(grep -cE "event: (Power cut|Hall camera)" "$AGENT_ERR")" 0

  # Every event of the outage is more than two minutes old when the router
  # comes back, so every message about one must say so.
  sleep_until_ns $((t_seen + 122 * 1000000000))
  link router up || abort "cannot plug the router in again"
  t_up=$(now_ns)
  echo "-- home: the router back after $(((t_up - t_seen) / 1000000000)) s more ($(elapsed))"
  everywhere() { delivered "$ROUTER_PEERS" telegram "$1" && delivered "$ROUTER_PEERS" webhook "$1" && delivered "$ROUTER_PEERS" mail "$1"; }
  wait_until 75 "power cut on every channel" everywhere "Power cut or agent was off" ||
    fail "the power cut did not reach every channel within 75 s of the router's return"
  # The outage's end is an event of its own, the last raised: it comes
  # after the others on each channel.
  wait_until 30 "internet-down event on every channel" everywhere "Internet was down" ||
    fail "the event for the internet's return did not reach every channel"

  expect_eq "the power cut reached each channel within a minute of the router's return, after it" "$(peers_py '
up = int(args[1]) / 1e9
first = {
    "telegram": next(r["arrivedNs"] / 1e9 for r in requests(args[0], "telegram") if "Power cut" in r["form"]["text"][0]),
    "webhook": next(a for _, b, a in hooks(args[0], "webhook") if b["event"]["title"] == "Power cut or agent was off"),
    "email": next(a for _, t, a in mails(args[0], "mail") if "Power cut" in t),
}
for channel, at in first.items():
    print(channel, 0 <= at - up < 60, "(%.1f s)" % (at - up) if not 0 <= at - up < 60 else "")' "$ROUTER_PEERS" "$t_up" |
    sed 's/ $//')" \
    "telegram True
webhook True
email True"
  peers_py '
up = int(args[1]) / 1e9
for channel, at in (("telegram", requests(args[0], "telegram")[0]["arrivedNs"] / 1e9),
                    ("webhook", hooks(args[0], "webhook")[0][2]), ("email", mails(args[0], "mail")[0][2])):
    print("       (%s: first delivery %.1f s after the router came back)" % (channel, at - up))' "$ROUTER_PEERS" "$t_up"

  # The webhook's posts, one event per X-Brimol-Event value, are the
  # record the other channels are held to.
  expect_eq "webhook: one event per X-Brimol-Event value (agent id and event id), the four events of the outage" "$(peers_py '
by_header = {}
for header, body, _ in hooks(args[0], "webhook"):
    by_header.setdefault(header, []).append(body["event"])
for header, events in by_header.items():
    same = all(e == events[0] for e in events)
    print(header == "4f3e2d1c0b0a0908/%d" % events[0]["id"], same, re.sub(r"down \S+$", "down <D>", events[0]["title"]))
' "$ROUTER_PEERS")" \
    "True True Power cut or agent was off
True True Hall camera is offline
True True Yard camera is offline
True True Internet was down <D>"
  expect_eq "webhook: the outage's events late (\"late\": true, the raised line in the text), the return's own not" "$(peers_py '
for _, body, _ in hooks(args[0], "webhook"):
    e = body["event"]
    want = alert_text([(e["title"], e["detail"])], "Home", when(e["time"]) if body.get("late") else None)
    print(body.get("late", False), body["text"] == want, re.sub(r"down \S+$", "down <D>", e["title"]))
' "$ROUTER_PEERS" | sort -u)" \
    "False True Internet was down <D>
True True Hall camera is offline
True True Power cut or agent was off
True True Yard camera is offline"
  # The hall and yard cameras' events may share a message (raised within
  # the grouping window of each other) or not: each message is checked as
  # it stands.
  expect_eq "Telegram and e-mail: each event once, in order; each message worded as the agent words it, the outage's ending with the time its first event was raised" "$(peers_py '
raised = {}
for _, body, _ in hooks(args[0], "webhook"):
    e = body["event"]
    raised[(e["title"], e["detail"])] = when(e["time"])
for name, messages in (("telegram", texts(args[0], "telegram")), ("email", [t for _, t, _ in mails(args[0], "mail")])):
    print(name + ":", " / ".join(re.sub(r"down \S+$", "down <D>", t) for m in messages for t, _ in blocks(m)))
    for m in messages:
        first = blocks(m)[0]
        want = alert_text(blocks(m), "Home", None if first[0].startswith("Internet was down") else raised.get(first))
        if m != want:
            print("   ", repr(m), "is not", repr(want))
' "$ROUTER_PEERS")" \
    "telegram: Power cut or agent was off / Hall camera is offline / Yard camera is offline / Internet was down <D>
email: Power cut or agent was off / Hall camera is offline / Yard camera is offline / Internet was down <D>"
  expect_eq "e-mail: each subject names the message's first event, and how many more it holds" "$(peers_py '
for subject, text, _ in mails(args[0], "mail"):
    titles = [t for t, _ in blocks(text)]
    more = " (+%d more)" % (len(titles) - 1) if len(titles) > 1 else ""
    print(subject == "[Brimol] " + titles[0] + more or "%r for %r" % (subject, titles))' "$ROUTER_PEERS" | sort -u)" "True"

  # Nothing waits: no repeat of what came is on its way.
  stop_agent TERM 15
  expect_eq "the agent ends with status 0 on SIGTERM, nothing left waiting in outbox.json" \
    "$STATUS $(json_get "$data/outbox.json" '[len(d[c]["waiting"]) for c in ("telegram", "webhook", "email")]')" "0 [0, 0, 0]"
  expect_eq "state.json: each event once, ids never reused" "$(pyx '
for e in load(args[0])["events"]:
    print(e["id"], re.sub(r"down \S+$", "down <D>", e["title"]))' "$data/state.json")" \
    "1 Power cut or agent was off
2 Hall camera is offline
3 Yard camera is offline
4 Internet was down <D>"
}

# --- shop: a mail server that never greets, and bursts of cameras --------------------

shop_story() {
  AGENT_NS=$(lan_host_ns shop)
  AGENT_ERR="$TOP/shop.err"
  local data="$TOP/shop" tg_port hook_port mute_port watch three five t_accepted t_gave_up
  tg_port=$(peer_port cloud shop_telegram)
  hook_port=$(peer_port cloud shop_webhook)
  mute_port=$(peer_port cloud mute)
  three="$(camera Porch 31), $(camera Garage 32), $(camera Garden 33)"
  five="$(camera Entrance 34), $(camera Till 35), $(camera Stockroom 36), $(camera Backdoor 37), $(camera Carpark 38)"
  watch="[$three, $five]"
  agent_config "Corner shop" 9a8b7c6d5e4f3a2b "$watch" \
    "\"telegramChat\": \"5012345678:AAE-shop-bot-token:-100777\",
     \"webhookUrl\": \"http://$CLOUD_IP:$hook_port/shop\", \"emailTo\": \"owner@shop.test\"" \
    "{\"host\": \"$CLOUD_IP\", \"port\": $mute_port, \"from\": \"agent@shop.test\"}" | new_data_dir "$data"

  echo "-- shop: the mail server holds the power cut's e-mail ($(elapsed))"
  lan_run_agent "$data" "$TOP/shop.out" BRIMOL_INTERNET_TARGETS="$CLOUD_IP:443" BRIMOL_TELEGRAM_API="http://$CLOUD_IP:$tg_port"
  await_api
  wait_until 15 "connection to the silent mail server" at_least 1 reports_at "$CLOUD_PEERS" mute accepted ||
    abort "the agent did not connect to the mail server"
  t_accepted=$(now_ns)
  wait_until 15 "power cut on Telegram" at_least 1 requests_at "$CLOUD_PEERS" shop_telegram ||
    abort "the power cut did not reach Telegram while the mail server said nothing"
  ok "the power cut reached Telegram while the mail server held its e-mail"
  wait_until 20 "report of every camera up" hosts_up 8 || abort "the agent did not see its eight cameras up"

  echo "-- shop: three cameras offline in one round ($(elapsed))"
  link poe1 down || abort "cannot unplug the first PoE switch"
  check_now "$watch" || abort "POST /api/watch failed"
  offline_events() { (($(grep -cE "event: [A-Za-z]+ camera is offline — " "$AGENT_ERR") >= $1)); }
  wait_until 20 "three offline events" offline_events 3 || abort "no events for the three cameras"
  wait_until 5 "Telegram message for them" at_least 2 requests_at "$CLOUD_PEERS" shop_telegram ||
    fail "no Telegram message for the three cameras within 5 s"
  wait_until 5 "webhook posts for them" at_least 4 requests_at "$CLOUD_PEERS" shop_webhook ||
    fail "no webhook posts for the three cameras within 5 s"
  expect_eq "the three cameras: one Telegram message with the three, in the watch list's order" \
    "$(peers_py 'print(texts(args[0], "shop_telegram")[1:])' "$CLOUD_PEERS")" \
    "$(peers_py 'print([alert_text([(n + " camera is offline", "192.168.77.%d · %s" % (31 + i, args[0]))
                                    for i, n in enumerate(("Porch", "Garage", "Garden"))], "Corner shop")])' "$CAMERA_DETAIL")"
  expect_eq "the three cameras: on Telegram within a second of each event, while the mail server still held the e-mail worker" "$(peers_py '
message = requests(args[0], "shop_telegram")[1]["arrivedNs"] / 1e9
accepted = next(r["arrivedNs"] / 1e9 for r in reports(args[0]) if r.get("server") == "mute")
for _, body, _ in hooks(args[0], "shop_webhook")[1:]:
    raised = when(body["event"]["time"])
    print(body["event"]["title"], 0 <= message - raised < 1, accepted < raised, "(%.0f ms)" % ((message - raised) * 1000))
' "$CLOUD_PEERS" | tee "$TOP/shop.three" | sed 's/ (.*//')" \
    "Porch camera is offline True True
Garage camera is offline True True
Garden camera is offline True True"
  echo "       (after the events: $(sed 's/.*(\(.*\))/\1/' "$TOP/shop.three" | tr '\n' ' '))"

  echo "-- shop: five cameras offline in one round ($(elapsed))"
  link poe2 down || abort "cannot unplug the second PoE switch"
  check_now "$watch" || abort "POST /api/watch failed"
  wait_until 20 "five more offline events" offline_events 8 || abort "no events for the five cameras"
  wait_until 5 "Telegram message for them" at_least 3 requests_at "$CLOUD_PEERS" shop_telegram ||
    fail "no Telegram message for the five cameras within 5 s"
  wait_until 5 "webhook posts for them" at_least 9 requests_at "$CLOUD_PEERS" shop_webhook ||
    fail "not five webhook posts for the five cameras within 5 s"
  expect_eq "the five cameras: one Telegram message that lists all five" \
    "$(peers_py 'print(texts(args[0], "shop_telegram")[2:])' "$CLOUD_PEERS")" \
    "$(peers_py 'print([alert_text([(n + " camera is offline", "192.168.77.%d · %s" % (34 + i, args[0]))
                                    for i, n in enumerate(("Entrance", "Till", "Stockroom", "Backdoor", "Carpark"))], "Corner shop")])' "$CAMERA_DETAIL")"
  expect_eq "the five cameras: five webhook posts, one event each, named by X-Brimol-Event" "$(peers_py '
for header, body, _ in hooks(args[0], "shop_webhook")[4:]:
    e = body["event"]
    print(header == "9a8b7c6d5e4f3a2b/%d" % e["id"], body["text"] == alert_text([(e["title"], e["detail"])], "Corner shop"),
          e["kind"], e["severity"], e["title"])' "$CLOUD_PEERS")" \
    "True True cameraOffline critical Entrance camera is offline
True True cameraOffline critical Till camera is offline
True True cameraOffline critical Stockroom camera is offline
True True cameraOffline critical Backdoor camera is offline
True True cameraOffline critical Carpark camera is offline"

  echo "-- shop: the e-mail worker gives the silent server up ($(elapsed))"
  wait_until 75 "e-mail failure line" log_has "email: .*; trying again in 30s" ||
    fail "the e-mail worker did not give the silent mail server up"
  t_gave_up=$(now_ns)
  expect_eq "the e-mail's conversation was given up about 60 s after the connection (58 to 63 s)" \
    "$((t_gave_up - t_accepted >= 58000000000 && t_gave_up - t_accepted <= 63000000000))" 1
  echo "       ($(((t_gave_up - t_accepted) / 1000000)) ms; $(grep -oE "email: .*" "$AGENT_ERR" | head -n 1))"
  expect_eq "meanwhile nothing more went to Telegram or the webhook, and no e-mail was sent" \
    "$(requests_at "$CLOUD_PEERS" shop_telegram) $(requests_at "$CLOUD_PEERS" shop_webhook) $(reports_at "$CLOUD_PEERS" mute message)" "3 9 0"
  stop_agent TERM 15
  expect_eq "the agent ends with status 0 on SIGTERM, the nine e-mail alerts still waiting in outbox.json" \
    "$STATUS $(json_get "$data/outbox.json" '[len(d[c]["waiting"]) for c in ("telegram", "webhook", "email")]')" "0 [0, 0, 9]"
}

# --- office: what Telegram and the webhook answer ------------------------------------

office_story() {
  AGENT_NS=$(lan_host_ns office)
  AGENT_ERR="$TOP/office.err"
  local data="$TOP/office" tg_port hook_port watch env t_back out status
  tg_port=$(peer_port cloud office_telegram)
  hook_port=$(peer_port cloud office_webhook)
  watch="[$(camera Door 40)]"
  agent_config Office 0123456789abcdef "$watch" \
    "\"telegramChat\": \"7000000001:AAF-office-bot-token:31337\", \"webhookUrl\": \"http://$CLOUD_IP:$hook_port/office\"" |
    new_data_dir "$data"
  env=(BRIMOL_INTERNET_TARGETS="$CLOUD_IP:443" BRIMOL_TELEGRAM_API="http://$CLOUD_IP:$tg_port")
  local offline="Door camera is offline" back="Door camera is back online"

  echo "-- office: 401 for the power cut, 400 for the camera offline ($(elapsed))"
  lan_run_agent "$data" "$TOP/office.out" "${env[@]}"
  await_api
  wait_until 15 "log line of the 401" log_has "telegram: not delivered: 401 Unauthorized: Unauthorized: Power cut or agent was off" ||
    abort "Telegram's 401 was not logged as a failure"
  wait_until 15 "log line of the 404" log_has "webhook: not delivered: 404 Not Found: Power cut or agent was off" ||
    fail "the webhook's 404 was not logged as a failure"
  wait_until 20 "report of the camera up" hosts_up 1 || abort "the agent did not see its camera up"
  link door down || abort "cannot unplug the door camera"
  check_now "$watch" || abort "POST /api/watch failed"
  wait_until 20 "event for the camera" log_has "event: $offline — .*" || abort "no event for the door camera"
  wait_until 10 "log line of the 400" log_has "telegram: not delivered: 400 Bad Request: chat not found: $offline" ||
    abort "Telegram's 400 was not logged as a failure"

  echo "-- office: 429 with retry_after 40 for the camera back, 500 for it offline again ($(elapsed))"
  link door up || abort "cannot plug the door camera in again"
  check_now "$watch" || abort "POST /api/watch failed"
  wait_until 10 "event for the camera's return" log_has "event: $back — 192\.168\.77\.40" || abort "no event for the door camera's return"
  t_back=$(now_ns)
  wait_until 10 "log line of the 429" log_has "telegram: 429 Too Many Requests: retry after 40; trying again in 40s" ||
    fail "Telegram's 429 was not logged with the wait it asked for"
  # Raised beyond the grouping window of the waiting one, so that the retry
  # of the one does not carry the other.
  sleep_until_ns $((t_back + 11 * 1000000000))
  link door down || abort "cannot unplug the door camera again"
  check_now "$watch" || abort "POST /api/watch failed"
  wait_until 50 "retry after the 429" at_least 4 requests_at "$CLOUD_PEERS" office_telegram ||
    fail "no retry after the 429"
  wait_until 45 "retry after the 500" at_least 6 requests_at "$CLOUD_PEERS" office_telegram ||
    fail "no retry after the 500"
  recovered_twice() { (($(log_count "telegram: delivering again") >= 2)); }
  wait_until 5 "second recovery line" recovered_twice || fail "Telegram's recovery was not logged"

  expect_eq "Telegram: the requests in order, each answered as told; the refused ones never again" "$(peers_py '
answers = (401, 400, 429, 200, 500, 200)
for i, text in enumerate(texts(args[0], "office_telegram")):
    print(answers[i] if i < len(answers) else "?", blocks(text)[0][0])' "$CLOUD_PEERS")" \
    "401 Power cut or agent was off
400 $offline
429 $back
200 $back
500 $offline
200 $offline"
  expect_eq "Telegram: the 429 tried again after the 40 s it asked for, the 500 after the first backoff's 30 s (up to 4 s late)" "$(peers_py '
at = [r["arrivedNs"] / 1e9 for r in requests(args[0], "office_telegram")]
for name, first, wait in (("429", 2, 40), ("500", 4, 30)):
    gap = at[first + 1] - at[first]
    print(name, wait <= gap <= wait + 4 or "%.1f s" % gap)' "$CLOUD_PEERS")" \
    "429 True
500 True"
  expect_eq "the log: Telegram's refusals once each, each retry's reason once, the recoveries" \
    "$(grep -oE "telegram: .*" "$AGENT_ERR")" \
    "telegram: not delivered: 401 Unauthorized: Unauthorized: Power cut or agent was off
telegram: not delivered: 400 Bad Request: chat not found: $offline
telegram: 429 Too Many Requests: retry after 40; trying again in 40s
telegram: delivering again
telegram: 500 Internal Server Error: Internal Server Error; trying again in 30s
telegram: delivering again"
  expect_eq "the log: the webhook's refusal once per event" "$(grep -oE "webhook: .*" "$AGENT_ERR")" \
    "webhook: not delivered: 404 Not Found: Power cut or agent was off
webhook: not delivered: 404 Not Found: $offline
webhook: not delivered: 404 Not Found: $back
webhook: not delivered: 404 Not Found: $offline"
  expect_eq "webhook: one post per event, each answered 404 and not sent again" "$(peers_py '
for header, body, _ in hooks(args[0], "office_webhook"):
    print(header == "0123456789abcdef/%d" % body["event"]["id"], body["event"]["title"])' "$CLOUD_PEERS")" \
    "True Power cut or agent was off
True $offline
True $back
True $offline"

  echo "-- office: test-alert with a good channel and a bad one ($(elapsed))"
  agent_env "$data" "${env[@]}"
  out=$(lan_exec "$AGENT_NS" "${AGENT_ENV[@]}" "$BIN" test-alert 2>"$TOP/test-alert.err")
  status=$?
  expect_eq "test-alert: a line per channel, exit status 1" "$out
status $status" "telegram: sent
webhook: 404 Not Found
status 1"
  expect_eq "test-alert: the test message reached the Telegram stand-in and the webhook receiver" "$(peers_py '
print(texts(args[0], "office_telegram")[6:])
print([(b["event"]["kind"], b["event"]["title"], b["text"]) for _, b, _ in hooks(args[0], "office_webhook")[4:]])' "$CLOUD_PEERS")" \
    "['Test alert\\nAlerts from this agent reach you here.\\n— Brimol Agent · Office']
[('test', 'Test alert', 'Test alert\\nAlerts from this agent reach you here.\\n— Brimol Agent · Office')]"

  stop_agent TERM 15
  expect_eq "the agent ends with status 0 on SIGTERM, nothing waiting in outbox.json" \
    "$STATUS $(json_get "$data/outbox.json" '[len(d[c]["waiting"]) for c in ("telegram", "webhook", "email")]')" "0 [0, 0, 0]"
}

# --- the three side by side ----------------------------------------------------------

# Each story runs in a subshell of its own, its check lines going to a file
# that is shown, and counted, once all have ended; an abort ends its own
# story only. Everything they start runs in the namespaces made above,
# which the end of this script clears.
LAST_BEAT=$(($(date +%s) - 3 * 3600))
declare -A STORY_PID=()
(home_story) >"$TOP/story.home" 2>&1 &
STORY_PID[home]=$!
(shop_story) >"$TOP/story.shop" 2>&1 &
STORY_PID[shop]=$!
(office_story) >"$TOP/story.office" 2>&1 &
STORY_PID[office]=$!
for story in home shop office; do
  wait "${STORY_PID[$story]}"
  status=$?
  cat "$TOP/story.$story"
  story_checks=$(grep -c '^ok   \|^FAIL ' "$TOP/story.$story")
  story_fails=$(grep -c '^FAIL ' "$TOP/story.$story")
  CHECKS=$((CHECKS + story_checks))
  FAILS=$((FAILS + story_fails))
  ((status == 0 || story_fails > 0)) || fail "the $story story ended with status $status"
done
echo "       (the stories took $((($(now_ns) - T_START) / 1000000000)) s from the LAN's set-up)"
finish
