"""Just enough HTTP/1.1 for the front and the back door: requests with a
Content-Length body, JSON replies, persistent connections."""

import asyncio
import http
import json
import urllib.parse

MAX_HEAD = 64 * 1024
MAX_BODY = 1024 * 1024


class BadRequest(Exception):
    def __init__(self, status: int, message: str):
        super().__init__(message)
        self.status, self.message = status, message


class Request:
    def __init__(self, method, target, headers, head, body):
        self.method, self.target, self.headers, self.head, self.body = method, target, headers, head, body
        parts = urllib.parse.urlsplit(target)
        self.path = parts.path
        self.query = dict(urllib.parse.parse_qsl(parts.query))

    def header(self, name: str, default=None):
        return self.headers.get(name.lower(), default)

    def json(self):
        if not self.body:
            raise BadRequest(400, "The request needs a JSON body.")
        try:
            return json.loads(self.body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            raise BadRequest(400, "The request body is not JSON.")

    @property
    def wants_close(self) -> bool:
        return self.header("connection", "").lower() == "close"


async def read_request(reader: asyncio.StreamReader, writer: asyncio.StreamWriter):
    """The next request, or None when the peer closed the connection."""
    try:
        head = await reader.readuntil(b"\r\n\r\n")
    except asyncio.IncompleteReadError as e:
        if e.partial.strip():
            raise BadRequest(400, "Incomplete request.")
        return None
    except asyncio.LimitOverrunError:
        raise BadRequest(431, "Request head too large.")
    lines = head.decode("latin-1").split("\r\n")
    try:
        method, target, version = lines[0].split(" ")
    except ValueError:
        raise BadRequest(400, "Malformed request line.")
    if not version.startswith("HTTP/1."):
        raise BadRequest(505, "HTTP/1.x only.")
    headers = {}
    for line in lines[1:]:
        if not line:
            continue
        name, sep, value = line.partition(":")
        if not sep:
            raise BadRequest(400, "Malformed header.")
        headers[name.strip().lower()] = value.strip()
    if "transfer-encoding" in headers:
        raise BadRequest(411, "Send the body with a Content-Length.")
    try:
        length = int(headers.get("content-length", "0"))
    except ValueError:
        raise BadRequest(400, "Malformed Content-Length.")
    if length < 0 or length > MAX_BODY:
        raise BadRequest(413, "Request body too large.")
    if length and headers.get("expect", "").lower() == "100-continue":
        # curl holds back larger bodies until it hears this (or a second passes).
        writer.write(b"HTTP/1.1 100 Continue\r\n\r\n")
        await writer.drain()
    body = await reader.readexactly(length) if length else b""
    return Request(method, target, headers, head, body)


def response(status: int, body=None, headers=None, close=False) -> bytes:
    """A reply; `body` is a JSON value, raw bytes, or None for an empty body."""
    if body is None:
        data = b""
    elif isinstance(body, (bytes, bytearray)):
        data = bytes(body)
    else:
        data = json.dumps(body, ensure_ascii=False, separators=(",", ":")).encode("utf-8")
    try:
        reason = http.HTTPStatus(status).phrase
    except ValueError:
        reason = "Status"
    lines = [f"HTTP/1.1 {status} {reason}", f"Content-Length: {len(data)}"]
    names = {k.lower() for k in (headers or {})}
    if data and "content-type" not in names:
        lines.append("Content-Type: application/json")
    for name, value in (headers or {}).items():
        lines.append(f"{name}: {value}")
    if close:
        lines.append("Connection: close")
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + data
