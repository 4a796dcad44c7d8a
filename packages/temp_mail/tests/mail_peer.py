"""A stand-in temp-mail service on 127.0.0.1 for the mail tests.

argv[1] is a folder: the server writes its port to <folder>/port, reads the credentials it expects from
<folder>/expect.json ({"jwt": ..., "site_password": ...}, read anew for every request), answers 401 to a
request whose headers are not exactly right, and appends each request to <folder>/requests.jsonl.
A first path segment of fail500, nonjson, array, empty or redirect selects a faulty answer; endless
(a body that never ends), deep (JSON nested 50,000 levels) and escapes (terminal escape sequences in
every field) select a hostile one.
"""
import json
import os
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse

folder = sys.argv[1]

MAILS = {
    "7": {"id": 7, "subject": "", "sender": "hello@portal.example",
          "text": "Order 998877 shipped.\nYour verification code is 4821.\n", "created_at": "2026-01-02 03:04:05"},
    "8": {"id": 8, "subject": "News", "source": "news@portal.example", "sender": "other@portal.example",
          "text": "", "html": "<p>Nothing to enter here</p>"},
}


def header_faults(headers, expect):
    faults = []
    if headers.get("Authorization") != "Bearer " + expect["jwt"]:
        faults.append("authorization")
    if headers.get("Accept") != "application/json":
        faults.append("accept")
    if headers.get("x-lang") != "en":
        faults.append("x-lang")
    if headers.get("x-custom-auth") != (expect.get("site_password") or None):
        faults.append("x-custom-auth")
    return faults


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def reply(self, status, body, headers=()):
        payload = body if isinstance(body, bytes) else json.dumps(body).encode()
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)

    def do_GET(self):
        url = urlparse(self.path)
        with open(os.path.join(folder, "requests.jsonl"), "a") as f:
            f.write(json.dumps({"path": self.path,
                                "headers": {k.lower(): v for k, v in self.headers.items()}}) + "\n")
        with open(os.path.join(folder, "expect.json")) as f:
            expect = json.load(f)
        faults = header_faults(self.headers, expect)
        if faults:
            return self.reply(401, ("bad headers: " + ",".join(faults)).encode())
        first = url.path.strip("/").split("/")[0]
        if first == "fail500":
            # A careless service that echoes the credentials, then goes on past any sensible excerpt.
            echoed = "upstream broke for " + self.headers.get("Authorization") + " / " + \
                self.headers.get("x-custom-auth", "")
            return self.reply(500, (echoed + " " + "y" * 400).encode())
        if first == "nonjson":
            return self.reply(200, b"<html>maintenance</html>")
        if first == "array":
            return self.reply(200, [1, 2])
        if first == "empty":
            return self.reply(200, b"")
        if first == "endless":
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.end_headers()
            chunk = b"[" * 65536
            try:
                while True:
                    self.wfile.write(chunk)
            except OSError:
                return
        if first == "deep":
            return self.reply(200, b'{"a":' * 50000 + b"1" + b"}" * 50000)
        if first == "escapes":
            esc = "\x1b]0;owned\x07\x1b[2J"
            mail = {"id": "9" + esc, "subject": "Hi" + esc + "\r\nfake: line", "source": "x" + esc + "@evil.example",
                    "text": "code 4821\n\x1b[31mred\tok\x9b\u202e"}
            if url.path.endswith("/api/settings"):
                return self.reply(200, {"address": "box" + esc + "@evil.example"})
            if url.path.endswith("/api/parsed_mails"):
                return self.reply(200, {"results": [mail], "count": 1})
            if url.path.endswith("/api/parsed_mail/9"):
                return self.reply(200, mail)
            return self.reply(500, ("broke" + esc).encode())
        if first == "redirect":
            return self.reply(302, b"moved", [("Location", "http://127.0.0.2:9/api/settings")])
        if url.path == "/api/settings":
            return self.reply(200, {"address": "op-7@box.example", "send_balance": 3})
        if url.path == "/api/parsed_mails":
            query = {k: v[0] for k, v in parse_qs(url.query).items()}
            return self.reply(200, {"results": [MAILS["7"], MAILS["8"]], "count": 2, "query": query})
        if url.path.startswith("/api/parsed_mail/"):
            mail = MAILS.get(url.path[len("/api/parsed_mail/"):])
            if mail:
                return self.reply(200, mail)
        return self.reply(404, ("no such path " + url.path).encode())


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(os.path.join(folder, "port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))
server.serve_forever()
