# A raw HTTP/1.1 client for the API system test, for what curl does not
# show: several requests on one kept-alive connection (is a HEAD reply free
# of a body, does the connection stay open), a header padded to a given size,
# a client that sends its header one byte a second, and idle kept-alive
# connections held open. Runs inside a test namespace, behind the LAN guard.
#
#   python3 api_client.py ADDR PORT TLS HOST seq "METHOD PATH [HEADER_SIZE]"...
#       one request after the other on one connection, each answer read in
#       full; prints the status of each, then "closed" if the agent closes
#       the connection within 1.5 s of the last answer, else "open".
#   python3 api_client.py ADDR PORT TLS HOST slow LIMIT [IDLE]
#       sends "GET /api/hello" and then its header one byte a second, never
#       ending it; prints the seconds from the connect to the agent's close
#       and the first line of any answer ("-" for none), or "open" after
#       LIMIT seconds. With IDLE, a whole GET /api/hello is answered first
#       and the connection left idle for IDLE seconds; the seconds then count
#       from the first byte of the slow request.
#   python3 api_client.py ADDR PORT TLS HOST hold COUNT READY LIFETIME
#       opens COUNT connections, asks GET /api/hello on each and keeps them
#       open; READY appears once all got 200; ends by itself after LIFETIME.
#
# TLS is 1 for HTTPS (any certificate accepted: the agent's is self-signed),
# 0 for plain HTTP. HOST is the Host header sent.
import os
import socket
import ssl
import sys
import time


def connect(addr, port, tls):
    s = socket.create_connection((addr, port), timeout=10)
    if tls:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        ctx.set_alpn_protocols(["http/1.1"])
        s = ctx.wrap_socket(s)
    return s


def request(method, path, host, size=0):
    head = f"{method} {path} HTTP/1.1\r\nHost: {host}\r\n"
    if size:
        pad = size - len(head) - len("X-Fill: \r\n\r\n")
        head += "X-Fill: " + "a" * pad + "\r\n"
    head += "\r\n"
    return head.encode()


class Reader:
    def __init__(self, s):
        self.s = s
        self.buf = b""

    def more(self):
        try:
            chunk = self.s.recv(65536)
        except TimeoutError:
            raise
        except (OSError, ssl.SSLError):
            chunk = b""
        if not chunk:
            raise EOFError
        self.buf += chunk

    def take(self, n):
        while len(self.buf) < n:
            self.more()
        data, self.buf = self.buf[:n], self.buf[n:]
        return data

    def line(self):
        while b"\r\n" not in self.buf:
            self.more()
        data, self.buf = self.buf.split(b"\r\n", 1)
        return data

    # One answer: its status, or "garbage" when the bytes are not the start
    # of an answer (for instance the body of an earlier HEAD reply).
    def response(self, method):
        status = self.line()
        parts = status.split(b" ")
        if len(parts) < 2 or not parts[0].startswith(b"HTTP/1.") or not parts[1].isdigit():
            return "garbage"
        headers = {}
        while True:
            h = self.line()
            if not h:
                break
            name, _, value = h.partition(b":")
            headers[name.strip().lower()] = value.strip()
        code = int(parts[1])
        if method == "HEAD" or code in (204, 304) or code < 200:
            return str(code)
        if headers.get(b"transfer-encoding", b"").lower() == b"chunked":
            while True:
                n = int(self.line().split(b";")[0], 16)
                self.take(n + 2)
                if n == 0:
                    break
        elif b"content-length" in headers:
            self.take(int(headers[b"content-length"]))
        else:
            try:
                while True:
                    self.more()
            except EOFError:
                pass
        return str(code)


def closed_within(s, seconds):
    s.settimeout(seconds)
    try:
        return "closed" if not s.recv(1) else "more data"
    except TimeoutError:
        return "open"
    except (OSError, ssl.SSLError):
        return "closed"


def seq(s, host, specs):
    reader = Reader(s)
    out = []
    for spec in specs:
        fields = spec.split()
        method, path = fields[0], fields[1]
        size = int(fields[2]) if len(fields) > 2 else 0
        try:
            s.sendall(request(method, path, host, size))
        except OSError:
            out.append("send-failed")
            break
        try:
            out.append(reader.response(method))
        except EOFError:
            out.append("eof")
            break
        if out[-1] == "garbage":
            break
    else:
        out.append(closed_within(s, 1.5))
    print(" ".join(out))


def slow(s, host, limit, t0, idle):
    if idle is not None:
        s.sendall(request("GET", "/api/hello", host))
        status = Reader(s).response("GET")
        if status != "200":
            sys.exit(f"GET /api/hello answered {status}")
        time.sleep(idle)
        t0 = time.monotonic()
    s.sendall(f"GET /api/hello HTTP/1.1\r\nHost: {host}\r\nX-Slow: ".encode())
    s.settimeout(1.0)
    answer = b""
    while time.monotonic() - t0 < limit:
        try:
            data = s.recv(4096)
            if not data:
                break
            answer += data
        except TimeoutError:
            try:
                s.sendall(b"a")
            except OSError:
                break
        except (OSError, ssl.SSLError):
            break
    else:
        print("open")
        return
    first = answer.split(b"\r\n", 1)[0].decode(errors="replace") if answer else "-"
    print(f"{time.monotonic() - t0:.1f} {first}")


def hold(addr, port, tls, host, count, ready, lifetime):
    held = []
    for _ in range(count):
        s = connect(addr, port, tls)
        s.sendall(request("GET", "/api/hello", host))
        status = Reader(s).response("GET")
        if status != "200":
            sys.exit(f"GET /api/hello answered {status}")
        held.append(s)
    with open(ready + ".tmp", "w"):
        pass
    os.rename(ready + ".tmp", ready)
    time.sleep(lifetime)


def main():
    addr, port, tls, host, mode = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "1", sys.argv[4], sys.argv[5]
    args = sys.argv[6:]
    if mode == "hold":
        hold(addr, port, tls, host, int(args[0]), args[1], float(args[2]))
        return
    t0 = time.monotonic()
    s = connect(addr, port, tls)
    if mode == "seq":
        seq(s, host, args)
    elif mode == "slow":
        slow(s, host, float(args[0]), t0, float(args[1]) if len(args) > 1 else None)
    else:
        sys.exit("unknown mode " + mode)


main()
