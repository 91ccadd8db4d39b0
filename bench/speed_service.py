#!/usr/bin/env python3
"""The three paths of the speed-test service, for speed_accuracy_bench.sh.

    python3 speed_service.py ADDRESS PORT

GET /__down?bytes=N streams N zero bytes; POST /__up reads a chunked or
Content-Length body, discards it and answers 200 with an empty body;
GET /meta answers {"asOrganization": "Bench Link", "colo": "LAB"}.
HTTP/1.1 with keep-alive, one thread per connection.
"""
import json
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

ZEROS = memoryview(bytes(256 * 1024))
READ_BLOCK = 256 * 1024
META = json.dumps({"asOrganization": "Bench Link", "colo": "LAB"}).encode()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", content_type="text/plain"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if body:
            self.wfile.write(body)

    def do_GET(self):
        url = urlsplit(self.path)
        if url.path == "/meta":
            return self.answer(200, META, "application/json")
        if url.path != "/__down":
            return self.answer(404)
        try:
            left = int(parse_qs(url.query).get("bytes", ["0"])[0])
        except ValueError:
            left = 0
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(left))
        self.end_headers()
        try:
            while left > 0:
                n = min(left, len(ZEROS))
                self.wfile.write(ZEROS[:n])
                left -= n
        except OSError:  # the client stopped reading and closed
            self.close_connection = True

    def read_exactly(self, n):
        while n > 0:
            got = len(self.rfile.read(min(n, READ_BLOCK)))
            if got == 0:
                raise ConnectionError("body cut short")
            n -= got

    def do_POST(self):
        if urlsplit(self.path).path != "/__up":
            return self.answer(404)
        try:
            if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
                while True:
                    size = int(self.rfile.readline().split(b";")[0], 16)
                    if size == 0:
                        while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                            pass  # trailer
                        break
                    self.read_exactly(size)
                    self.rfile.readline()  # the CRLF after the chunk
            else:
                self.read_exactly(int(self.headers.get("Content-Length", "0")))
        except (OSError, ValueError):
            self.close_connection = True
            return
        self.answer(200)


def main():
    address, port = sys.argv[1], int(sys.argv[2])
    server = ThreadingHTTPServer((address, port), Handler)
    server.daemon_threads = True
    server.serve_forever()


if __name__ == "__main__":
    main()
