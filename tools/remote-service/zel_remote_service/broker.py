"""The real mosquitto broker behind the front: its configuration, its
password file (hashed by mosquitto_passwd), an ACL that keeps each device
to its own topics, and the broker's dynamic-security plugin tying each
device's login to its own client id."""

import asyncio
import ctypes
import glob
import json
import os
import secrets
import signal
import socket
import subprocess
import tempfile

from . import mqtt

TOPIC_ROOT = "zel/v1/devices/"
SERVICE_USER = "zel-service"
PROBE_USER = "zel-probe"

DYNSEC_TOPIC = "$CONTROL/dynamic-security/v1"

ACL = f"""# The service itself reads and writes every device's topics and manages
# the client-id bindings.
user {SERVICE_USER}
topic readwrite {TOPIC_ROOT}#
topic readwrite $CONTROL/dynamic-security/#

# A device (its user name is its id in lower case) only hears its own
# commands and only speaks on its own ack and snapshot topics.
pattern read {TOPIC_ROOT}%u/commands
pattern write {TOPIC_ROOT}%u/ack
pattern write {TOPIC_ROOT}%u/snapshot
"""


def _die_with_parent():
    # The broker must not outlive the double, whoever kills it.
    libc = ctypes.CDLL("libc.so.6", use_errno=True)
    libc.prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def dynamic_security_plugin() -> str:
    """The plugin that comes with Debian's mosquitto, wherever the
    architecture keeps its libraries."""
    found = sorted(glob.glob("/usr/lib/*/mosquitto_dynamic_security.so") +
                   glob.glob("/usr/lib/mosquitto_dynamic_security.so"))
    if not found:
        raise RuntimeError("mosquitto's dynamic security plugin is not installed")
    return found[0]


def free_port(host: str) -> int:
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def hash_password(user: str, password: str) -> str:
    """The password file line for one user, hashed by mosquitto_passwd from a
    private file so the password never appears on a command line."""
    with tempfile.TemporaryDirectory(prefix="zel-passwd-") as folder:
        path = os.path.join(folder, "passwd")
        fd = os.open(path, os.O_WRONLY | os.O_CREAT, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write(f"{user}:{password}\n")
        subprocess.run(["mosquitto_passwd", "-U", path], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE)
        with open(path) as f:
            return f.read().strip()


class Broker:
    def __init__(self, folder: str):
        self.folder = folder
        os.makedirs(folder, mode=0o700, exist_ok=True)
        self.socket_path = os.path.join(folder, "mosquitto.sock")
        self.passwd_path = os.path.join(folder, "passwd")
        self.acl_path = os.path.join(folder, "acl")
        self.log_path = os.path.join(folder, "mosquitto.log")
        self.bindings_path = os.path.join(folder, "client-ids.json")
        self.websocket_port = 0
        self.service_password = secrets.token_urlsafe(24)
        self._lines = {SERVICE_USER: hash_password(SERVICE_USER, self.service_password)}
        self._probe_password = ""
        self._process = None
        self._reload_lock = asyncio.Lock()

    def _write_files(self):
        self._probe_password = secrets.token_urlsafe(24)
        self._lines[PROBE_USER] = hash_password(PROBE_USER, self._probe_password)
        for path, text in ((self.passwd_path, "".join(line + "\n" for line in self._lines.values())),
                           (self.acl_path, ACL)):
            temp = path + ".new"
            fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
            with os.fdopen(fd, "w") as f:
                f.write(text)
            os.replace(temp, path)

    def _devices(self):
        return [user for user in self._lines if user not in (SERVICE_USER, PROBE_USER)]

    def _write_bindings(self):
        """The plugin's starting state: every device login bound to the client
        id equal to its user name. It grants nothing, so the ACL file alone
        decides about topics; the service's own logins are not bound (the
        service ends a device's session by taking over its client id)."""
        state = {"defaultACLAccess": {"publishClientSend": False, "publishClientReceive": False,
                                      "subscribe": False, "unsubscribe": False},
                 "clients": [{"username": user, "clientid": user, "roles": []} for user in self._devices()],
                 "groups": [], "roles": []}
        fd = os.open(self.bindings_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w") as f:
            json.dump(state, f)

    async def start(self):
        """Starts mosquitto on a free port and waits until it takes logins;
        a port taken by someone else in the meantime means another try."""
        for _ in range(8):
            self.websocket_port = free_port("127.0.0.1")
            self._write_files()
            self._write_bindings()
            config = os.path.join(self.folder, "mosquitto.conf")
            with open(config, "w") as f:
                f.write("per_listener_settings false\n"
                        "allow_anonymous false\n"
                        f"password_file {self.passwd_path}\n"
                        f"acl_file {self.acl_path}\n"
                        f"plugin {dynamic_security_plugin()}\n"
                        f"plugin_opt_config_file {self.bindings_path}\n"
                        "persistence false\n"
                        "log_dest stderr\n"
                        "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n"
                        + ("user root\n" if os.geteuid() == 0 else "") +
                        # mosquitto exits when every listener speaks WebSocket.
                        f"listener 0 {self.socket_path}\n"
                        # The WebSocket library of this mosquitto binds every
                        # address when given one: it takes an interface name.
                        f"listener {self.websocket_port} lo\n"
                        "protocol websockets\n")
            if os.path.exists(self.socket_path):
                os.unlink(self.socket_path)
            log = open(self.log_path, "ab")
            self._process = subprocess.Popen(["mosquitto", "-c", config], stdin=subprocess.DEVNULL,
                                             stdout=log, stderr=log, preexec_fn=_die_with_parent)
            log.close()
            if await self._wait_for_login(20.0):
                return
            await self.stop()
        raise RuntimeError(f"mosquitto did not start; see {self.log_path}")

    @property
    def running(self) -> bool:
        return self._process is not None and self._process.poll() is None

    async def _wait_for_login(self, timeout: float) -> bool:
        """True once the current probe password logs in: the broker runs and
        has read the latest password file."""
        loop = asyncio.get_running_loop()
        deadline = loop.time() + timeout
        while loop.time() < deadline:
            if self._process.poll() is not None:
                return False
            client = mqtt.Client("zel-probe-" + secrets.token_hex(4), PROBE_USER, self._probe_password)
            try:
                await client.connect(self.socket_path, timeout=2.0)
                await client.close()
                return True
            except (OSError, mqtt.MqttError, asyncio.TimeoutError):
                await asyncio.sleep(0.05)
        return False

    async def _bind(self, command: dict):
        """One command to the dynamic-security plugin, sent as the service;
        returns the plugin's answer to it."""
        answer = asyncio.get_running_loop().create_future()

        def received(topic, payload, retained):
            if topic == DYNSEC_TOPIC + "/response" and not answer.done():
                answer.set_result(json.loads(payload)["responses"][0])

        client = mqtt.Client("zel-service-" + secrets.token_hex(4), SERVICE_USER, self.service_password,
                             on_message=received)
        await client.connect(self.socket_path)
        try:
            if any(code & 0x80 for code in await client.subscribe([DYNSEC_TOPIC + "/response"])):
                raise RuntimeError("the service may not manage the broker's client ids")
            await client.publish(DYNSEC_TOPIC, json.dumps({"commands": [command]}).encode("utf-8"))
            return await asyncio.wait_for(answer, 20.0)
        finally:
            await client.close()

    async def set_device(self, username: str, password):
        """Adds or replaces a device's login, or removes it when `password` is
        None; returns after the broker has taken the change, so a device given
        its credentials can log in at once and a removed one no longer can.
        A device's login works only with the client id equal to its user
        name: bound before the login exists, unbound after it is gone."""
        async with self._reload_lock:
            if password is None:
                self._lines.pop(username, None)
            else:
                answer = await self._bind({"command": "createClient", "username": username, "clientid": username})
                if answer.get("error") not in (None, "Client already exists"):
                    raise RuntimeError(f"mosquitto did not bind the client id: {answer['error']}")
                line = await asyncio.get_running_loop().run_in_executor(None, hash_password, username, password)
                self._lines[username] = line
            self._write_files()
            self._process.send_signal(signal.SIGHUP)
            if not await self._wait_for_login(20.0):
                raise RuntimeError("mosquitto did not reload its password file")
            if password is None:
                await self._bind({"command": "deleteClient", "username": username})

    async def stop(self):
        if self._process is not None and self._process.poll() is None:
            self._process.terminate()
            try:
                await asyncio.get_running_loop().run_in_executor(None, self._process.wait, 10)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait()
        self._process = None
