"""The service's own MQTT 3.1.1 client: just what publishing commands and
recording acknowledgements and snapshots needs, on asyncio, over the broker's
Unix socket (the devices come in through the WebSocket front instead)."""

import asyncio
import struct

CONNECT, CONNACK, PUBLISH, PUBACK, SUBSCRIBE, SUBACK, PINGREQ, PINGRESP, DISCONNECT = 1, 2, 3, 4, 8, 9, 12, 13, 14


class MqttError(Exception):
    pass


def _text(value: str) -> bytes:
    data = value.encode("utf-8")
    return struct.pack("!H", len(data)) + data


def _remaining_length(n: int) -> bytes:
    out = bytearray()
    while True:
        byte = n % 128
        n //= 128
        out.append(byte | (0x80 if n else 0))
        if not n:
            return bytes(out)


async def _read_packet(reader: asyncio.StreamReader):
    head = await reader.readexactly(1)
    multiplier, length = 1, 0
    for _ in range(4):
        byte = (await reader.readexactly(1))[0]
        length += (byte & 0x7F) * multiplier
        if not byte & 0x80:
            break
        multiplier *= 128
    else:
        raise MqttError("malformed remaining length")
    return head[0], await reader.readexactly(length)


class Client:
    """One connection; `on_message(topic, payload, retained)` is called for
    every message received. `connect` raises MqttError with the broker's
    return code when it refuses."""

    def __init__(self, client_id: str, username: str, password: str, on_message=None, keepalive: int = 30):
        self.client_id, self.username, self.password = client_id, username, password
        self.on_message = on_message
        self.keepalive = keepalive
        self._reader = self._writer = None
        self._next_id = 0
        self._waiting = {}
        self._tasks = []
        self.closed = asyncio.Event()

    async def connect(self, socket_path: str, timeout: float = 10.0):
        self._reader, self._writer = await asyncio.open_unix_connection(socket_path)
        flags = 0x02 | 0x80 | 0x40  # clean session, user name, password
        variable = _text("MQTT") + bytes([4, flags]) + struct.pack("!H", self.keepalive)
        payload = _text(self.client_id) + _text(self.username) + _text(self.password)
        self._send(CONNECT << 4, variable + payload)
        kind, body = await asyncio.wait_for(_read_packet(self._reader), timeout)
        if kind >> 4 != CONNACK or len(body) != 2:
            raise MqttError("no connection acknowledgement")
        if body[1] != 0:
            self._writer.close()
            raise MqttError(f"connection refused with return code {body[1]}")
        self._tasks = [asyncio.create_task(self._read_loop()), asyncio.create_task(self._ping_loop())]

    def _send(self, first: int, body: bytes):
        if self._writer is None or self._writer.is_closing():
            raise MqttError("not connected")
        self._writer.write(bytes([first]) + _remaining_length(len(body)) + body)

    def _packet_id(self) -> int:
        self._next_id = self._next_id % 65535 + 1
        return self._next_id

    async def _request(self, first: int, body: bytes, packet_id: int, timeout: float):
        future = asyncio.get_running_loop().create_future()
        self._waiting[packet_id] = future
        try:
            self._send(first, body)
            await self._writer.drain()
            return await asyncio.wait_for(future, timeout)
        finally:
            self._waiting.pop(packet_id, None)

    async def subscribe(self, topics, timeout: float = 10.0):
        """Subscribes at QoS 1; returns the granted codes (0x80 = refused)."""
        packet_id = self._packet_id()
        body = struct.pack("!H", packet_id) + b"".join(_text(t) + b"\x01" for t in topics)
        return list(await self._request((SUBSCRIBE << 4) | 0x02, body, packet_id, timeout))

    async def publish(self, topic: str, payload: bytes, retain: bool = False, timeout: float = 10.0):
        """QoS 1: returns once the broker has acknowledged the message."""
        packet_id = self._packet_id()
        first = (PUBLISH << 4) | 0x02 | (0x01 if retain else 0)
        await self._request(first, _text(topic) + struct.pack("!H", packet_id) + payload, packet_id, timeout)

    async def _read_loop(self):
        try:
            while True:
                first, body = await _read_packet(self._reader)
                kind = first >> 4
                if kind == PUBLISH:
                    qos = (first >> 1) & 0x03
                    length = struct.unpack("!H", body[:2])[0]
                    topic = body[2:2 + length].decode("utf-8", "replace")
                    rest = body[2 + length:]
                    if qos:
                        packet_id = struct.unpack("!H", rest[:2])[0]
                        rest = rest[2:]
                        self._send(PUBACK << 4, struct.pack("!H", packet_id))
                    if self.on_message:
                        self.on_message(topic, bytes(rest), bool(first & 0x01))
                elif kind in (PUBACK, SUBACK):
                    packet_id = struct.unpack("!H", body[:2])[0]
                    future = self._waiting.get(packet_id)
                    if future and not future.done():
                        future.set_result(body[2:])
        except (asyncio.IncompleteReadError, ConnectionError, MqttError):
            pass
        finally:
            for future in self._waiting.values():
                if not future.done():
                    future.set_exception(MqttError("connection lost"))
            self.closed.set()

    async def _ping_loop(self):
        try:
            while True:
                await asyncio.sleep(self.keepalive / 2)
                self._send(PINGREQ << 4, b"")
        except MqttError:
            pass

    async def close(self):
        for task in self._tasks:
            task.cancel()
        if self._writer is not None and not self._writer.is_closing():
            try:
                self._send(DISCONNECT << 4, b"")
                await self._writer.drain()
            except (ConnectionError, MqttError):
                pass
            self._writer.close()
        self.closed.set()
