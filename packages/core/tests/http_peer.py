"""A small HTTP server on 127.0.0.1 for the HTTP client tests; writes its port to the file named by argv[1]."""
import json
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def reply(self, status, body, headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def handle_any(self):
        url = urlparse(self.path)
        parts = url.path.strip("/").split("/")
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        if parts[0] == "echo":
            doc = {"method": self.command, "headers": {k.lower(): v for k, v in self.headers.items()},
                   "body": body.decode("utf-8", "replace")}
            self.reply(200, json.dumps(doc).encode(), [("Content-Type", "application/json"), ("X-Peer", "yes")])
        elif parts[0] == "bytes":
            self.reply(200, b"x" * int(parts[1]))
        elif parts[0] == "status":
            self.reply(int(parts[1]), ("err body " + parts[1]).encode())
        elif parts[0] == "redirect":
            self.reply(302, b"", [("Location", parse_qs(url.query)["to"][0])])
        elif parts[0] == "slow":
            time.sleep(3)
            self.reply(200, b"late")
        else:
            self.reply(404, b"no such path")

    do_GET = do_POST = do_PUT = do_HEAD = handle_any


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
import os
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
server.serve_forever()
