"""The loopback remote service: the agent API and the MQTT pass-through on one
TLS port, the broker behind it, the command signer, and a back door on a
private Unix socket that stands in for the phone and for the test."""

import asyncio
import base64
import binascii
import hashlib
import json
import os
import re
import secrets
import signal
import ssl
import sys
import time
import uuid

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature

from . import broker as broker_module
from . import certs, mqtt
from .httpio import BadRequest, read_request, response

API_ROOT = "/api/v1/"
BROKER_PATH = "/mqtt"
CLIENT_HEADER = "x-qrv-client"
PROTOCOL_VERSION = 1
FINAL_STATES = {"applied", "rejected", "expired", "failed"}
KNOWN_STATES = FINAL_STATES | {"pending", "delivered"}
CLIENT_PATTERN = re.compile(r"^[A-Za-z0-9.\-]{1,32}/[A-Za-z0-9.\-]{1,32} \([A-Za-z0-9.\-]{1,32}\); protocol=([0-9]+)$")
LOWER_UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
KEPT_SNAPSHOTS = 20
KEPT_REQUESTS = 1000


def now() -> int:
    return int(time.time())


def upper(u: uuid.UUID) -> str:
    return str(u).upper()


def lower(u: uuid.UUID) -> str:
    return str(u)


def log(text: str):
    print(text, file=sys.stderr, flush=True)


def is_int(value) -> bool:
    return isinstance(value, int) and not isinstance(value, bool)


class ApiError(Exception):
    def __init__(self, status: int, message: str):
        super().__init__(message)
        self.status, self.message = status, message


class Device:
    def __init__(self, name: str, public_key, public_key_pem: str, lifetime: int):
        self.id = uuid.uuid4()
        self.name = name
        self.public_key = public_key
        self.public_key_pem = public_key_pem
        self.token = secrets.token_urlsafe(32)
        self.challenge_id = uuid.uuid4()
        self.secret = secrets.token_urlsafe(16)
        self.created_at = now()
        self.expires_at = self.created_at + lifetime
        self.claim = None
        self.owner_id = None
        self.enabled = False
        self.broker_password = None
        self.last_activity = None
        self.revision = 0
        self.snapshots = []
        self.snapshot_count = 0

    @property
    def state(self) -> str:
        if self.owner_id:
            return "paired"
        if self.expires_at <= now():
            return "expired"
        return "claimed" if self.claim else "pairing"

    def summary(self) -> dict:
        """What the back door shows: never the token or the broker password."""
        out = {"deviceID": upper(self.id), "name": self.name, "state": self.state, "enabled": self.enabled,
               "challengeID": upper(self.challenge_id), "secret": self.secret, "expiresAt": self.expires_at,
               "revision": self.revision, "snapshots": self.snapshot_count}
        if self.owner_id:
            out["userID"] = upper(self.owner_id)
        if self.claim:
            out["claim"] = self.claim
        if self.last_activity is not None:
            out["lastRemoteActivityAt"] = self.last_activity
        return out


class Service:
    def __init__(self, state_dir: str, host: str = "localhost", port: int = 0, pairing_lifetime: int = 600):
        self.state_dir = state_dir
        self.host = host
        self.requested_port = port
        self.pairing_lifetime = pairing_lifetime
        self.port = 0
        self.devices = {}
        self.tokens = {}
        self.request_count = 0
        self.commands = {}
        self.stray_acks = []
        self.scripts = []
        self.latencies = []
        self.requests = []
        self.changed = asyncio.Condition()
        self.signing_key = ec.generate_private_key(ec.SECP256R1())
        spki = self.signing_key.public_key().public_bytes(serialization.Encoding.DER,
                                                          serialization.PublicFormat.SubjectPublicKeyInfo)
        self.public_key_pem = self.signing_key.public_key().public_bytes(
            serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo).decode("ascii")
        self.key_id = "zel-double-" + hashlib.sha256(spki).hexdigest()[:12]
        self.broker = broker_module.Broker(os.path.join(state_dir, "broker"))
        self.mqtt = None
        self.control_path = os.path.join(state_dir, "control.sock")
        self._servers = []
        self._stopping = asyncio.Event()

    # ----- start and stop

    @property
    def root(self) -> str:
        host = f"[{self.host}]" if ":" in self.host else self.host
        return f"https://{host}:{self.port}"

    @property
    def issuer(self) -> str:
        return self.root.strip("/")

    async def start(self):
        os.makedirs(self.state_dir, mode=0o700, exist_ok=True)
        if await self._already_running():
            raise RuntimeError(f"A remote service double already runs with the folder {self.state_dir}.")
        paths = certs.make(self.state_dir, self.host)
        self.ca_file = paths["ca.pem"]
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        context.load_cert_chain(paths["server.pem"], paths["server-key.pem"])

        await self.broker.start()
        await self._connect_mqtt()

        bind = "127.0.0.1" if self.host in ("localhost", "127.0.0.1") else self.host
        front = await asyncio.start_server(self._serve_front, bind, self.requested_port, ssl=context,
                                           limit=64 * 1024)
        self.port = front.sockets[0].getsockname()[1]
        if os.path.exists(self.control_path):
            os.unlink(self.control_path)
        control = await asyncio.start_unix_server(self._serve_control, self.control_path)
        os.chmod(self.control_path, 0o600)
        self._servers = [front, control]

    async def _already_running(self) -> bool:
        try:
            _, writer = await asyncio.open_unix_connection(self.control_path)
        except OSError:
            return False
        writer.close()
        return True

    async def _connect_mqtt(self):
        self.mqtt = mqtt.Client("zel-service-" + secrets.token_hex(4), broker_module.SERVICE_USER,
                                self.broker.service_password, on_message=self._on_mqtt_message)
        await self.mqtt.connect(self.broker.socket_path)
        granted = await self.mqtt.subscribe([broker_module.TOPIC_ROOT + "+/ack",
                                             broker_module.TOPIC_ROOT + "+/snapshot"])
        if any(code & 0x80 for code in granted):
            raise RuntimeError("the service could not subscribe to the devices' topics")

    def info(self) -> dict:
        return {"root": self.root, "caFile": self.ca_file, "host": self.host, "port": self.port,
                "brokerHost": self.host, "brokerPort": self.port, "brokerPath": BROKER_PATH,
                "brokerWebSocketPort": self.broker.websocket_port, "control": self.control_path,
                "issuer": self.issuer, "keyID": self.key_id, "publicKey": self.public_key_pem,
                "stateDir": self.state_dir, "pid": os.getpid()}

    async def run_until_stopped(self):
        loop = asyncio.get_running_loop()
        for sig in (signal.SIGTERM, signal.SIGINT):
            loop.add_signal_handler(sig, self._stopping.set)
        await self._stopping.wait()
        await self.stop()

    async def stop(self):
        for server in self._servers:
            server.close()
        if self.mqtt:
            await self.mqtt.close()
        await self.broker.stop()
        if os.path.exists(self.control_path):
            os.unlink(self.control_path)

    async def set_broker_running(self, running: bool):
        if running == self.broker.running:
            return
        if running:
            await self.broker.start()
            await self._connect_mqtt()
            log("broker started")
        else:
            await self.mqtt.close()
            await self.broker.stop()
            log("broker stopped")

    async def _notify(self):
        async with self.changed:
            self.changed.notify_all()

    # ----- the TLS front

    async def _serve_front(self, reader, writer):
        try:
            while True:
                try:
                    request = await read_request(reader, writer)
                except BadRequest as e:
                    writer.write(response(e.status, {"message": e.message}, close=True))
                    await writer.drain()
                    return
                if request is None:
                    return
                if request.header("upgrade", "").lower() == "websocket":
                    await self._pass_to_broker(request, reader, writer)
                    return
                status, body, headers = await self._api(request)
                writer.write(response(status, body, headers, close=request.wants_close))
                await writer.drain()
                if request.wants_close:
                    return
        except (ConnectionError, ssl.SSLError, asyncio.IncompleteReadError):
            pass
        finally:
            writer.close()

    async def _pass_to_broker(self, request, reader, writer):
        if request.path != BROKER_PATH or request.method != "GET":
            writer.write(response(404, {"message": "No WebSocket service at this path."}, close=True))
            await writer.drain()
            return
        try:
            up_reader, up_writer = await asyncio.open_connection("127.0.0.1", self.broker.websocket_port)
        except OSError:
            writer.write(response(502, {"message": "The broker is not running."}, close=True))
            await writer.drain()
            return
        up_writer.write(request.head + request.body)

        async def pump(source, sink):
            try:
                while True:
                    data = await source.read(65536)
                    if not data:
                        break
                    sink.write(data)
                    await sink.drain()
            except (ConnectionError, ssl.SSLError):
                pass
            finally:
                try:
                    sink.close()
                except (ConnectionError, ssl.SSLError, RuntimeError):
                    pass

        await asyncio.gather(pump(reader, up_writer), pump(up_reader, writer))

    async def _api(self, request):
        entry = {"at": now(), "method": request.method, "path": request.path,
                 "client": request.header(CLIENT_HEADER), "accept": request.header("accept"),
                 "contentType": request.header("content-type"),
                 "authorization": "bearer" if (request.header("authorization") or "").startswith("Bearer ")
                 else ("other" if request.header("authorization") else None)}
        try:
            scripted = self._take_script(request)
            if scripted is not None:
                status, body, headers = scripted
            else:
                status, body = await self._dispatch(request)
                headers = None
        except ApiError as e:
            status, body, headers = e.status, {"message": e.message}, None
        except BadRequest as e:
            status, body, headers = e.status, {"message": e.message}, None
        except Exception as e:  # a fault of the double must still answer
            log(f"{request.method} {request.path} failed: {e!r}")
            status, body, headers = 500, {"message": "The service failed."}, None
        entry["status"] = status
        self.request_count += 1
        entry["seq"] = self.request_count
        self.requests.append(entry)
        del self.requests[:-KEPT_REQUESTS]
        log(f"{request.method} {request.path} {status}")
        await self._notify()
        # Handled and recorded; only the answer is late (an answer in flight).
        delay = self._take_latency(request)
        if delay:
            await asyncio.sleep(delay)
        return status, body, headers

    def _take_latency(self, request):
        if not request.path.startswith(API_ROOT):
            return 0
        path = request.path[len(API_ROOT):]
        for entry in self.latencies:
            if entry.get("path") not in (None, path):
                continue
            entry["remaining"] -= 1
            if entry["remaining"] <= 0:
                self.latencies.remove(entry)
            return entry["seconds"]
        return 0

    def _take_script(self, request):
        if not request.path.startswith(API_ROOT):
            return None
        path = request.path[len(API_ROOT):]
        for script in self.scripts:
            if script.get("path") not in (None, path) or script.get("method") not in (None, request.method):
                continue
            script["remaining"] -= 1
            if script["remaining"] <= 0:
                self.scripts.remove(script)
            body = script.get("body")
            if isinstance(body, str):
                body = body.encode("utf-8")
            return script["status"], body, script.get("headers")
        return None

    async def _dispatch(self, request):
        if not request.path.startswith(API_ROOT):
            raise ApiError(404, "Not found.")
        client = request.header(CLIENT_HEADER)
        match = CLIENT_PATTERN.match(client or "")
        if not match:
            raise ApiError(400, "Missing or malformed X-QRV-Client header.")
        if int(match.group(1)) != PROTOCOL_VERSION:
            raise ApiError(426, f"This service speaks agent protocol {PROTOCOL_VERSION}.")
        path = request.path[len(API_ROOT):]
        parts = path.split("/")
        method = request.method

        if path == "pairings":
            self._expect(method, "POST")
            return 200, self._start_pairing(request.json())

        device = self._authenticate(request)
        if parts[:2] == ["agent", "pairings"] and len(parts) in (3, 4):
            challenge = self._challenge_of(device, parts[2])
            if len(parts) == 3:
                self._expect(method, "GET")
                return 200, self._poll(device, challenge)
            if parts[3] == "confirm":
                self._expect(method, "POST")
                return 200, await self._confirm(device, request.json())
            if parts[3] == "decline":
                self._expect(method, "POST")
                await self._remove(device, "declined")
                return 200, {}
        elif path in ("agent/enable", "agent/disable"):
            self._expect(method, "POST")
            self._paired(device)
            device.enabled = path == "agent/enable"
            return 200, {}
        elif path == "agent/unpair":
            self._expect(method, "POST")
            await self._remove(device, "unpaired")
            return 200, {}
        elif path == "agent/configuration":
            self._expect(method, "GET")
            return 200, self._configuration(self._paired(device))
        elif path == "agent/ack":
            self._expect(method, "POST")
            self._record_ack(device, request.json(), "http", strict=True)
            return 200, {}
        raise ApiError(404, "Not found.")

    @staticmethod
    def _expect(method: str, wanted: str):
        if method != wanted:
            raise ApiError(405, f"Use {wanted}.")

    def _authenticate(self, request) -> Device:
        value = request.header("authorization") or ""
        token = value[len("Bearer "):] if value.startswith("Bearer ") else None
        device_id = self.tokens.get(token) if token else None
        if device_id is None:
            raise ApiError(401, "This device is not known to the service.")
        return self.devices[device_id]

    def _paired(self, device: Device) -> Device:
        if not device.owner_id:
            raise ApiError(409, "This device is not paired yet.")
        return device

    def _challenge_of(self, device: Device, text: str) -> uuid.UUID:
        # Paths carry the challenge id in lower case; anything else is another path.
        if not LOWER_UUID.match(text):
            raise ApiError(404, "No such pairing.")
        challenge = uuid.UUID(text)
        if challenge != device.challenge_id:
            raise ApiError(404, "No such pairing.")
        if device.owner_id:
            raise ApiError(410, "This pairing code was already used.")
        if device.expires_at <= now():
            raise ApiError(410, "This pairing code expired.")
        return challenge

    # ----- pairing

    def _start_pairing(self, body) -> dict:
        if not isinstance(body, dict) or not isinstance(body.get("name"), str) or not body["name"].strip():
            raise ApiError(400, "A pairing needs a name.")
        pem = body.get("publicKey")
        if not isinstance(pem, str):
            raise ApiError(400, "A pairing needs the device's public key.")
        try:
            key = serialization.load_pem_public_key(pem.encode("ascii"))
        except (ValueError, UnicodeEncodeError):
            raise ApiError(400, "The public key is not a PEM public key.")
        if not isinstance(key, ec.EllipticCurvePublicKey) or key.curve.name != "secp256r1":
            raise ApiError(400, "The public key is not a P-256 key.")
        device = Device(body["name"], key, pem, self.pairing_lifetime)
        self.devices[device.id] = device
        self.tokens[device.token] = device.id
        return {"deviceID": upper(device.id), "deviceToken": device.token, "challengeID": upper(device.challenge_id),
                "secret": device.secret, "expiresAt": device.expires_at}

    def _poll(self, device: Device, challenge) -> dict:
        if not device.claim:
            return {"claimed": False}
        out = {"claimed": True}
        for key in ("accountName", "accountEmail", "confirmationPayload"):
            if device.claim.get(key) is not None:
                out[key] = device.claim[key]
        return out

    async def _confirm(self, device: Device, body) -> dict:
        if not device.claim or device.claim.get("confirmationPayload") is None:
            raise ApiError(409, "No account has asked to pair with this device yet.")
        text = body.get("signature") if isinstance(body, dict) else None
        if not isinstance(text, str):
            raise ApiError(400, "The confirmation needs a signature.")
        try:
            der = base64.b64decode(text, validate=True)
        except (binascii.Error, ValueError):
            raise ApiError(400, "The signature is not Base64.")
        try:
            device.public_key.verify(der, device.claim["confirmationPayload"].encode("utf-8"),
                                     ec.ECDSA(hashes.SHA256()))
        except (InvalidSignature, ValueError):
            raise ApiError(403, "The signature does not match the confirmation payload.")
        device.owner_id = uuid.UUID(device.claim["userID"])
        device.enabled = True
        device.broker_password = secrets.token_urlsafe(24)
        await self.broker.set_device(lower(device.id), device.broker_password)
        return {"deviceID": upper(device.id), "userID": upper(device.owner_id), "paired": True}

    async def _remove(self, device: Device, why: str):
        """Forgets a device (declined, unpaired or revoked): its token stops
        working and its broker login goes."""
        self.devices.pop(device.id, None)
        self.tokens.pop(device.token, None)
        if device.broker_password:
            await self.broker.set_device(lower(device.id), None)
            await self._end_session(device)
        log(f"device {lower(device.id)} {why}")

    async def _end_session(self, device: Device):
        # A removed login does not end a session that is already open: taking
        # over the device's client id does.
        client = mqtt.Client(lower(device.id), broker_module.SERVICE_USER, self.broker.service_password)
        try:
            await client.connect(self.broker.socket_path)
            await client.close()
        except (OSError, mqtt.MqttError, asyncio.TimeoutError):
            pass

    def _configuration(self, device: Device) -> dict:
        out = {"deviceID": upper(device.id), "userID": upper(device.owner_id), "issuer": self.issuer,
               "keyID": self.key_id, "publicKey": self.public_key_pem,
               "mqtt": {"host": self.host, "port": self.port, "path": BROKER_PATH, "username": lower(device.id),
                        "password": device.broker_password, "clientID": lower(device.id)}}
        if device.last_activity is not None:
            out["lastRemoteActivityAt"] = device.last_activity
        return out

    # ----- acknowledgements and snapshots

    def _validate_result(self, result):
        if not isinstance(result, dict):
            raise ApiError(422, "A command result is a JSON object.")
        try:
            command_id = uuid.UUID(result["commandID"])
        except (KeyError, TypeError, ValueError, AttributeError):
            raise ApiError(422, "The result needs a commandID.")
        if not isinstance(result.get("state"), str) or result["state"] not in KNOWN_STATES:
            raise ApiError(422, "The result's state is not known.")
        if not isinstance(result.get("code"), str):
            raise ApiError(422, "The result needs a code.")
        snapshot = result.get("snapshot")
        if (not isinstance(snapshot, dict) or not is_int(snapshot.get("revision")) or snapshot["revision"] < 0
                or not isinstance(snapshot.get("settings"), dict)):
            raise ApiError(422, "The result needs a snapshot with a revision and settings.")
        if not is_int(result.get("completedAt")):
            raise ApiError(422, "The result needs completedAt.")
        if result.get("executedAt") is not None and not is_int(result["executedAt"]):
            raise ApiError(422, "executedAt must be whole seconds.")
        return command_id

    def _record_ack(self, device: Device, result, via: str, strict: bool):
        """Stores one result. Uploads are idempotent, and once a command has a
        final state a later non-final one (a late "delivered") never replaces it."""
        try:
            command_id = self._validate_result(result)
            command = self.commands.get(command_id)
            if command is None or command["deviceID"] != device.id:
                raise ApiError(404, "No such command for this device.")
        except ApiError:
            if strict:
                raise
            self.stray_acks.append({"via": via, "deviceID": upper(device.id), "at": now(), "result": result})
            return
        record = {"via": via, "at": now(), "result": result}
        command["acks"].append(record)
        state = result["state"]
        if state in FINAL_STATES:
            if command["final"] is None:
                command["final"] = record
        elif state == "delivered" and command["delivered"] is None:
            command["delivered"] = record
        device.revision = result["snapshot"]["revision"]

    def _on_mqtt_message(self, topic: str, payload: bytes, retained: bool):
        rest = topic[len(broker_module.TOPIC_ROOT):] if topic.startswith(broker_module.TOPIC_ROOT) else ""
        device_text, _, suffix = rest.partition("/")
        try:
            device = self.devices.get(uuid.UUID(device_text)) if LOWER_UUID.match(device_text) else None
        except ValueError:
            device = None
        if device is None:
            return
        try:
            message = json.loads(payload.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            message = None
        if suffix == "ack":
            self._record_ack(device, message, "mqtt", strict=False)
        elif suffix == "snapshot":
            device.snapshot_count += 1
            device.snapshots.append({"at": now(), "retained": retained, "message": message})
            del device.snapshots[:-KEPT_SNAPSHOTS]
            inner = message.get("snapshot") if isinstance(message, dict) else None
            if isinstance(inner, dict) and is_int(inner.get("revision")):
                device.revision = inner["revision"]
        asyncio.get_running_loop().create_task(self._notify())

    # ----- the command signer

    def sign(self, device: Device, mutation, options: dict) -> dict:
        created = options.get("createdAt", now())
        owner = device.owner_id or (uuid.UUID(device.claim["userID"]) if device.claim else uuid.UUID(int=0))
        command = {"version": 1, "id": upper(uuid.uuid4()), "userID": upper(owner), "deviceID": upper(device.id),
                   "origin": "web", "createdAt": created, "expiresAt": created + int(options.get("lifetime", 30)),
                   "expectedRevision": device.revision, "mutation": mutation}
        command.update(options.get("command") or {})
        grant = {"issuer": options.get("issuer", self.issuer), "command": command}
        payload = options.get("payload")
        payload = payload.encode("utf-8") if isinstance(payload, str) else \
            json.dumps(grant, ensure_ascii=False, separators=(",", ":")).encode("utf-8")
        r, s = decode_dss_signature(self.signing_key.sign(payload, ec.ECDSA(hashes.SHA256())))
        signature = r.to_bytes(32, "big") + s.to_bytes(32, "big")
        if options.get("corruptSignature"):
            signature = bytes([signature[0] ^ 0x01]) + signature[1:]
        envelope = {"keyID": options.get("keyID", self.key_id), "payload": base64.b64encode(payload).decode("ascii"),
                    "signature": base64.b64encode(signature).decode("ascii")}
        return {"command": command, "grant": grant, "payload": payload.decode("utf-8", "replace"),
                "envelope": envelope}

    async def send_command(self, body: dict) -> dict:
        device = self._device_named(body.get("deviceID"))
        if "mutation" not in body:
            raise ApiError(400, "A command needs a mutation.")
        signed = self.sign(device, body["mutation"], body)
        command_id = uuid.UUID(str(signed["command"]["id"]))
        topic = broker_module.TOPIC_ROOT + lower(device.id) + "/commands"
        self.commands[command_id] = {"commandID": upper(command_id), "deviceID": device.id, "sentAt": now(),
                                     "command": signed["command"], "acks": [], "delivered": None, "final": None}
        device.last_activity = now()
        text = json.dumps(signed["envelope"], separators=(",", ":")).encode("utf-8")
        await self.mqtt.publish(topic, text, retain=bool(body.get("retained")))
        log(f"command {upper(command_id)} sent to {lower(device.id)}")
        return {"commandID": upper(command_id), "topic": topic, **signed}

    # ----- the back door

    def _device_named(self, text) -> Device:
        try:
            device = self.devices.get(uuid.UUID(str(text)))
        except ValueError:
            device = None
        if device is None:
            raise ApiError(404, "No such device.")
        return device

    def _pending_device(self, text) -> Device:
        if text:
            return self._device_named(text)
        waiting = [d for d in self.devices.values() if d.state == "pairing"]
        if not waiting:
            raise ApiError(404, "No pairing is waiting for an account.")
        return max(waiting, key=lambda d: d.created_at)

    def command_view(self, command: dict) -> dict:
        return {k: (upper(v) if k == "deviceID" else v) for k, v in command.items()}

    async def _serve_control(self, reader, writer):
        try:
            while True:
                try:
                    request = await read_request(reader, writer)
                except BadRequest as e:
                    writer.write(response(e.status, {"message": e.message}, close=True))
                    return
                if request is None:
                    return
                try:
                    status, body = await self._control(request)
                except (ApiError, BadRequest) as e:
                    status, body = e.status, {"message": e.message}
                except mqtt.MqttError as e:
                    status, body = 503, {"message": f"The broker did not take the message: {e}"}
                except (ValueError, TypeError, KeyError, AttributeError) as e:
                    status, body = 400, {"message": f"Bad back-door request: {e!r}"}
                writer.write(response(status, body, close=request.wants_close))
                await writer.drain()
                if request.wants_close:
                    return
        except (ConnectionError, asyncio.IncompleteReadError):
            pass
        finally:
            writer.close()

    async def _control(self, request):
        route = (request.method, request.path)
        q = request.query
        if route == ("GET", "/info"):
            return 200, self.info()
        if route == ("GET", "/devices"):
            return 200, [d.summary() for d in self.devices.values()]
        if route == ("POST", "/claim"):
            body = request.json()
            device = self._pending_device(body.get("deviceID"))
            if device.state != "pairing":
                raise ApiError(409, f"That device is {device.state}.")
            user = body.get("userID") or upper(uuid.uuid4())
            payload = body["confirmationPayload"] if "confirmationPayload" in body else (
                f"zel-pair:v1:{lower(device.challenge_id)}:{lower(device.id)}:{str(user).lower()}:"
                f"{secrets.token_hex(8)}")
            device.claim = {"userID": str(user).upper(), "accountName": body.get("accountName", "Test Account"),
                            "accountEmail": body.get("accountEmail", "owner@example.com"),
                            "confirmationPayload": payload}
            await self._notify()
            return 200, device.summary()
        if route == ("POST", "/revoke"):
            device = self._device_named(request.json().get("deviceID"))
            await self._remove(device, "revoked")
            await self._notify()
            return 200, {}
        if route == ("POST", "/script"):
            body = request.json()
            if not is_int(body.get("status")):
                raise ApiError(400, "A scripted reply needs a status.")
            script = {"path": body.get("path"), "method": body.get("method"), "status": body["status"],
                      "body": body.get("body"), "headers": body.get("headers"),
                      "remaining": int(body.get("count", 1))}
            self.scripts.append(script)
            return 200, {}
        if route == ("POST", "/latency"):
            # The next `count` calls of `path` are handled at once and
            # answered `seconds` later.
            body = request.json()
            seconds = body.get("seconds")
            if not isinstance(seconds, (int, float)) or isinstance(seconds, bool) or not 0 <= seconds <= 60:
                raise ApiError(400, "Say how many seconds late to answer (0 to 60).")
            self.latencies.append({"path": body.get("path"), "seconds": float(seconds),
                                   "remaining": int(body.get("count", 1))})
            return 200, {}
        if route == ("POST", "/broker"):
            # Stops or starts the broker, as an outage of the service's MQTT side.
            running = request.json().get("running")
            if not isinstance(running, bool):
                raise ApiError(400, "Say whether the broker runs.")
            await self.set_broker_running(running)
            return 200, {"running": running}
        if route == ("POST", "/commands"):
            return 200, await self.send_command(request.json())
        if route == ("POST", "/publish"):
            body = request.json()
            device = self._device_named(body.get("deviceID"))
            topic = body.get("topic") or broker_module.TOPIC_ROOT + lower(device.id) + "/commands"
            text = body.get("payload", "")
            await self.mqtt.publish(topic, text.encode("utf-8"), retain=bool(body.get("retained")))
            return 200, {"topic": topic}
        if route == ("GET", "/commands"):
            wanted = q.get("deviceID")
            return 200, [self.command_view(c) for c in self.commands.values()
                         if not wanted or upper(c["deviceID"]) == wanted.upper()]
        if route == ("GET", "/snapshots"):
            device = self._device_named(q.get("deviceID"))
            return 200, {"count": device.snapshot_count, "snapshots": device.snapshots}
        if route == ("GET", "/requests"):
            return 200, self.requests
        if route == ("GET", "/stray-acks"):
            return 200, self.stray_acks
        if route == ("POST", "/wait"):
            return await self._wait(request.json())
        raise ApiError(404, "No such back-door call.")

    async def _wait(self, body: dict):
        """Waits for an acknowledgement of a command (in one of `states`,
        optionally through `via`) or for a device's snapshot number
        `after` + 1; 408 when none comes in `timeout` seconds."""
        kind = body.get("for")
        timeout = float(body.get("timeout", 30))

        def ready():
            if kind == "ack":
                command = self.commands.get(uuid.UUID(str(body.get("commandID"))))
                if command is None:
                    raise ApiError(404, "No such command.")
                states = set(body.get("states") or FINAL_STATES)
                for ack in command["acks"]:
                    if ack["result"]["state"] in states and body.get("via") in (None, ack["via"]):
                        return self.command_view(command)
                return None
            if kind == "snapshot":
                device = self._device_named(body.get("deviceID"))
                if device.snapshot_count > int(body.get("after", 0)):
                    return {"count": device.snapshot_count, "snapshot": device.snapshots[-1]}
                return None
            if kind == "request":
                for entry in self.requests:
                    if entry["seq"] <= int(body.get("after", 0)):
                        continue
                    if not body.get("path") or entry["path"] == API_ROOT + body["path"]:
                        return entry
                return None
            raise ApiError(400, "Wait for an ack, a snapshot or a request.")

        try:
            async with self.changed:
                result = await asyncio.wait_for(self.changed.wait_for(ready), timeout)
        except asyncio.TimeoutError:
            raise ApiError(408, "Nothing came in time.")
        return 200, result


async def serve(args):
    service = Service(args.state_dir, args.host, args.port, args.pairing_lifetime)
    try:
        await service.start()
    except (RuntimeError, OSError) as e:
        await service.broker.stop()
        print(f"zel-remote-service: {e}", file=sys.stderr)
        return 1
    except BaseException:
        await service.broker.stop()
        raise
    info = service.info()
    if args.json:
        print(json.dumps(info, separators=(",", ":")), flush=True)
    else:
        print(f"Remote service double at {info['root']} (broker on the same port, path {BROKER_PATH})\n"
              f"Start the application with:\n"
              f"  export ZEL_SERVICE_ROOT={info['root']}\n"
              f"  export ZEL_SERVICE_CA_FILE={info['caFile']}\n"
              f"Back door: {info['control']} (zel-remote-service --state-dir {args.state_dir} claim | devices | "
              f"send | acks | snapshot)\n"
              f"Ctrl-C stops it.", flush=True)
    await service.run_until_stopped()
    return 0
