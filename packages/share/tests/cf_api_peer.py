"""A stand-in for the Cloudflare API on 127.0.0.1 for the Access tests.

argv[1] is a folder: the server writes its port to <folder>/port, answers each request from
<folder>/routes.json ({"METHOD /path": {"status": 200, "json": {...}} or {"status": 403, "text": "..."}},
read anew for every request) and appends each request it got to <folder>/requests.jsonl.
"""
import json
import os
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

folder = sys.argv[1]


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace") if length else None
        record = {"method": self.command, "path": self.path,
                  "headers": {k.lower(): v for k, v in self.headers.items()}, "body": body}
        with open(os.path.join(folder, "requests.jsonl"), "a") as f:
            f.write(json.dumps(record) + "\n")
        try:
            with open(os.path.join(folder, "routes.json")) as f:
                routes = json.load(f)
        except FileNotFoundError:
            routes = {}
        route = routes.get(self.command + " " + self.path)
        if route is None:
            route = {"status": 404, "json": {"success": False, "errors": [{"message": "no such route"}]}}
        payload = json.dumps(route["json"]).encode() if "json" in route else route.get("text", "").encode()
        self.send_response(route["status"])
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)

    do_GET = do_POST = do_PUT = handle_any


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(os.path.join(folder, "port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))
server.serve_forever()
