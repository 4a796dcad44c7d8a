"""A stand-in OpenAI-compatible chat server on 127.0.0.1 for the assist tests.

The first path segment picks the behaviour (the tests use it as part of the base URL):
good, echo (the request itself comes back as the summary), error, notjson, shape, count; and the hostile
endless (a body that never ends), deep (JSON nested 50,000 levels) and escapes (terminal escape sequences
in the summary and in an error body).
Writes its port to the file named by argv[1] once it listens.
"""
import json
import os
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

chat_requests = 0


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def reply(self, status, body, content_type="application/json"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def answer(self, content):
        doc = {"id": "x", "choices": [{"index": 0, "message": {"role": "assistant", "content": content}}]}
        self.reply(200, json.dumps(doc).encode())

    def do_GET(self):
        if self.path == "/count":
            self.reply(200, str(chat_requests).encode(), "text/plain")
        else:
            self.reply(404, b"no such path", "text/plain")

    def do_POST(self):
        global chat_requests
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        scenario, _, rest = self.path.strip("/").partition("/")
        if rest != "v1/chat/completions":
            self.reply(404, b"no such path", "text/plain")
            return
        chat_requests += 1
        if scenario == "good":
            self.answer("- Giuseppe Rossi, Sellia, 1890\n- open: baptism act")
        elif scenario == "echo":
            seen = {"path": self.path, "headers": {k.lower(): v for k, v in self.headers.items()},
                    "body": body.decode("utf-8", "replace")}
            self.answer(json.dumps(seen))
        elif scenario == "error":
            # 300 two-byte letters, then a broken byte: the client must count characters, not bytes.
            self.reply(503, ("\u00e8" * 300).encode() + b"\xff" + b"x" * 500, "text/plain")
        elif scenario == "notjson":
            self.reply(200, b"<html>busy</html>", "text/html")
        elif scenario == "shape":
            self.reply(200, json.dumps({"choices": [], "note": "caf\u00e9"}).encode())
        elif scenario == "endless":
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.end_headers()
            try:
                while True:
                    self.wfile.write(b"[" * 65536)
            except OSError:
                pass
        elif scenario == "deep":
            self.reply(200, b'{"a":' * 50000 + b"1" + b"}" * 50000)
        elif scenario == "escapes":
            self.answer("- Rossi\x1b]0;owned\x07\x1b[2J\r\n- \x9b31m\u202eok\tdone")
        elif scenario == "escapes-error":
            self.reply(500, b"busy\x1b[2J\n", "text/plain")
        else:
            self.reply(404, b"no such scenario", "text/plain")


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
server.serve_forever()
