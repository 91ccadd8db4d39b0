#!/usr/bin/python3
"""Real peers for the notification tests: recording HTTP servers (a webhook
receiver, a Telegram Bot API stand-in), SMTP servers (aiosmtpd, optionally
with STARTTLS and AUTH PLAIN) and silent TCP servers.

    /usr/bin/python3 peers.py SETUP

SETUP is one JSON object:

    {"host": "127.0.0.1",
     "http": [{"name": "webhook", "status": 200, "delay": 0.0}, ...],
     "smtp": [{"name": "mail", "port": 587, "cert": "c.pem", "key": "k.pem",
               "falseStarttls": false, "offerAuth": true,
               "user": "u", "password": "p"}, ...],
     "silent": [{"name": "mute", "holdSeconds": 30}, ...]}

Ports are chosen by the system unless given.

An HTTP server reports bodies of up to 16 KiB whole ("body"), larger ones
by their length only ("bodyLength"), and decodes form bodies into "form"
(each field a list of its values). It answers every request after "delay"
seconds with an answer made of:
  "status"   the status (200 unless given);
  "body"     the body's text ("ok" and a line end unless given), as UTF-8;
  "headers"  more response headers, {"Retry-After": "5"}; a "Content-Type"
             here replaces the text/plain one.
Those are the entry's own, for every request, unless it has "answers": a
list of such answers, each with its own "status", "body", "headers" and
"delay", given to the requests in the order they come, the last one again
to every request after it.

"cert"/"key" make the SMTP server offer STARTTLS; without them,
"falseStarttls" makes it offer STARTTLS and refuse the command (454);
"offerAuth" false keeps AUTH out of its EHLO reply; "excludeAuth" lists the
mechanisms it does not offer (LOGIN unless given: PLAIN alone is offered);
"user"/"password" are the credentials it accepts. "rcptReply" is the reply
to every RCPT TO (say "450 4.2.1 Mailbox busy"), the recipient then not
taken; "dataReply" the reply to every message once it is in whole (say
"554 5.7.1 Message refused"), reported all the same.

A silent server accepts each connection, reports it ({"event": "accepted"}
with "arrivedNs") and never sends a byte, reading and dropping whatever
comes; it closes the connection after "holdSeconds", when given (else it
holds it until the process ends), so a client that never gives up is not
left waiting for ever.

Once every server listens, one JSON line maps each name to its port. Then
each observation is one JSON line on standard output, written before the
server answers the request it describes, so a client that got its answer
finds the line already there. A request or a message carries "arrivedNs",
the wall-clock time at which it was in whole. The process ends when its standard input
closes or on SIGTERM, so a test that dies takes its peers with it.

    {"lifetimeSeconds": 900, ...}

ends the process that many seconds after its servers listen instead,
whatever its standard input does: for a script that starts the peers in the
background (a benchmark in a network namespace of its own), whose input is
closed from the start.
"""

import asyncio
import http.server
import json
import logging
import os
import signal
import socket
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult

_print_lock = threading.Lock()


def report(record):
    with _print_lock:
        sys.stdout.write(json.dumps(record, ensure_ascii=False) + "\n")
        sys.stdout.flush()


# --- HTTP -------------------------------------------------------------------


class RecordingHttpServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 128  # many clients may connect at once

    def server_bind(self):
        # HTTPServer.server_bind looks the host name up; these servers must
        # not ask any resolver.
        socketserver.TCPServer.server_bind(self)
        self.server_name = "peer"
        self.server_port = self.server_address[1]


class Answers:
    """The answers of one HTTP server, handed out one a request."""

    def __init__(self, entry):
        self._answers = entry.get("answers") or [entry]
        self._given = 0
        self._lock = threading.Lock()

    def next(self):
        with self._lock:
            answer = self._answers[min(self._given, len(self._answers) - 1)]
            self._given += 1
        return answer


def make_http_handler(name, answers):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def _record_and_answer(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else b""
            record = {
                "server": name,
                "arrivedNs": time.time_ns(),
                "method": self.command,
                "path": self.path,
                "headers": {k.lower(): v for k, v in self.headers.items()},
                "bodyLength": len(body),
            }
            # A large body would fill the pipe to the test, which reads
            # only once it has its answer.
            if len(body) <= 16384:
                record["body"] = body.decode("utf-8", errors="replace")
            if self.headers.get("Content-Type") == "application/x-www-form-urlencoded":
                record["form"] = urllib.parse.parse_qs(
                    record["body"], keep_blank_values=True, strict_parsing=True)
            report(record)
            answer = answers.next()
            time.sleep(answer.get("delay", 0))
            reply = answer.get("body", "ok\n").encode("utf-8")
            headers = {"Content-Type": "text/plain", **answer.get("headers", {})}
            self.send_response(answer.get("status", 200))
            for header, value in headers.items():
                self.send_header(header, value)
            self.send_header("Content-Length", str(len(reply)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(reply)

        do_POST = _record_and_answer
        do_GET = _record_and_answer

        def log_message(self, *args):
            pass

    return Handler


# --- SMTP -------------------------------------------------------------------


class RecordingSMTP(SMTP):
    """Reports each command of interest as it arrives."""

    def __init__(self, handler, name, **kwargs):
        self._peer_name = name
        super().__init__(handler, **kwargs)

    def _note(self, event, **fields):
        report({"server": self._peer_name, "event": event,
                "tls": self._tls_protocol is not None, **fields})

    async def smtp_EHLO(self, hostname):
        self._note("ehlo", arg=hostname)
        return await super().smtp_EHLO(hostname)

    async def smtp_HELO(self, hostname):
        self._note("helo", arg=hostname)
        return await super().smtp_HELO(hostname)

    async def smtp_STARTTLS(self, arg):
        self._note("starttls")
        return await super().smtp_STARTTLS(arg)

    async def smtp_AUTH(self, arg):
        # The mechanism only: the credentials are reported by the
        # authenticator once decoded.
        self._note("auth", mechanism=(arg or "").split(" ")[0])
        return await super().smtp_AUTH(arg)

    async def smtp_MAIL(self, arg):
        self._note("mail", arg=arg)
        return await super().smtp_MAIL(arg)

    async def smtp_RCPT(self, arg):
        self._note("rcpt", arg=arg)
        return await super().smtp_RCPT(arg)


class SmtpHandler:
    def __init__(self, name, offer_auth, false_starttls, rcpt_reply, data_reply):
        self.name = name
        self.offer_auth = offer_auth
        self.false_starttls = false_starttls
        self.rcpt_reply = rcpt_reply
        self.data_reply = data_reply

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        if not self.offer_auth:
            responses = [r for r in responses if not r.startswith("250-AUTH")]
        if self.false_starttls:
            # Offered without a certificate: the STARTTLS command gets 454.
            responses.insert(-1, "250-STARTTLS")
        return responses

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.rcpt_reply:
            return self.rcpt_reply
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        report({
            "server": self.name,
            "event": "message",
            "arrivedNs": time.time_ns(),
            "tls": session.ssl is not None,
            "authenticated": bool(session.authenticated),
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "data": envelope.original_content.decode("utf-8", errors="replace"),
        })
        return self.data_reply or "250 OK"


def make_authenticator(name, user, password):
    def authenticate(server, session, envelope, mechanism, auth_data):
        login = auth_data.login.decode("utf-8", errors="replace")
        secret = auth_data.password.decode("utf-8", errors="replace")
        report({"server": name, "event": "credentials", "mechanism": mechanism,
                "login": login, "password": secret, "tls": session.ssl is not None})
        success = login == user and secret == password
        # handled=False: aiosmtpd answers the failure itself (535).
        return AuthResult(success=success, handled=False)
    return authenticate


class SmtpController(Controller):
    def __init__(self, name, handler, **kwargs):
        self._peer_name = name
        super().__init__(handler, **kwargs)

    def factory(self):
        return RecordingSMTP(self.handler, self._peer_name, **self.SMTP_kwargs)

    def _trigger_server(self):
        # Bound to port 0: the start-up probe must use the port given.
        self.port = self.server.sockets[0].getsockname()[1]
        super()._trigger_server()


def start_smtp(host, setup):
    name = setup["name"]
    tls = None
    if setup.get("cert"):
        tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls.load_cert_chain(setup["cert"], setup["key"])
    handler = SmtpHandler(name, setup.get("offerAuth", True),
                          setup.get("falseStarttls", False) and not tls,
                          setup.get("rcptReply"), setup.get("dataReply"))
    controller = SmtpController(
        name, handler, hostname=host, port=setup.get("port", 0),
        server_hostname="peer.test",  # not looked up anywhere
        tls_context=tls,
        auth_require_tls=False,
        auth_exclude_mechanism=setup.get("excludeAuth", ["LOGIN"]),
        authenticator=make_authenticator(name, setup.get("user", ""), setup.get("password", "")),
    )
    controller.start()
    return controller.port


# --- Silent TCP ---------------------------------------------------------------


def start_silent(host, setup):
    name = setup["name"]
    hold = setup.get("holdSeconds")
    listener = socket.create_server((host, setup.get("port", 0)), backlog=16)

    def keep(connection):
        with connection:
            report({"server": name, "event": "accepted", "arrivedNs": time.time_ns()})
            connection.settimeout(hold)
            try:
                while connection.recv(4096):
                    pass
            except OSError:  # the hold is over (or the peer reset)
                pass

    def accept():
        while True:
            connection, _ = listener.accept()
            threading.Thread(target=keep, args=(connection,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    return listener.getsockname()[1]


def main():
    # aiosmtpd logs every failed handshake with a traceback; the tests look
    # at the observations instead.
    logging.getLogger("mail.log").setLevel(logging.CRITICAL)
    setup = json.loads(sys.argv[1])
    host = setup.get("host", "127.0.0.1")
    ports = {}

    for entry in setup.get("http", []):
        server = RecordingHttpServer((host, 0), make_http_handler(entry["name"], Answers(entry)))
        threading.Thread(target=server.serve_forever, daemon=True).start()
        ports[entry["name"]] = server.server_address[1]

    for entry in setup.get("smtp", []):
        ports[entry["name"]] = start_smtp(host, entry)

    for entry in setup.get("silent", []):
        ports[entry["name"]] = start_silent(host, entry)

    # The test ends this process by closing its input and sending SIGTERM at
    # once. Every observation went out, flushed, as it happened, so both end
    # it on the spot: a SIGTERM handler that set an Event could run while the
    # main thread held that Event's lock in wait(), and deadlock.
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    lifetime = setup.get("lifetimeSeconds")
    closed = threading.Event()
    if lifetime is None:
        threading.Thread(target=lambda: (sys.stdin.read(), closed.set()), daemon=True).start()
    report(ports)
    closed.wait(lifetime)
    os._exit(0)

if __name__ == "__main__":
    main()
