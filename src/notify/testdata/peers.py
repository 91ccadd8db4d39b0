#!/usr/bin/python3
"""Real peers for the notification tests: recording HTTP servers (a webhook
receiver, a Telegram Bot API stand-in) and SMTP servers (aiosmtpd, optionally
with STARTTLS and AUTH PLAIN).

    /usr/bin/python3 peers.py SETUP

SETUP is one JSON object:

    {"host": "127.0.0.1",
     "http": [{"name": "webhook", "status": 200, "delay": 0.0}, ...],
     "smtp": [{"name": "mail", "port": 587, "cert": "c.pem", "key": "k.pem",
               "falseStarttls": false, "offerAuth": true,
               "user": "u", "password": "p"}, ...]}

Ports are chosen by the system unless given.

An HTTP server answers every request with "status" after "delay" seconds;
it reports bodies of up to 16 KiB whole ("body"), larger ones by their
length only ("bodyLength"), and decodes form bodies into "form" (each field
a list of its values).

"cert"/"key" make the SMTP server offer STARTTLS; without them,
"falseStarttls" makes it offer STARTTLS and refuse the command (454);
"offerAuth" false keeps AUTH out of its EHLO reply; "excludeAuth" lists the
mechanisms it does not offer (LOGIN unless given: PLAIN alone is offered);
"user"/"password" are the credentials it accepts.

Once every server listens, one JSON line maps each name to its port. Then
each observation is one JSON line on standard output, written before the
server answers the request it describes, so a client that got its answer
finds the line already there. A request or a message carries "arrivedNs",
the wall-clock time at which it was in whole. The process ends when its standard input
closes or on SIGTERM, so a test that dies takes its peers with it.
"""

import asyncio
import http.server
import json
import logging
import os
import signal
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


def make_http_handler(name, status, delay):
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
            time.sleep(delay)
            reply = b"ok\n"
            self.send_response(status)
            self.send_header("Content-Type", "text/plain")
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
    def __init__(self, name, offer_auth, false_starttls):
        self.name = name
        self.offer_auth = offer_auth
        self.false_starttls = false_starttls

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        if not self.offer_auth:
            responses = [r for r in responses if not r.startswith("250-AUTH")]
        if self.false_starttls:
            # Offered without a certificate: the STARTTLS command gets 454.
            responses.insert(-1, "250-STARTTLS")
        return responses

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
        return "250 OK"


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
                          setup.get("falseStarttls", False) and not tls)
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


def main():
    # aiosmtpd logs every failed handshake with a traceback; the tests look
    # at the observations instead.
    logging.getLogger("mail.log").setLevel(logging.CRITICAL)
    setup = json.loads(sys.argv[1])
    host = setup.get("host", "127.0.0.1")
    ports = {}

    for entry in setup.get("http", []):
        server = RecordingHttpServer(
            (host, 0),
            make_http_handler(entry["name"], entry.get("status", 200), entry.get("delay", 0)))
        threading.Thread(target=server.serve_forever, daemon=True).start()
        ports[entry["name"]] = server.server_address[1]

    for entry in setup.get("smtp", []):
        ports[entry["name"]] = start_smtp(host, entry)

    # The test ends this process by closing its input and sending SIGTERM at
    # once. Every observation went out, flushed, as it happened, so both end
    # it on the spot: a SIGTERM handler that set an Event could run while the
    # main thread held that Event's lock in wait(), and deadlock.
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    closed = threading.Event()
    threading.Thread(target=lambda: (sys.stdin.read(), closed.set()), daemon=True).start()
    report(ports)
    closed.wait()
    os._exit(0)

if __name__ == "__main__":
    main()
