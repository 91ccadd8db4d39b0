# The asking side of name_responders.sh's responders, for a host of the test
# LAN: the two exchanges that need a socket of their own. Every mode ends by
# itself within SECONDS and prints one JSON object.
#
#   python3 name_clients.py msearch ADDRESS TARGET SECONDS
#       Sends an SSDP M-SEARCH for ssdp:all from ADDRESS (an ephemeral
#       port) to TARGET:1900 (the group 239.255.255.250 or one host), again
#       every RESEND_SECONDS until a reply comes. Prints {"after": seconds to the
#       first reply, "replies": [{"from", "status", "headers": {NAME: value}}]}
#       with every reply heard within a second of the first; NAME in capitals.
#   python3 name_clients.py ask ADDRESS SERVER NAME TYPE SECONDS
#       Sends one DNS query for NAME (TYPE: a, ptr, txt, srv, any) from
#       ADDRESS's ephemeral port to SERVER:5353, which makes it an mDNS
#       legacy unicast query, and prints the reply as read here: {"rcode",
#       "id_matches", "questions", "answer", "authority", "additional"}, each
#       record as [name, type, ttl, data]; or {"error": ...} with no reply.
#       The reader is lenient where strict resolvers are not (a compressed
#       name inside NSEC, an empty TXT), so that it shows what was sent.
import json
import random
import select
import socket
import struct
import sys
import time

SSDP_GROUP = "239.255.255.250"
SSDP_PORT = 1900
RESEND_SECONDS = 0.5  # between M-SEARCHes until the first reply
MDNS_PORT = 5353
TYPES = {"a": 1, "ptr": 12, "txt": 16, "srv": 33, "any": 255}
TYPE_NAMES = {1: "A", 12: "PTR", 16: "TXT", 28: "AAAA", 33: "SRV", 47: "NSEC", 255: "ANY"}


def msearch(address, target, seconds):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM, socket.IPPROTO_UDP)
    s.bind((address, 0))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(address))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 2)
    request = ("M-SEARCH * HTTP/1.1\r\nHOST: %s:%d\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\nST: ssdp:all\r\n\r\n"
               % (SSDP_GROUP, SSDP_PORT)).encode()
    start = time.monotonic()
    deadline = start + seconds
    replies, first, next_send = [], None, start
    while (now := time.monotonic()) < deadline and (first is None or now < first + 1):
        if first is None and now >= next_send:
            s.sendto(request, (target, SSDP_PORT))
            next_send = now + RESEND_SECONDS
        wait = min(deadline, next_send if first is None else first + 1) - now
        if not select.select([s], [], [], max(wait, 0))[0]:
            continue
        data, source = s.recvfrom(65535)
        if first is None:
            first = time.monotonic()
        lines = data.decode("utf-8", "replace").split("\r\n")
        headers = {}
        for line in lines[1:]:
            name, colon, value = line.partition(":")
            if colon:
                headers[name.strip().upper()] = value.strip()
        replies.append({"from": "%s:%d" % source, "status": lines[0], "headers": headers})
    return {"after": None if first is None else round(first - start, 2), "replies": replies}


class Reader:
    def __init__(self, data):
        self.data = data

    def name(self, at):
        labels, end, jumps = [], None, 0
        while True:
            length = self.data[at]
            if length & 0xC0 == 0xC0:
                if end is None:
                    end = at + 2
                jumps += 1
                if jumps > 20:
                    raise ValueError("pointer loop")
                at = (length & 0x3F) << 8 | self.data[at + 1]
                continue
            if length == 0:
                return ".".join(labels) + ".", end if end is not None else at + 1
            labels.append(self.data[at + 1:at + 1 + length].decode("utf-8", "replace"))
            at += 1 + length

    def rdata(self, kind, at, length):
        raw = self.data[at:at + length]
        if kind == 1 and length == 4:
            return socket.inet_ntoa(raw)
        if kind == 12:
            return self.name(at)[0]
        if kind == 16:
            strings, i = [], 0
            while i < len(raw):
                strings.append(raw[i + 1:i + 1 + raw[i]].decode("utf-8", "replace"))
                i += 1 + raw[i]
            return strings
        if kind == 33:
            priority, weight, port = struct.unpack("!HHH", raw[:6])
            return [priority, weight, port, self.name(at + 6)[0]]
        if kind == 47:
            following, i = self.name(at)
            types = []
            while i < at + length:
                window, size = self.data[i], self.data[i + 1]
                for byte_index, byte in enumerate(self.data[i + 2:i + 2 + size]):
                    for bit in range(8):
                        if byte & (0x80 >> bit):
                            number = window * 256 + byte_index * 8 + bit
                            types.append(TYPE_NAMES.get(number, str(number)))
                i += 2 + size
            return [following, types]
        return raw.hex()

    def record(self, at):
        name, at = self.name(at)
        kind, klass, ttl, length = struct.unpack("!HHIH", self.data[at:at + 10])
        data = self.rdata(kind, at + 10, length)
        flush = " cache-flush" if klass & 0x8000 else ""
        return [name, TYPE_NAMES.get(kind, str(kind)) + flush, ttl, data], at + 10 + length


def ask(address, server, name, kind, seconds):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM, socket.IPPROTO_UDP)
    s.bind((address, 0))
    ident = random.randrange(1, 65536)
    query = struct.pack("!6H", ident, 0, 1, 0, 0, 0)
    for label in name.rstrip(".").split("."):
        query += bytes([len(label)]) + label.encode()
    query += b"\0" + struct.pack("!HH", TYPES[kind], 1)
    s.sendto(query, (server, MDNS_PORT))
    if not select.select([s], [], [], seconds)[0]:
        return {"error": "no reply within %s s" % seconds}
    data = s.recv(65535)
    reader = Reader(data)
    got_id, flags, qd, an, ns, ar = struct.unpack("!6H", data[:12])
    at, questions = 12, []
    for _ in range(qd):
        qname, at = reader.name(at)
        questions.append([qname, TYPE_NAMES.get(data[at] << 8 | data[at + 1], "?")])
        at += 4
    sections = {}
    for section, count in (("answer", an), ("authority", ns), ("additional", ar)):
        sections[section] = []
        for _ in range(count):
            record, at = reader.record(at)
            sections[section].append(record)
    return {"rcode": flags & 0xF, "id_matches": got_id == ident, "questions": questions, **sections}


def main():
    mode = sys.argv[1]
    if mode == "msearch":
        result = msearch(sys.argv[2], sys.argv[3], float(sys.argv[4]))
    elif mode == "ask":
        result = ask(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5], float(sys.argv[6]))
    else:
        sys.exit("unknown mode " + mode)
    print(json.dumps(result))


main()
