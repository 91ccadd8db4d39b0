# The phone's side of mDNS for the mDNS system test, built on Debian's
# python3-zeroconf: its browser and resolver, and its message encoder and
# parser for single queries. Run inside a namespace of the test LAN; every
# mode ends by itself within SECONDS.
#
#   python3 mdns_peer.py browse ADDRESS SECONDS
#       Browses for _brimol._tcp.local. with zeroconf on ADDRESS's interface
#       and resolves the first instance found. Prints one JSON object: name,
#       server, port, addresses, txt (the TXT strings in order); or
#       {"error": ...} when nothing is found in time.
#   python3 mdns_peer.py listen ADDRESS SECONDS
#       Prints every mDNS response heard during SECONDS, one JSON line each
#       (see `message` below); prints "ready" first, once it listens.
#   python3 mdns_peer.py ask ADDRESS NAME TYPE SECONDS [COUNT [HOW]]
#       Sends COUNT (1) queries for NAME (TYPE "ptr" or "a") to
#       224.0.0.251:5353 from ADDRESS, spread over 0.4 s (well within the
#       responder's second even on a busy machine), then prints
#       every response heard during SECONDS. HOW: "multicast" (from port
#       5353, the default), "unicast" (the same with the unicast-response
#       bit of the question's class set), or "legacy" (from a port of its
#       own, ID 0x1234, as a conventional resolver asks).
import json
import queue
import select
import socket
import struct
import sys
import time

import zeroconf
from zeroconf import DNSIncoming, DNSOutgoing, DNSQuestion, IPVersion, ServiceBrowser, Zeroconf
from zeroconf import const

SERVICE = "_brimol._tcp.local."
GROUP = "224.0.0.251"
PORT = 5353
SPREAD_SECONDS = 0.4  # the queries of one ask
TYPES = {"ptr": const._TYPE_PTR, "a": const._TYPE_A}
# Linux's values; Python's socket module does not name them.
IP_RECVTTL = getattr(socket, "IP_RECVTTL", 12)
IP_PKTINFO = getattr(socket, "IP_PKTINFO", 8)


def txt_strings(raw):
    strings, i = [], 0
    while i < len(raw):
        n = raw[i]
        strings.append(raw[i + 1:i + 1 + n].decode("utf-8", "replace"))
        i += 1 + n
    return strings


def browse(address, seconds):
    zc = Zeroconf(interfaces=[address], ip_version=IPVersion.V4Only)
    found = queue.Queue()

    class Listener:
        def add_service(self, zc, type_, name):
            found.put(name)

        def update_service(self, zc, type_, name):
            pass

        def remove_service(self, zc, type_, name):
            pass

    deadline = time.monotonic() + seconds
    try:
        ServiceBrowser(zc, SERVICE, Listener())
        try:
            name = found.get(timeout=seconds)
        except queue.Empty:
            return {"error": "no instance of %s found in %s s" % (SERVICE, seconds)}
        left_ms = max(1, int((deadline - time.monotonic()) * 1000))
        info = zc.get_service_info(SERVICE, name, timeout=left_ms)
        if info is None:
            return {"error": "%s found but not resolved in time" % name}
        return {
            "name": info.name,
            "server": info.server,
            "port": info.port,
            "addresses": info.parsed_addresses(),
            "txt": txt_strings(info.text or b""),
        }
    finally:
        zc.close()


def record(r):
    out = {"name": r.name, "type": const._TYPES.get(r.type, str(r.type)),
           "class": r.class_ | (0x8000 if r.unique else 0), "ttl": r.ttl}
    if isinstance(r, zeroconf.DNSPointer):
        out["alias"] = r.alias
    elif isinstance(r, zeroconf.DNSService):
        out.update(priority=r.priority, weight=r.weight, port=r.port, server=r.server)
    elif isinstance(r, zeroconf.DNSText):
        out["strings"] = txt_strings(r.text)
    elif isinstance(r, zeroconf.DNSAddress):
        out["address"] = socket.inet_ntoa(r.address)
    return out


# A response as zeroconf parses it, with where it came from, where it was
# sent (the group, or this host's address) and the IP TTL it came with.
def message(data, source, to, hops, at):
    parsed = DNSIncoming(data)
    answers = parsed.answers() if callable(parsed.answers) else parsed.answers
    return {"at": at, "from": source, "to": to, "hops": hops, "valid": parsed.valid, "id": parsed.id,
            "flags": parsed.flags, "questions": len(parsed.questions),
            "authorities": parsed.num_authorities, "additionals": parsed.num_additionals,
            "answers": [record(r) for r in answers]}


# A socket on the mDNS port in the group; with `legacy`, one on a port of
# its own that hears only what is sent to it.
def open_socket(address, legacy=False):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM, socket.IPPROTO_UDP)
    if legacy:
        s.bind((address, 0))
    else:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("0.0.0.0", PORT))
        s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, socket.inet_aton(GROUP) + socket.inet_aton(address))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(address))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 255)
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 0)
    s.setsockopt(socket.IPPROTO_IP, IP_RECVTTL, 1)
    s.setsockopt(socket.IPPROTO_IP, IP_PKTINFO, 1)
    return s


# Prints each response heard on `s` until `seconds` have passed.
def hear(s, seconds):
    deadline = time.monotonic() + seconds
    while (left := deadline - time.monotonic()) > 0:
        if not select.select([s], [], [], left)[0]:
            break
        data, ancillary, _, source = s.recvmsg(9000, socket.CMSG_SPACE(4) + socket.CMSG_SPACE(12))
        if len(data) < 12 or not data[2] & 0x80:
            continue  # a query, the peer's own or another's
        hops = to = None
        for level, kind, value in ancillary:
            if level == socket.IPPROTO_IP and kind == socket.IP_TTL:
                hops = struct.unpack("i", value[:4])[0]
            elif level == socket.IPPROTO_IP and kind == IP_PKTINFO:
                to = socket.inet_ntoa(value[8:12])  # in_pktinfo's ipi_addr
        print(json.dumps(message(data, source[0], to, hops, time.time())), flush=True)


def main():
    mode, address = sys.argv[1], sys.argv[2]
    if mode == "browse":
        print(json.dumps(browse(address, float(sys.argv[3]))), flush=True)
    elif mode == "listen":
        s = open_socket(address)
        print("ready", flush=True)
        hear(s, float(sys.argv[3]))
    elif mode == "ask":
        name, kind, seconds = sys.argv[3], sys.argv[4], float(sys.argv[5])
        count = int(sys.argv[6]) if len(sys.argv) > 6 else 1
        how = sys.argv[7] if len(sys.argv) > 7 else "multicast"
        s = open_socket(address, legacy=how == "legacy")
        query = DNSOutgoing(const._FLAGS_QR_QUERY, how != "legacy", 0x1234 if how == "legacy" else 0)
        question = DNSQuestion(name, TYPES[kind], const._CLASS_IN)
        question.unicast = how == "unicast"
        query.add_question(question)
        for i in range(count):
            for packet in query.packets():
                s.sendto(packet, (GROUP, PORT))
            if i + 1 < count:
                time.sleep(SPREAD_SECONDS / count)
        hear(s, seconds)
    else:
        sys.exit("unknown mode " + mode)


main()
