# A hostile device on the test LAN, and the owner who must still get in,
# for lan_hostility_test.sh and bench/lan_hostility_bench.sh. Standard
# library only (asyncio, ssl, socket); the mDNS answers are read with
# Debian's python3-zeroconf, as mdns_peer.py reads them. Run inside a
# namespace of the test LAN; every mode is bounded in connections, bytes
# and time and ends by itself.
#
# The loads and the owner run until SIGTERM (or their LIMIT in seconds),
# then print what they saw as JSON lines and end.
#
#   python3 hostile_peer.py pipeline FROM HOST PORT CONNS REQUESTS PATH LIMIT
#       Keeps CONNS TLS connections from address FROM to HOST:PORT (a tiny
#       receive buffer each): each sends REQUESTS pipelined "GET PATH", then
#       one more every half second, and never reads a reply; one the agent
#       refuses or closes is made again a second later. Prints "ready" once every connection has been tried
#       once; at the end one JSON line: connections made, handshakes
#       finished, requests sent in full, failures, and connections the
#       agent closed.
#   python3 hostile_peer.py trickle FROM HOST PORT CONNS RATE LIMIT
#       Holds CONNS TCP connections that have each sent one byte (the first
#       of a TLS handshake) and nothing more; every second the RATE oldest
#       are closed, so are those the agent closed, and new ones made in
#       their place. Prints "ready" once the first CONNS have been tried; at
#       the end one JSON line of the connections made, failed, and closed
#       by the agent.
#   python3 hostile_peer.py owner LIMIT EVERY URL TOKEN [URL TOKEN]...
#       The owner: every EVERY seconds one GET of each URL (http or https,
#       certificate not checked, a new connection each time, 3 s at most),
#       with TOKEN as a bearer token ("-" for none). At the end one JSON line
#       per URL: polls, answered (status 200 within the 3 s), worst and
#       median milliseconds of the answered ones, the first failure.
#   python3 hostile_peer.py mdns-flood FROM NAME COUNT SECONDS
#       Sends COUNT mDNS queries for the PTR of NAME to 224.0.0.251:5353
#       from FROM's port 5353, as a full mDNS querier does (a query from
#       another port is a legacy one, answered by unicast), evenly over
#       SECONDS.
#   python3 hostile_peer.py mdns-qu FROM NAME SECONDS
#       Sends one query for the PTR of NAME with the unicast-response bit
#       set, from FROM's port 5353 (a full mDNS querier's, so that the
#       answer is unicast for the bit alone, not as to a legacy querier;
#       the socket is bound to FROM's own address and its host is not in
#       the group, so only a unicast answer can reach it); prints every
#       response that
#       reaches the port within SECONDS, one JSON line each: sender, port,
#       and the names and types of its answers.
import asyncio
import json
import resource
import signal
import socket
import ssl
import struct
import sys
import threading
import time
import urllib.parse

CONNECT_LIMIT = 5.0  # seconds for one connection and handshake
OWNER_LIMIT = 3.0  # seconds for one poll of the owner
MDNS_GROUP = "224.0.0.251"
MDNS_PORT = 5353


def stop_on_term():
    """An event set by SIGTERM (or INT), for a loop in the main thread."""
    stop = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: stop.set())
    return stop


def async_stop_on_term(limit):
    """An asyncio event set by SIGTERM (or INT), or after `limit` seconds."""
    loop = asyncio.get_running_loop()
    stop = asyncio.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    loop.call_later(limit, stop.set)
    return stop


async def pause(stop, seconds):
    """Waits `seconds`, or less when `stop` comes first."""
    try:
        async with asyncio.timeout(max(0, seconds)):
            await stop.wait()
    except TimeoutError:
        pass


async def until_stopped(stop, tasks):
    """Waits for `stop`, gives the tasks a second to end, then cancels them,
    so that a stopped load reports within that second."""
    await stop.wait()
    _, pending = await asyncio.wait(tasks, timeout=1)
    for task in pending:
        task.cancel()
    await asyncio.gather(*pending, return_exceptions=True)


def enough_descriptors(count):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = count + 64
    if soft < want:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(want, hard), hard))


def client_context():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


def bound_socket(source, small_receive=False):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if small_receive:
        # The smallest window the kernel grants: the agent's replies back up
        # after a few kilobytes, and the load holds little memory here.
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
    s.setblocking(False)
    s.bind((source, 0))
    return s


# --- load A: pipelined requests, replies never read ----------------------------


async def tls_handshake(loop, s, tls):
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    session = tls.wrap_bio(incoming, outgoing, server_side=False)
    while True:
        try:
            session.do_handshake()
            break
        except ssl.SSLWantReadError:
            pending = outgoing.read()
            if pending:
                await loop.sock_sendall(s, pending)
            data = await loop.sock_recv(s, 16384)
            if not data:
                raise ConnectionError("closed during the handshake")
            incoming.write(data)
    pending = outgoing.read()
    if pending:
        await loop.sock_sendall(s, pending)
    return session, outgoing


def still_open(s):
    # TCP_INFO's first byte is the connection's state; 1 is "established".
    # Asked rather than read, so that no reply is ever taken in.
    try:
        return s.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 1)[0] == 1
    except OSError:
        return False


# One connection made and its requests sent: (socket, TLS session, its
# outgoing buffer), or None when it failed.
async def pipelining_connection(loop, source, host, port, tls, requests, gate, counts):
    s = bound_socket(source, small_receive=True)
    try:
        async with gate:
            async with asyncio.timeout(CONNECT_LIMIT):
                await loop.sock_connect(s, (host, port))
                counts["connected"] += 1
                session, outgoing = await tls_handshake(loop, s, tls)
                counts["handshaken"] += 1
                session.write(requests)
                await loop.sock_sendall(s, outgoing.read())
                counts["sent"] += 1
        return s, session, outgoing
    except (OSError, ssl.SSLError, TimeoutError) as e:
        counts["failed"] += 1
        counts["last_error"] = repr(e)
        s.close()
        return None


# Holds a connection, its replies unread, until `stop` or until the agent
# closes it. Every half second one more request goes out when the last one
# has: a connection whose replies all fit in the buffers on the way would
# otherwise look idle to the agent, which may close it; and the request
# that then meets the closed connection tells this end so.
async def hold(connection, request, stop, counts):
    s, session, outgoing = connection
    pending = b""
    while not stop.is_set() and still_open(s):
        if not pending:
            session.write(request)
            pending = outgoing.read()
        try:
            pending = pending[s.send(pending):]
        except BlockingIOError:
            pass
        except OSError:
            break
        await pause(stop, 0.5)
    if not stop.is_set():
        counts["closed_by_agent"] += 1
    s.close()


async def pipeline(source, host, port, conns, count, limit, path):
    enough_descriptors(conns)
    loop = asyncio.get_running_loop()
    stop = async_stop_on_term(limit)
    tls = client_context()
    request = ("GET %s HTTP/1.1\r\nHost: %s\r\n\r\n" % (path, host)).encode()
    requests = request * count
    counts = {"connected": 0, "handshaken": 0, "sent": 0, "failed": 0, "closed_by_agent": 0, "last_error": ""}
    # A few handshakes at a time, as a device on a LAN opens them.
    gate = asyncio.Semaphore(64)
    tried = 0  # connections made or refused once

    # One connection held at a time, for as long as the agent keeps it; a
    # refused or closed one is made again a second later, so that any room
    # the agent makes is taken.
    async def keep_one():
        nonlocal tried
        first = True
        while not stop.is_set():
            s = await pipelining_connection(loop, source, host, port, tls, requests, gate, counts)
            if first:
                first = False
                tried += 1
                if tried == conns:
                    print("ready", flush=True)
            if s is not None:
                await hold(s, request, stop, counts)
            await pause(stop, 1)

    await until_stopped(stop, [asyncio.create_task(keep_one()) for _ in range(conns)])
    counts["request_bytes"] = len(requests)
    print(json.dumps(counts), flush=True)


# --- load B: one byte, then nothing --------------------------------------------


async def one_byte_connection(loop, source, host, port, counts):
    s = bound_socket(source)
    try:
        async with asyncio.timeout(CONNECT_LIMIT):
            await loop.sock_connect(s, (host, port))
            await loop.sock_sendall(s, b"\x16")  # a TLS handshake record begins
        counts["connected"] += 1
        return s
    except (OSError, TimeoutError) as e:
        counts["failed"] += 1
        counts["last_error"] = repr(e)
        s.close()
        return None


async def trickle(source, host, port, conns, rate, limit):
    enough_descriptors(conns + rate)
    loop = asyncio.get_running_loop()
    stop = async_stop_on_term(limit)
    counts = {"connected": 0, "failed": 0, "closed_by_agent": 0, "last_error": ""}
    held = []

    async def fill():
        made = await asyncio.gather(
            *(one_byte_connection(loop, source, host, port, counts) for _ in range(conns - len(held))))
        held.extend(s for s in made if s is not None)

    async def renew():
        await fill()
        print("ready", flush=True)
        while not stop.is_set():
            tick = time.monotonic() + 1
            for s in held[:rate]:
                s.close()
            del held[:rate]
            closed = [s for s in held if not still_open(s)]
            counts["closed_by_agent"] += len(closed)
            for s in closed:
                s.close()
            held[:] = [s for s in held if s.fileno() >= 0]
            await fill()
            await pause(stop, tick - time.monotonic())

    await until_stopped(stop, [asyncio.create_task(renew())])
    print(json.dumps(counts), flush=True)
    for s in held:
        s.close()


# --- the owner ---------------------------------------------------------------


# One GET of `url`: its status ("200"), or what went wrong instead. Over
# within OWNER_LIMIT seconds, however the server answers.
def poll_once(url, token, tls):
    deadline = time.monotonic() + OWNER_LIMIT

    def left():
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise TimeoutError("no answer within %s s" % OWNER_LIMIT)
        return remaining

    parts = urllib.parse.urlsplit(url)
    secure = parts.scheme == "https"
    port = parts.port or (443 if secure else 80)
    request = "GET %s HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n" % (parts.path or "/", parts.netloc)
    if token:
        request += "Authorization: Bearer %s\r\n" % token
    request += "\r\n"
    with socket.create_connection((parts.hostname, port), timeout=left()) as raw:
        raw.settimeout(left())
        s = tls.wrap_socket(raw) if secure else raw
        s.settimeout(left())
        s.sendall(request.encode())
        reply = b""
        while len(reply) < 4 << 20:
            s.settimeout(left())
            data = s.recv(65536)
            if not data:
                break
            reply += data
    status = reply.split(b"\r\n", 1)[0]
    return status.split(b" ")[1].decode() if status.startswith(b"HTTP/1.1 ") else "no reply"


def owner_watch(url, token, every, stop, results):
    tls = client_context()
    times, polls, failure = [], 0, ""
    while not stop.is_set():
        start = time.monotonic()
        polls += 1
        try:
            status = poll_once(url, token, tls)
        except (OSError, ssl.SSLError) as e:
            status = repr(e)
        took = (time.monotonic() - start) * 1000
        if status == "200":
            times.append(took)
        elif not failure:
            failure = "%s after %.0f ms" % (status, took)
        stop.wait(max(0, start + every - time.monotonic()))
    times.sort()
    results.append({"url": url, "polls": polls, "answered": len(times),
                    "worst_ms": round(times[-1]) if times else None,
                    "median_ms": round(times[len(times) // 2]) if times else None, "failure": failure})


def owner(limit, every, targets):
    stop = stop_on_term()
    results, threads = [], []
    for url, token in zip(targets[::2], targets[1::2]):
        t = threading.Thread(target=owner_watch, args=(url, "" if token == "-" else token, every, stop, results))
        t.start()
        threads.append(t)
    stop.wait(limit)
    stop.set()
    for t in threads:
        t.join()
    for r in sorted(results, key=lambda r: targets.index(r["url"])):
        print(json.dumps(r), flush=True)


# --- mDNS ----------------------------------------------------------------------

TYPE_PTR = 12


def encoded_name(name):
    out = b""
    for label in name.rstrip(".").split("."):
        out += bytes([len(label)]) + label.encode()
    return out + b"\0"


def mdns_query(name, unicast_response):
    klass = 1 | (0x8000 if unicast_response else 0)
    return struct.pack("!6H", 0, 0, 1, 0, 0, 0) + encoded_name(name) + struct.pack("!2H", TYPE_PTR, klass)


def mdns_flood(source, name, count, seconds):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(source))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 255)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((source, MDNS_PORT))
    query = mdns_query(name, False)
    start = time.monotonic()
    for i in range(count):
        time.sleep(max(0, start + i * seconds / count - time.monotonic()))
        s.sendto(query, (MDNS_GROUP, MDNS_PORT))


def mdns_qu(source, name, seconds):
    from zeroconf import DNSIncoming
    from zeroconf import const

    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(source))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 255)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((source, MDNS_PORT))
    s.sendto(mdns_query(name, True), (MDNS_GROUP, MDNS_PORT))
    end = time.monotonic() + seconds
    while (left := end - time.monotonic()) > 0:
        s.settimeout(left)
        try:
            data, sender = s.recvfrom(9000)
        except TimeoutError:
            break
        if len(data) < 12 or not data[2] & 0x80:
            continue
        parsed = DNSIncoming(data)
        answers = parsed.answers() if callable(parsed.answers) else parsed.answers
        print(json.dumps({"from": sender[0], "port": sender[1],
                          "answers": ["%s %s" % (r.name, const._TYPES.get(r.type, r.type)) for r in answers]}),
              flush=True)


def main():
    mode, args = sys.argv[1], sys.argv[2:]
    if mode == "pipeline":
        source, host, port, conns, count, path, limit = args
        asyncio.run(pipeline(source, host, int(port), int(conns), int(count), float(limit), path))
    elif mode == "trickle":
        source, host, port, conns, rate, limit = args
        asyncio.run(trickle(source, host, int(port), int(conns), int(rate), float(limit)))
    elif mode == "owner":
        owner(float(args[0]), float(args[1]), args[2:])
    elif mode == "mdns-flood":
        mdns_flood(args[0], args[1], int(args[2]), float(args[3]))
    elif mode == "mdns-qu":
        mdns_qu(args[0], args[1], float(args[2]))
    else:
        sys.exit("unknown mode " + mode)


main()
