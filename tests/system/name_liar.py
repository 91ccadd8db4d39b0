"""A LAN device that answers every question about its name with junk.

    name_liar.py READY ADDRESS LOCATION [DESCRIPTION_BYTES]

Answers each mDNS query (UDP 5353) and NetBIOS node status request (UDP
137) sent to ADDRESS with junk: a reply that echoes the query's ID but
holds random bytes, one whose counts claim thousands of records, and one
of 9,000 bytes. Answers each SSDP M-SEARCH (on 239.255.255.250:1900) with
LOCATION. With DESCRIPTION_BYTES, also serves HTTP on ADDRESS:8080, every
path answered with a well-formed description that long (a friendlyName
inside); every request is logged to stdout as "GET <path> from <peer>".
Touches READY once listening. A stand-in where no real peer misbehaves on
purpose: real responders answer well.
"""
import http.server
import os
import select
import socket
import sys
import threading

ready, address, location = sys.argv[1], sys.argv[2], sys.argv[3]
description_bytes = int(sys.argv[4]) if len(sys.argv) > 4 else 0


def junk_replies(query):
    ident = query[:2] if len(query) >= 2 else b"\0\0"
    return [
        ident + b"\x84\x00" + os.urandom(200),
        ident + b"\x84\x00\x00\x00\xff\xff\xff\xff\xff\xff" + b"\xc0\x0c" * 100,
        ident + b"\x84\x00\x00\x00\x00\x01\x00\x00\x00\x00" + b"\x3f" + b"A" * 63 + os.urandom(9000 - 76),
    ]


def udp_socket(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((address, port))
    return s


def ssdp_socket():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("0.0.0.0", 1900))
    group = socket.inet_aton("239.255.255.250") + socket.inet_aton(address)
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, group)
    return s


class Description(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        print(f"GET {self.path} from {self.client_address[0]}", flush=True)
        head = b'<?xml version="1.0"?><root xmlns="urn:schemas-upnp-org:device-1-0"><device>'
        head += b"<friendlyName>Oversized</friendlyName><deviceType>urn:schemas-upnp-org:device:Printer:1</deviceType>"
        tail = b"</device></root>"
        body = head + b"<!--" + b"x" * max(0, description_bytes - len(head) - len(tail) - 7) + b"-->" + tail
        self.send_response(200)
        self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


if description_bytes:
    server = http.server.ThreadingHTTPServer((address, 8080), Description)
    threading.Thread(target=server.serve_forever, daemon=True).start()

mdns, netbios, ssdp = udp_socket(5353), udp_socket(137), ssdp_socket()
open(ready, "w").close()
while True:
    readable, _, _ = select.select([mdns, netbios, ssdp], [], [])
    for s in readable:
        data, peer = s.recvfrom(9000)
        if s is ssdp:
            if data.startswith(b"M-SEARCH"):
                reply = ("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nST: upnp:rootdevice\r\n"
                         f"USN: uuid:liar::upnp:rootdevice\r\nLOCATION: {location}\r\n\r\n")
                ssdp.sendto(reply.encode(), peer)
            continue
        for reply in junk_replies(data):
            s.sendto(reply, peer)
