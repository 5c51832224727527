"""A mail server on a loopback port for the SMTP client's integration tests.

Modes: "plain", "starttls" and "tls" run aiosmtpd; "silent" accepts
connections and never says anything; "stall-data" holds a dialogue up to
DATA and then stops reading. Delivered messages are written as JSON files to
--mail-dir, one line per connection to <mail-dir>/connections. The port
is printed on standard output once the server listens.

The test user's password comes from the environment (ZEL_TEST_SMTP_PASSWORD)
so it never shows in a process listing.
"""

import argparse
import asyncio
import base64
import email
import email.policy
import json
import logging
import os
import socket
import ssl
import sys
import threading
import uuid

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def record_connection(mail_dir):
    with open(os.path.join(mail_dir, "connections"), "a") as f:
        f.write("connection\n")


class RecordingHandler:
    def __init__(self, mail_dir):
        self.mail_dir = mail_dir

    async def handle_DATA(self, server, session, envelope):
        transport = server.transport
        message = email.message_from_bytes(envelope.content, policy=email.policy.default)
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "content": envelope.content.decode("utf-8", "replace"),
            "tls": transport is not None and transport.get_extra_info("ssl_object") is not None,
            "authenticated_as": session.auth_data.login.decode() if session.authenticated else None,
            # Read back by a MIME parser of its own, as a mail reader would.
            "headers": list(message.keys()),
            "subject": str(message["Subject"]),
            "date": str(message["Date"]),
            "content_type": message.get_content_type(),
            "html": message.get_content(),
        }
        path = os.path.join(self.mail_dir, uuid.uuid4().hex + ".json")
        with open(path + ".tmp", "w") as f:
            json.dump(record, f)
        os.rename(path + ".tmp", path)
        return "250 2.0.0 Message accepted"


class RecordingSMTP(SMTP):
    def __init__(self, *args, mail_dir, **kwargs):
        self._mail_dir = mail_dir
        super().__init__(*args, **kwargs)

    def connection_made(self, transport):
        if self.transport is None:  # not the STARTTLS upgrade of a connection
            record_connection(self._mail_dir)
        super().connection_made(transport)


def make_authenticator(user, password, echo_credentials):
    def authenticate(server, session, envelope, mechanism, auth_data):
        if not isinstance(auth_data, LoginPassword):
            return AuthResult(success=False, handled=False)
        if echo_credentials:
            # A careless server that repeats what it was sent: more than
            # once, in part, and in the encoded forms.
            login, secret = auth_data.login, auth_data.password
            plain = base64.b64encode(b"\0" + login + b"\0" + secret).decode()
            encoded = base64.b64encode(secret).decode()
            text = secret.decode()
            return AuthResult(
                success=False,
                handled=False,
                message="535 5.7.8 refused %s %s %s again %s%s, starts %s, ends %s, token %s..."
                % (text, encoded, plain, text, text, text[:7], text[-6:], plain[:24]),
            )
        ok = auth_data.login == user.encode() and auth_data.password == password.encode()
        return AuthResult(success=ok, handled=False, auth_data=auth_data)

    return authenticate


def serve_aiosmtpd(args, listener):
    context = None
    if args.mode in ("starttls", "tls"):
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)
    password = os.environ.get("ZEL_TEST_SMTP_PASSWORD", "")
    options = {
        "hostname": "mail.test",
        "mail_dir": args.mail_dir,
        # Implicit TLS protects AUTH even though no STARTTLS happened.
        "auth_require_tls": args.mode != "tls",
    }
    if args.mode == "starttls":
        options.update(tls_context=context, require_starttls=True)
    if args.user:
        options["authenticator"] = make_authenticator(args.user, password, args.echo_credentials)
        options["auth_required"] = True
    if args.no_plain:
        options["auth_exclude_mechanism"] = ["PLAIN"]

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    handler = RecordingHandler(args.mail_dir)
    server = loop.run_until_complete(
        loop.create_server(
            lambda: RecordingSMTP(handler, loop=loop, **options),
            sock=listener,
            ssl=context if args.mode == "tls" else None,
        )
    )
    announce(listener)
    try:
        loop.run_forever()
    finally:
        server.close()


def serve_raw(args, listener):
    def talk(conn):
        record_connection(args.mail_dir)
        if args.mode == "silent":
            threading.Event().wait()
        stream = conn.makefile("rb")
        conn.sendall(b"220 mail.test stalling\r\n")
        for line in stream:
            if line.upper().startswith(b"DATA"):
                conn.sendall(b"354 go ahead\r\n")
                threading.Event().wait()  # and never read again
            conn.sendall(b"250 ok\r\n")

    announce(listener)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=talk, args=(conn,), daemon=True).start()


def announce(listener):
    print(listener.getsockname()[1], flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", required=True,
                        choices=["plain", "starttls", "tls", "silent", "stall-data"])
    parser.add_argument("--mail-dir", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--user")
    parser.add_argument("--no-plain", action="store_true")
    parser.add_argument("--echo-credentials", action="store_true")
    args = parser.parse_args()

    # aiosmtpd warns about deprecated fields on every login; keep the output quiet.
    logging.getLogger("mail.log").setLevel(logging.ERROR)

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if args.mode == "stall-data":
        # A small receive buffer fills sooner once nothing reads it.
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    if args.mode in ("silent", "stall-data"):
        serve_raw(args, listener)
    else:
        serve_aiosmtpd(args, listener)


if __name__ == "__main__":
    sys.exit(main())
