#!/usr/bin/env python3
"""A loopback HTTPS server for the updater's tests and benchmark.

Serves the files of ROOT. The test steers it with ROOT/script.json, read at every request: an
object from request path to a rule, each rule one of
  {"status": 404}                      answers with that status and no body
  {"redirect": "https://..."}          answers 302 with that location
  {"delay": 1.5}                       waits before answering the file
  {"cut": 100}                         promises the whole file, sends 100 bytes, closes
  {"pace": [65536, 0.05]}              sends the file in pieces, pausing between them
Every request is appended to ROOT/requests.log as "<monotonic seconds> <path>".
Prints the port on its first line once it listens on 127.0.0.1.
"""
import http.server
import json
import os
import ssl
import sys
import threading
import time

ROOT, CERT, KEY = sys.argv[1], sys.argv[2], sys.argv[3]
LOG_LOCK = threading.Lock()


def rule_for(path):
    try:
        with open(os.path.join(ROOT, "script.json")) as script:
            return json.load(script).get(path, {})
    except (OSError, ValueError):
        return {}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        with LOG_LOCK, open(os.path.join(ROOT, "requests.log"), "a") as log:
            log.write("%.6f %s\n" % (time.monotonic(), path))
        rule = rule_for(path)
        if "delay" in rule:
            time.sleep(rule["delay"])
        if "status" in rule:
            return self.answer(rule["status"], {}, b"")
        if "redirect" in rule:
            return self.answer(302, {"Location": rule["redirect"]}, b"")
        local = os.path.join(ROOT, path.lstrip("/"))
        if not os.path.isfile(local):
            return self.answer(404, {}, b"")
        size = os.path.getsize(local)
        self.send_response(200)
        self.send_header("Content-Length", str(size))
        self.send_header("Content-Type", "application/octet-stream")
        self.end_headers()
        piece, pause = rule.get("pace", [1 << 20, 0])
        left = rule.get("cut", size)
        with open(local, "rb") as body:
            while left > 0:
                data = body.read(min(piece, left))
                if not data:
                    break
                self.wfile.write(data)
                left -= len(data)
                if pause:
                    self.wfile.flush()
                    time.sleep(pause)
        if "cut" in rule:
            self.close_connection = True

    def answer(self, status, headers, body):
        self.send_response(status)
        for name, value in headers.items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(CERT, KEY)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
