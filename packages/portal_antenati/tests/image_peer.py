"""A stand-in image server on 127.0.0.1 for the live-fetch tests; writes its port to the file named by argv[1].

/bytes/<n>[/<name>]  200 with n bytes (the name only shapes the URL's suffix)
/status/<code>       that status with a short body
/redirect?to=<url>   302 to the given URL
"""
import os
import sys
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
        self.wfile.write(body)

    def do_GET(self):
        url = urlparse(self.path)
        parts = url.path.strip("/").split("/")
        if parts[0] == "bytes":
            n = int(parts[1])
            self.reply(200, bytes((i * 7) & 0xFF for i in range(n)))
        elif parts[0] == "status":
            self.reply(int(parts[1]), b"status body")
        elif parts[0] == "redirect":
            self.reply(302, b"", [("Location", parse_qs(url.query)["to"][0])])
        elif parts[0] == "agent":
            self.reply(200, (self.headers.get("User-Agent", "") + "|" + self.headers.get("Accept", "")).encode())
        else:
            self.reply(404, b"no such path")


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
server.serve_forever()
