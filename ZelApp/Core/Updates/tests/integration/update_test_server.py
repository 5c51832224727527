"""An HTTPS server on a loopback port for the updater's tests. Serves the
files of --root; /moved/<name> redirects to /<name> on the same origin,
/away/<name> redirects to the same file on another origin (127.0.0.1
instead of localhost), /short/<name> announces more bytes than it sends,
/unannounced/<name> sends the file without saying its length (it ends
when the connection closes). Prints the port once it listens.
"""

import argparse
import http.server
import os
import ssl
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    root = "."
    port = 0

    def log_message(self, *args):
        pass

    def do_GET(self):
        path = self.path
        if path.startswith("/moved/"):
            return self.redirect("https://localhost:%d/%s" % (self.port, path[len("/moved/"):]))
        if path.startswith("/away/"):
            return self.redirect("https://127.0.0.1:%d/%s" % (self.port, path[len("/away/"):]))
        short = path.startswith("/short/")
        unannounced = path.startswith("/unannounced/")
        name = os.path.basename(path)
        file = os.path.join(self.root, name)
        if not os.path.isfile(file):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(file, "rb") as f:
            body = f.read()
        self.send_response(200)
        if not unannounced:
            self.send_header("Content-Length", str(len(body) + (100 if short else 0)))
        self.end_headers()
        self.wfile.write(body)
        if short or unannounced:
            self.wfile.flush()
            self.close_connection = True

    def redirect(self, location):
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    args = parser.parse_args()
    Handler.root = args.root
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    Handler.port = server.server_address[1]
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(Handler.port, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
