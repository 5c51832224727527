"""The remote service double against a hand-made device: HTTPS calls with the
agent's conventions, and a real MQTT client (paho) over the secure WebSocket
front."""

import base64
import http.client
import json
import os
import queue
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import uuid

import paho.mqtt.client as paho
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import encode_dss_signature

HERE = os.path.dirname(os.path.realpath(__file__))
PROGRAM = os.path.join(os.path.dirname(HERE), "zel-remote-service")
sys.path.insert(0, os.path.dirname(HERE))

from zel_remote_service.cli import BackDoorError, call  # noqa: E402

CLIENT = "macOS-Agent/2.4.1 (241); protocol=1"
WAIT = 30  # generous: waits end as soon as the condition holds


class Double:
    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="zel-rs-test-", dir="/tmp")
        self.log = open(os.path.join(self.folder, "double.log"), "wb")
        self.process = subprocess.Popen(["/usr/bin/python3", PROGRAM, "--state-dir", self.folder, "serve", "--json"],
                                        stdout=subprocess.PIPE, stderr=self.log, stdin=subprocess.DEVNULL)
        line = self.process.stdout.readline()
        if not line:
            raise RuntimeError("the double did not start:\n" + open(self.log.name).read())
        self.info = json.loads(line)
        self.context = ssl.create_default_context(cafile=self.info["caFile"])

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(30)
        self.process.stdout.close()
        self.log.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def back(self, method, path, body=None):
        return call(self.folder, method, path, body)

    def api(self, method, path, body=None, token=None, client=CLIENT, raw=None):
        connection = http.client.HTTPSConnection("localhost", self.info["port"], context=self.context, timeout=WAIT)
        headers = {"Accept": "application/json", "Content-Type": "application/json"}
        if client is not None:
            headers["X-QRV-Client"] = client
        if token is not None:
            headers["Authorization"] = "Bearer " + token
        data = raw if raw is not None else (json.dumps(body).encode() if body is not None else None)
        connection.request(method, "/api/v1/" + path, body=data, headers=headers)
        reply = connection.getresponse()
        text = reply.read()
        connection.close()
        return reply.status, (json.loads(text) if text else None), dict(reply.getheaders())


class Device:
    """A device as the agent would be: its key, its token, its pairing."""

    def __init__(self, double: Double, name="Test Mac"):
        self.double = double
        self.key = ec.generate_private_key(ec.SECP256R1())
        pem = self.key.public_key().public_bytes(serialization.Encoding.PEM,
                                                 serialization.PublicFormat.SubjectPublicKeyInfo).decode()
        status, self.start, _ = double.api("POST", "pairings", {"name": name, "publicKey": pem})
        assert status == 200, (status, self.start)
        self.id = uuid.UUID(self.start["deviceID"])
        self.token = self.start["deviceToken"]
        self.challenge = str(uuid.UUID(self.start["challengeID"]))

    def call(self, method, path, body=None):
        status, reply, _ = self.double.api(method, path, body, token=self.token)
        return status, reply

    def sign(self, text: str) -> str:
        return base64.b64encode(self.key.sign(text.encode("utf-8"), ec.ECDSA(hashes.SHA256()))).decode()

    def pair(self):
        self.double.back("POST", "/claim", {"deviceID": str(self.id), "accountName": "Ada", "accountEmail": "ada@x.org"})
        _, claim = self.call("GET", f"agent/pairings/{self.challenge}")
        status, confirmed = self.call("POST", f"agent/pairings/{self.challenge}/confirm",
                                      {"signature": self.sign(claim["confirmationPayload"])})
        assert status == 200, (status, confirmed)
        status, self.config = self.call("GET", "agent/configuration")
        assert status == 200, (status, self.config)
        return self


class MqttDevice:
    """A device's MQTT session through the front: wss, the double's CA only."""

    def __init__(self, double: Double, username: str, password: str, client_id=None):
        self.messages = queue.Queue()
        self.connected = queue.Queue()
        self.subscribed = queue.Queue()
        self.disconnected = threading.Event()
        self.client = paho.Client(client_id=client_id or username, clean_session=True, protocol=paho.MQTTv311,
                                  transport="websockets")
        self.client.ws_set_options(path="/mqtt")
        self.client.tls_set(ca_certs=double.info["caFile"])
        self.client.username_pw_set(username, password)
        self.client.on_connect = lambda c, u, flags, rc: self.connected.put(rc)
        self.client.on_message = lambda c, u, message: self.messages.put(message)
        self.client.on_subscribe = lambda c, u, mid, granted: self.subscribed.put(list(granted))
        self.client.on_disconnect = lambda c, u, rc: self.disconnected.set()
        self.client.connect("localhost", double.info["port"], keepalive=20)
        self.client.loop_start()
        self.result = self.connected.get(timeout=WAIT)

    def subscribe(self, topic):
        self.client.subscribe(topic, qos=1)
        return self.subscribed.get(timeout=WAIT)

    def publish(self, topic, value):
        self.client.publish(topic, json.dumps(value), qos=1).wait_for_publish()

    def close(self):
        self.client.disconnect()
        self.client.loop_stop()


def topic(device_id, suffix):
    return f"zel/v1/devices/{str(device_id).lower()}/{suffix}"


def result(command_id, state, code, revision, executed=None):
    out = {"commandID": command_id, "state": state, "code": code,
           "snapshot": {"revision": revision, "settings": {"mode": "manual", "manualRPMs": [3000], "preferences": {},
                                                           "batteryRules": [], "powerRules": []}},
           "completedAt": int(time.time())}
    if executed is not None:
        out["executedAt"] = executed
    return out


def listening_addresses(root_pid):
    """Every TCP address on which the process or its children listen, from
    the kernel's own tables (by socket inode, so a restarted broker's new
    port is found too)."""
    pids = {root_pid}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == root_pid:
                        pids.add(int(entry))
            except OSError:
                pass
    inodes = set()
    for pid in pids:
        folder = f"/proc/{pid}/fd"
        for fd in os.listdir(folder):
            try:
                target = os.readlink(os.path.join(folder, fd))
            except OSError:
                continue
            if target.startswith("socket:["):
                inodes.add(target[8:-1])
    found = []
    for table, width in (("/proc/net/tcp", 4), ("/proc/net/tcp6", 16)):
        with open(table) as f:
            next(f)
            for line in f:
                fields = line.split()
                if fields[3] != "0A" or fields[9] not in inodes:
                    continue
                address, port = fields[1].split(":")
                raw = bytes.fromhex(address)
                # The kernel prints each 32-bit word in host (little-endian) order.
                raw = b"".join(raw[i:i + 4][::-1] for i in range(0, width, 4))
                family = socket.AF_INET if width == 4 else socket.AF_INET6
                found.append((socket.inet_ntop(family, raw), int(port, 16)))
    return found

class RemoteServiceDoubleTests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.double = Double()

    @classmethod
    def tearDownClass(cls):
        cls.double.stop()

    def test_every_port_of_the_double_listens_on_the_loopback_address_only(self):
        found = listening_addresses(self.double.process.pid)
        ports = {port for _, port in found}
        # The front and the broker's WebSocket listener at least.
        self.assertIn(self.double.info["port"], ports, found)
        self.assertGreaterEqual(len(ports), 2, found)
        for address, port in found:
            self.assertIn(address, ("127.0.0.1", "::ffff:127.0.0.1", "::1"), f"port {port} listens on {address}")

    def test_pairing_is_confirmed_only_with_the_device_signature_over_the_payload(self):
        device = Device(self.double, "Kitchen Mac")
        self.assertEqual(set(device.start), {"deviceID", "deviceToken", "challengeID", "secret", "expiresAt"})
        self.assertEqual(device.start["deviceID"], device.start["deviceID"].upper())
        self.assertEqual(device.call("GET", f"agent/pairings/{device.challenge}"), (200, {"claimed": False}))
        status, _ = device.call("POST", f"agent/pairings/{device.challenge}/confirm", {"signature": device.sign("x")})
        self.assertEqual(status, 409, "nothing to confirm before an account claims the code")

        payload = "Pair “Kitchen Mac” with Ada · 42 "
        self.double.back("POST", "/claim", {"accountName": "Ada", "accountEmail": "ada@x.org",
                                            "confirmationPayload": payload})
        status, claim = device.call("GET", f"agent/pairings/{device.challenge}")
        self.assertEqual(claim, {"claimed": True, "accountName": "Ada", "accountEmail": "ada@x.org",
                                 "confirmationPayload": payload})

        confirm = f"agent/pairings/{device.challenge}/confirm"
        for signature, status_wanted in ((device.sign(payload.strip()), 403),  # not the exact bytes sent
                                         (Device(self.double).sign(payload), 403),  # another device's key
                                         ("not base64!", 400)):
            self.assertEqual(device.call("POST", confirm, {"signature": signature})[0], status_wanted)
        self.assertEqual(device.call("GET", "agent/configuration")[0], 409, "not paired yet")

        status, confirmed = device.call("POST", confirm, {"signature": device.sign(payload)})
        self.assertEqual(status, 200)
        self.assertEqual(confirmed["deviceID"], str(device.id).upper())
        self.assertTrue(confirmed["paired"])
        self.assertEqual(device.call("POST", confirm, {"signature": device.sign(payload)})[0], 410)
        self.assertEqual(device.call("GET", f"agent/pairings/{device.challenge}")[0], 410)

        status, config = device.call("GET", "agent/configuration")
        self.assertEqual(status, 200)
        lower_id = str(device.id).lower()
        self.assertEqual(config["userID"], confirmed["userID"])
        self.assertEqual(config["issuer"], self.double.info["root"].strip("/"))
        self.assertEqual(config["keyID"], self.double.info["keyID"])
        serialization.load_pem_public_key(config["publicKey"].encode())
        mqtt = config["mqtt"]
        self.assertEqual((mqtt["host"], mqtt["port"], mqtt["path"], mqtt["username"], mqtt["clientID"]),
                         ("localhost", self.double.info["port"], "/mqtt", lower_id, lower_id))
        self.assertGreaterEqual(len(mqtt["password"]), 24)
        self.assertNotIn("lastRemoteActivityAt", config)
        for path in ("agent/disable", "agent/enable"):
            self.assertEqual(device.call("POST", path), (200, {}))

    def test_a_claim_without_payload_cannot_be_confirmed_and_a_declined_device_is_forgotten(self):
        device = Device(self.double)
        self.double.back("POST", "/claim", {"deviceID": str(device.id), "confirmationPayload": None})
        status, claim = device.call("GET", f"agent/pairings/{device.challenge}")
        self.assertEqual((status, claim["claimed"], "confirmationPayload" in claim), (200, True, False))
        self.assertEqual(device.call("POST", f"agent/pairings/{device.challenge}/confirm",
                                     {"signature": device.sign("")})[0], 409)
        self.assertEqual(device.call("POST", f"agent/pairings/{device.challenge}/decline"), (200, {}))
        self.assertEqual(device.call("GET", f"agent/pairings/{device.challenge}")[0], 401)

    def test_requests_follow_the_service_conventions(self):
        device = Device(self.double)
        api = self.double.api
        cases = [
            ("no client identifier", api("GET", "agent/configuration", token=device.token, client=None), 400),
            ("malformed client identifier", api("GET", "agent/configuration", token=device.token,
                                                client="macOS Agent/1 (1); protocol=1"), 400),
            ("newer protocol", api("GET", "agent/configuration", token=device.token,
                                   client="macOS-Agent/9 (9); protocol=2"), 426),
            ("no token", api("GET", "agent/configuration"), 401),
            ("unknown token", api("GET", "agent/configuration", token="nope"), 401),
            ("challenge id in upper case", api("GET", f"agent/pairings/{device.challenge.upper()}",
                                               token=device.token), 404),
            ("another device's challenge", api("GET", f"agent/pairings/{Device(self.double).challenge}",
                                               token=device.token), 404),
            ("wrong method", api("GET", "agent/enable", token=device.token), 405),
            ("public key that is no P-256 key", api("POST", "pairings", {"name": "x", "publicKey": "---"}), 400),
            ("body that is not JSON", api("POST", "pairings", raw=b"{"), 400),
        ]
        for name, (status, body, _), wanted in cases:
            with self.subTest(name):
                self.assertEqual(status, wanted)
                self.assertIsInstance(body["message"], str)

    def test_scripted_replies_answer_the_next_calls_then_the_service_answers_again(self):
        device = Device(self.double).pair()
        self.double.back("POST", "/script", {"path": "agent/configuration", "status": 426,
                                             "body": {"message": "  Update now. "}})
        self.double.back("POST", "/script", {"path": "agent/ack", "status": 302, "body": None,
                                             "headers": {"Location": "https://elsewhere.example/"}})
        self.double.back("POST", "/script", {"path": "agent/enable", "status": 204, "body": None, "count": 2})
        self.assertEqual(device.call("GET", "agent/configuration"), (426, {"message": "  Update now. "}))
        status, body, headers = self.double.api("POST", "agent/ack", {}, token=device.token)
        self.assertEqual((status, body, headers["Location"]), (302, None, "https://elsewhere.example/"))
        self.assertEqual([device.call("POST", "agent/enable") for _ in range(3)],
                         [(204, None), (204, None), (200, {})])
        self.assertEqual(device.call("GET", "agent/configuration")[0], 200)
        requests = self.double.back("GET", "/requests")
        last = [r for r in requests if r["path"] == "/api/v1/agent/configuration"][-1]
        self.assertEqual((last["client"], last["authorization"], last["accept"]),
                         (CLIENT, "bearer", "application/json"))

    def test_a_late_answer_comes_after_the_call_was_handled_and_recorded(self):
        device = Device(self.double).pair()
        self.double.back("POST", "/latency", {"path": "agent/enable", "seconds": 1.0})
        for wrong in ({"seconds": -1}, {"seconds": 61}, {"seconds": "1"}, {"seconds": True}):
            with self.subTest(wrong=wrong), self.assertRaises(BackDoorError):
                self.double.back("POST", "/latency", wrong)
        answered = []
        caller = threading.Thread(target=lambda: answered.append(device.call("POST", "agent/enable")))
        caller.start()
        # Handled (and recorded) at once; only the answer waits.
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline and not any(
                r["path"] == "/api/v1/agent/enable" for r in self.double.back("GET", "/requests")):
            time.sleep(0.05)
        self.assertFalse(answered)
        caller.join(WAIT)
        self.assertEqual(answered, [(200, {})])
        started = time.monotonic()
        self.assertEqual(device.call("POST", "agent/enable"), (200, {}))
        self.assertLess(time.monotonic() - started, WAIT, "the next call is answered as it comes")

    def test_signed_commands_reach_the_device_and_its_results_are_recorded(self):
        device = Device(self.double).pair()
        mqtt_config = device.config["mqtt"]
        session = MqttDevice(self.double, mqtt_config["username"], mqtt_config["password"])
        try:
            self.assertEqual(session.result, 0)
            self.assertEqual(session.subscribe(topic(device.id, "commands")), [1])

            session.publish(topic(device.id, "snapshot"), {"snapshot": {"revision": 7, "settings": {}}})
            self.double.back("POST", "/wait", {"for": "snapshot", "deviceID": str(device.id), "timeout": WAIT})

            sent = self.double.back("POST", "/commands", {"deviceID": str(device.id),
                                                          "mutation": {"kind": "setMode", "mode": "manual"}})
            message = session.messages.get(timeout=WAIT)
            self.assertEqual((message.topic, message.qos, message.retain), (topic(device.id, "commands"), 1, False))
            envelope = json.loads(message.payload)
            self.assertEqual(envelope["keyID"], device.config["keyID"])
            payload = base64.b64decode(envelope["payload"], validate=True)
            raw = base64.b64decode(envelope["signature"], validate=True)
            self.assertEqual(len(raw), 64)
            key = serialization.load_pem_public_key(device.config["publicKey"].encode())
            key.verify(encode_dss_signature(int.from_bytes(raw[:32], "big"), int.from_bytes(raw[32:], "big")),
                       payload, ec.ECDSA(hashes.SHA256()))
            with self.assertRaises(InvalidSignature):
                key.verify(encode_dss_signature(int.from_bytes(raw[:32], "big"), int.from_bytes(raw[32:], "big")),
                           payload + b" ", ec.ECDSA(hashes.SHA256()))
            grant = json.loads(payload)
            command = grant["command"]
            self.assertEqual(grant["issuer"], device.config["issuer"])
            self.assertEqual(command["id"], sent["commandID"])
            self.assertEqual((command["version"], command["userID"], command["deviceID"], command["expectedRevision"],
                              command["mutation"]),
                             (1, device.config["userID"], str(device.id).upper(), 7,
                              {"kind": "setMode", "mode": "manual"}))
            self.assertEqual(command["expiresAt"] - command["createdAt"], 30)
            self.assertIn(command["origin"], ("web", "iphone"))
            self.assertIsInstance(device.call("GET", "agent/configuration")[1]["lastRemoteActivityAt"], int)

            command_id = sent["commandID"]
            session.publish(topic(device.id, "ack"), result(command_id, "delivered", "delivered", 7))
            self.double.back("POST", "/wait", {"for": "ack", "commandID": command_id, "states": ["delivered"],
                                               "via": "mqtt", "timeout": WAIT})
            final = result(command_id, "applied", "verified", 8, executed=int(time.time()))
            self.assertEqual(device.call("POST", "agent/ack", final), (200, {}))
            self.assertEqual(device.call("POST", "agent/ack", final), (200, {}), "uploads are idempotent")
            late = result(command_id, "delivered", "delivered", 7)
            self.assertEqual(device.call("POST", "agent/ack", late), (200, {}))
            recorded = self.double.back("POST", "/wait", {"for": "ack", "commandID": command_id, "timeout": WAIT})
            self.assertEqual(recorded["final"]["result"], final, "a late non-final result never replaces it")
            self.assertEqual(recorded["delivered"]["via"], "mqtt")

            self.assertEqual(device.call("POST", "agent/ack", result(str(uuid.uuid4()), "applied", "verified", 8))[0],
                             404)
            broken = dict(final, state="done")
            self.assertEqual(device.call("POST", "agent/ack", broken)[0], 422)
            self.assertEqual(device.call("POST", "agent/ack", {k: v for k, v in final.items() if k != "snapshot"})[0],
                             422)

            session.publish(topic(device.id, "snapshot"), {"snapshot": {"revision": 9, "settings": {}}})
            self.double.back("POST", "/wait", {"for": "snapshot", "deviceID": str(device.id), "after": 1,
                                               "timeout": WAIT})
            second = self.double.back("POST", "/commands", {"deviceID": str(device.id),
                                                            "mutation": {"kind": "setFanRPM", "fanID": 0, "rpm": 3000}})
            self.assertEqual(second["command"]["expectedRevision"], 9)
            with self.assertRaisesRegex(BackDoorError, "Bad back-door request"):
                self.double.back("POST", "/commands", {"deviceID": str(device.id), "mutation": {},
                                                       "command": {"id": "not-a-uuid"}})
            self.assertEqual(json.loads(session.messages.get(timeout=WAIT).payload), second["envelope"])
        finally:
            session.close()

    def test_the_broker_keeps_each_device_to_its_own_topics(self):
        owner, stranger = Device(self.double).pair(), Device(self.double).pair()
        bad = MqttDevice(self.double, owner.config["mqtt"]["username"], stranger.config["mqtt"]["password"],
                         client_id="impostor")
        self.assertNotEqual(bad.result, 0, "another device's password does not open this device's login")
        bad.close()

        mine = MqttDevice(self.double, owner.config["mqtt"]["username"], owner.config["mqtt"]["password"])
        theirs = MqttDevice(self.double, stranger.config["mqtt"]["username"], stranger.config["mqtt"]["password"])
        try:
            self.assertEqual(mine.subscribe(topic(owner.id, "commands")), [1])
            # The broker may grant these; what matters is that nothing is delivered.
            theirs.subscribe(topic(owner.id, "commands"))
            theirs.subscribe("zel/v1/devices/+/commands")
            self.assertEqual(theirs.subscribe(topic(stranger.id, "commands")), [1])

            sent = self.double.back("POST", "/commands", {"deviceID": str(owner.id),
                                                          "mutation": {"kind": "deactivateProfile"}})
            own = self.double.back("POST", "/commands", {"deviceID": str(stranger.id),
                                                         "mutation": {"kind": "deactivateProfile"}})
            self.assertEqual(json.loads(mine.messages.get(timeout=WAIT).payload), sent["envelope"])
            # The service published the owner's command first: had the stranger
            # got it, it would come before the stranger's own.
            self.assertEqual(json.loads(theirs.messages.get(timeout=WAIT).payload), own["envelope"])

            # Messages of one client arrive in order, so once its own snapshot is
            # recorded, a forged ack it sent before would have been too.
            theirs.publish(topic(owner.id, "ack"), result(sent["commandID"], "applied", "verified", 1))
            theirs.publish(topic(stranger.id, "snapshot"), {"snapshot": {"revision": 1, "settings": {}}})
            self.double.back("POST", "/wait", {"for": "snapshot", "deviceID": str(stranger.id), "timeout": WAIT})
            commands = self.double.back("GET", f"/commands?deviceID={owner.id}")
            self.assertEqual(commands[0]["acks"], [])
        finally:
            mine.close()
            theirs.close()

    def test_a_device_may_use_only_its_own_client_id(self):
        owner, other = Device(self.double).pair(), Device(self.double).pair()
        mine = MqttDevice(self.double, owner.config["mqtt"]["username"], owner.config["mqtt"]["password"])
        try:
            self.assertEqual(mine.result, 0)
            self.assertEqual(mine.subscribe(topic(owner.id, "commands")), [1])
            # The other device logs in correctly but names this device's client id.
            taker = MqttDevice(self.double, other.config["mqtt"]["username"], other.config["mqtt"]["password"],
                               client_id=owner.config["mqtt"]["clientID"])
            self.assertEqual(taker.result, 5, "refused as not authorised")
            taker.close()
            self.assertFalse(mine.disconnected.wait(1), "the device keeps its session")
            sent = self.double.back("POST", "/commands", {"deviceID": str(owner.id),
                                                          "mutation": {"kind": "deactivateProfile"}})
            self.assertEqual(json.loads(mine.messages.get(timeout=WAIT).payload), sent["envelope"])

            # Its own id still works for the other device, also after a broker restart.
            self.double.back("POST", "/broker", {"running": False})
            self.double.back("POST", "/broker", {"running": True})
            again = MqttDevice(self.double, other.config["mqtt"]["username"], other.config["mqtt"]["password"],
                               client_id=owner.config["mqtt"]["clientID"])
            self.assertEqual(again.result, 5, "the binding survives a restart of the broker")
            again.close()
            own = MqttDevice(self.double, other.config["mqtt"]["username"], other.config["mqtt"]["password"])
            self.assertEqual(own.result, 0)
            own.close()
        finally:
            mine.close()

    def test_revoked_and_unpaired_devices_lose_the_api_and_the_broker(self):
        revoked, unpaired = Device(self.double).pair(), Device(self.double).pair()
        session = MqttDevice(self.double, revoked.config["mqtt"]["username"], revoked.config["mqtt"]["password"])
        self.assertEqual(session.result, 0)
        self.double.back("POST", "/revoke", {"deviceID": str(revoked.id)})
        self.assertTrue(session.disconnected.wait(WAIT), "an open session ends with the revocation")
        session.close()
        self.assertEqual(revoked.call("GET", "agent/configuration")[0], 401)
        again = MqttDevice(self.double, revoked.config["mqtt"]["username"], revoked.config["mqtt"]["password"])
        self.assertNotEqual(again.result, 0)
        again.close()

        self.assertEqual(unpaired.call("POST", "agent/unpair"), (200, {}))
        self.assertEqual(unpaired.call("POST", "agent/unpair")[0], 401)
        with self.assertRaises(BackDoorError):
            self.double.back("POST", "/commands", {"deviceID": str(unpaired.id), "mutation": {"kind": "x"}})


class CommandLineTests(unittest.TestCase):
    """What a person types, against a running double."""

    def test_claim_send_and_show(self):
        double = Double()
        try:
            device = Device(double)
            run = lambda *words: subprocess.run(["/usr/bin/python3", PROGRAM, "--state-dir", double.folder, *words],
                                                capture_output=True, text=True, timeout=WAIT * 2)
            claimed = run("claim", "--name", "Ada", "--email", "ada@x.org")
            self.assertEqual(claimed.returncode, 0, claimed.stderr)
            self.assertIn(str(device.id).upper(), claimed.stdout)
            _, claim = device.call("GET", f"agent/pairings/{device.challenge}")
            device.call("POST", f"agent/pairings/{device.challenge}/confirm",
                        {"signature": device.sign(claim["confirmationPayload"])})
            _, device.config = device.call("GET", "agent/configuration")
            session = MqttDevice(double, device.config["mqtt"]["username"], device.config["mqtt"]["password"])
            session.subscribe(topic(device.id, "commands"))
            try:
                for words, mutation in ((["set", "mode", "manual"], {"kind": "setMode", "mode": "manual"}),
                                        (["set fan 1 to 3000 rpm"], {"kind": "setFanRPM", "fanID": 1, "rpm": 3000}),
                                        (['{"kind":"setMode","mode":"rules"}'], {"kind": "setMode", "mode": "rules"})):
                    sent = run("send", "--wait", "0", *words)
                    self.assertEqual(sent.returncode, 0, sent.stderr)
                    grant = json.loads(base64.b64decode(json.loads(session.messages.get(timeout=WAIT).payload)["payload"]))
                    self.assertEqual(grant["command"]["mutation"], mutation)
                    session.publish(topic(device.id, "ack"), result(grant["command"]["id"], "applied", "verified", 2))
                session.publish(topic(device.id, "snapshot"), {"snapshot": {"revision": 2, "settings": {}}})
                double.back("POST", "/wait", {"for": "snapshot", "deviceID": str(device.id), "timeout": WAIT})
                acks = run("acks")
                self.assertEqual(acks.stdout.count("applied verified"), 3, acks.stdout)
                self.assertIn('"revision": 2', run("snapshot").stdout)
                # A command signed for a revision the computer has moved past is
                # refused; the tool says what to do about it.
                waiting = subprocess.Popen(["/usr/bin/python3", PROGRAM, "--state-dir", double.folder, "send",
                                            "set", "mode", "system"], stdout=subprocess.PIPE, text=True)
                grant = json.loads(base64.b64decode(json.loads(session.messages.get(timeout=WAIT).payload)["payload"]))
                self.assertEqual(grant["command"]["expectedRevision"], 2)
                session.publish(topic(device.id, "ack"), result(grant["command"]["id"], "rejected", "revision_conflict", 3))
                out, _ = waiting.communicate(timeout=WAIT)
                self.assertEqual(waiting.returncode, 1)
                self.assertIn("rejected: revision_conflict (revision 3)", out)
                self.assertIn("send the command again", out)
                refused = run("send", "make", "it", "cold")
                self.assertEqual(refused.returncode, 1)
                self.assertIn("set mode manual", refused.stderr)
            finally:
                session.close()
            with open(double.log.name) as f:
                log = f.read()
            self.assertNotIn(device.token, log)
            self.assertNotIn(device.config["mqtt"]["password"], log)
        finally:
            double.stop()


if __name__ == "__main__":
    unittest.main()
