"""A small HTTPS service on a loopback port for the session tests.

Prints its port on the first line of standard output, then serves:
  /api/v1/echo             200 with the request as JSON (method, path, query, headers, body)
  /api/v1/redirect?status=N&to=URL   status N with Location URL
  /api/v1/loop             302 to itself
  /api/v1/status/N         status N with {"message": "status N"}
  /api/v1/slow?seconds=S   200 with {"slept": S}, after S seconds
"""
import argparse
import json
import ssl
import sys
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        sys.stderr.write(fmt % args + "\n")

    def reply(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        if url.path == "/api/v1/echo":
            document = {
                "method": self.command,
                "path": url.path,
                "query": url.query,
                "headers": {k: v for k, v in self.headers.items()},
                "body": body.decode("utf-8", "replace"),
            }
            self.reply(200, json.dumps(document).encode())
        elif url.path == "/api/v1/redirect":
            self.reply(int(query["status"][0]), headers=[("Location", query["to"][0])])
        elif url.path == "/api/v1/loop":
            self.reply(302, headers=[("Location", "/api/v1/loop")])
        elif url.path == "/api/v1/slow":
            seconds = float(query["seconds"][0])
            time.sleep(seconds)
            self.reply(200, json.dumps({"slept": seconds}).encode())
        elif url.path.startswith("/api/v1/status/"):
            status = int(url.path.rsplit("/", 1)[1])
            self.reply(status, json.dumps({"message": "status %d" % status}).encode())
        else:
            self.reply(404)

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = handle_any


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    args = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
