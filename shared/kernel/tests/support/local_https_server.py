#!/usr/bin/env python3
"""A scripted HTTPS server on 127.0.0.1 for tests of the online services.

It serves with the given certificate and key on a port the system chooses, written to --port-file
once it listens. Every request is appended to --record as one JSON line:
  {"method": ..., "path": ... (with the query), "headers": [[name, value], ...], "body": ...}
and answered from the script file (--script, read again for each request, so a test may change
it between requests):
  {"routes": {"<METHOD> <path>": answer or [answer, ...], "<path>": ...}, "default": answer}
A route names the path with its query, or the path alone (matching any query); the first form
wins. A list is used in order, its last answer repeated. An answer:
  {"status": 200, "body": "text", "headers": {"Name": "value"}, "delay": seconds,
   "close": true (close the connection without an answer), "body_bytes": n (n bytes of "x")}
Without a matching route the default answers (404 and an empty body without one).
"""
import argparse
import json
import os
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()
USED = {}


def load_script(path):
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except (OSError, ValueError):
        return {}


def choose_answer(script, method, target):
    routes = script.get("routes", {})
    path = target.split("?", 1)[0]
    for key in (method + " " + target, target, method + " " + path, path):
        if key in routes:
            answer = routes[key]
            if isinstance(answer, list):
                with LOCK:
                    index = USED.get(key, 0)
                    USED[key] = index + 1
                return answer[min(index, len(answer) - 1)] if answer else {}
            return answer
    return script.get("default", {"status": 404, "body": ""})


class Handler(BaseHTTPRequestHandler):
    server_version = "VopTestServer/1"

    def log_message(self, *args):
        pass

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        record = {
            "method": self.command,
            "path": self.path,
            "headers": [[name, value] for name, value in self.headers.items()],
            "body": body.decode("utf-8", "replace"),
        }
        with LOCK:
            with open(self.server.record, "a", encoding="utf-8") as handle:
                handle.write(json.dumps(record) + "\n")
        answer = choose_answer(load_script(self.server.script), self.command, self.path)
        if answer.get("delay"):
            time.sleep(float(answer["delay"]))
        if answer.get("close"):
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.close_connection = True
            return
        size = answer.get("body_bytes")
        payload = answer.get("body", "").encode("utf-8")
        self.send_response(int(answer.get("status", 200)))
        for name, value in answer.get("headers", {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(size if size is not None else len(payload)))
        self.end_headers()
        if self.command == "HEAD":
            return
        try:
            if size is None:
                self.wfile.write(payload)
            else:
                chunk = b"x" * (1 << 20)
                left = int(size)
                while left > 0:
                    part = chunk[: min(left, len(chunk))]
                    self.wfile.write(part)
                    left -= len(part)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            self.close_connection = True

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_PATCH = handle_any


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--script", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--port-file", required=True)
    args = parser.parse_args()

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.script = args.script
    server.record = args.record
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    open(args.record, "a").close()
    partial = args.port_file + ".partial"
    with open(partial, "w") as handle:
        handle.write(str(server.server_address[1]))
    os.replace(partial, args.port_file)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
