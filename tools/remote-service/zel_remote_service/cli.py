"""The command-line face: `serve` runs the double; the other commands talk to
a running one through its back door."""

import argparse
import asyncio
import http.client
import json
import os
import re
import socket
import sys

from . import service

MODES = {"system": "automatic", "automatic": "automatic", "auto": "automatic", "manual": "manual",
         "max": "maximum", "maximum": "maximum", "rules": "rules"}


def default_state_dir() -> str:
    return os.path.join(os.environ.get("XDG_RUNTIME_DIR") or "/tmp", f"zel-remote-service-{os.getuid()}")


class _UnixConnection(http.client.HTTPConnection):
    def __init__(self, path: str, timeout: float):
        super().__init__("localhost", timeout=timeout)
        self._path = path

    def connect(self):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(self.timeout)
        self.sock.connect(self._path)


class BackDoorError(Exception):
    pass


def call(state_dir: str, method: str, path: str, body=None, timeout: float = 60.0):
    connection = _UnixConnection(os.path.join(state_dir, "control.sock"), timeout)
    try:
        data = json.dumps(body).encode("utf-8") if body is not None else None
        connection.request(method, path, body=data, headers={"Content-Type": "application/json"})
        reply = connection.getresponse()
        text = reply.read().decode("utf-8")
    except (FileNotFoundError, ConnectionRefusedError):
        raise BackDoorError(f"No remote service double is running with the folder {state_dir}.")
    finally:
        connection.close()
    value = json.loads(text) if text else None
    if reply.status != 200:
        raise BackDoorError(value.get("message") if isinstance(value, dict) else f"status {reply.status}")
    return value


def parse_mutation(words):
    """A mutation from a short phrase, or from JSON given as is."""
    text = " ".join(words).strip()
    if text.startswith("{"):
        try:
            return json.loads(text)
        except ValueError as e:
            raise BackDoorError(f"That is not JSON: {e}")
    lowered = text.lower()
    m = re.fullmatch(r"set mode (\w+)", lowered)
    if m:
        if m.group(1) not in MODES:
            raise BackDoorError(f"Unknown mode {m.group(1)}; use system, manual, max or rules.")
        return {"kind": "setMode", "mode": MODES[m.group(1)]}
    m = re.fullmatch(r"set fan (\d+) to (\d+)(?: ?rpm)?", lowered)
    if m:
        return {"kind": "setFanRPM", "fanID": int(m.group(1)), "rpm": int(m.group(2))}
    if lowered in ("deactivate profile", "leave profile"):
        return {"kind": "deactivateProfile"}
    raise BackDoorError('Say "set mode manual", "set fan 0 to 3000 rpm", or give a mutation as JSON.')


def only_paired_device(state_dir: str, given):
    if given:
        return given
    paired = [d for d in call(state_dir, "GET", "/devices") if d["state"] == "paired"]
    if len(paired) != 1:
        raise BackDoorError("Name the device with --device (devices lists them)." if paired
                            else "No device is paired yet.")
    return paired[0]["deviceID"]


def show(value):
    print(json.dumps(value, indent=2, ensure_ascii=False))


def main(argv=None):
    parser = argparse.ArgumentParser(prog="zel-remote-service",
                                     description="A loopback stand-in for the remote service.")
    parser.add_argument("--state-dir", default=default_state_dir(),
                        help="the double's folder: certificates, broker files, back-door socket")
    commands = parser.add_subparsers(dest="command", required=True)

    p = commands.add_parser("serve", help="run the service until Ctrl-C")
    p.add_argument("--host", default="localhost", help="the host name in the root (default localhost)")
    p.add_argument("--port", type=int, default=0, help="the TLS port (default: a free one)")
    p.add_argument("--pairing-lifetime", type=int, default=600, help="seconds a pairing code lives")
    p.add_argument("--json", action="store_true", help="print one JSON line when ready (for tests)")

    p = commands.add_parser("claim", help="claim the waiting pairing, as the phone does")
    p.add_argument("--device")
    p.add_argument("--name", default="Test Account")
    p.add_argument("--email", default="owner@example.com")
    p.add_argument("--payload", help="the text the device must sign (default: a fresh one)")

    commands.add_parser("devices", help="list the devices")

    p = commands.add_parser("send", help='send a signed command: "set mode manual", "set fan 0 to 3000 rpm", JSON')
    p.add_argument("--device")
    p.add_argument("--lifetime", type=int, default=30)
    p.add_argument("--wait", type=float, default=10.0, help="seconds to wait for the final result (0: none)")
    p.add_argument("words", nargs="+")

    p = commands.add_parser("acks", help="the last commands and their results")
    p.add_argument("--device")
    p.add_argument("--last", type=int, default=5)

    p = commands.add_parser("snapshot", help="the device's last snapshot")
    p.add_argument("--device")

    p = commands.add_parser("revoke", help="remove a device, as the account owner would")
    p.add_argument("--device", required=True)

    args = parser.parse_args(argv)
    try:
        if args.command == "serve":
            os.makedirs(args.state_dir, mode=0o700, exist_ok=True)
            return asyncio.run(service.serve(args))
        elif args.command == "claim":
            body = {"deviceID": args.device, "accountName": args.name, "accountEmail": args.email}
            if args.payload is not None:
                body["confirmationPayload"] = args.payload
            device = call(args.state_dir, "POST", "/claim", body)
            print(f"Claimed {device['deviceID']} ({device['name']}) for {args.name} <{args.email}>; "
                  f"confirm it on the computer.")
        elif args.command == "devices":
            show(call(args.state_dir, "GET", "/devices"))
        elif args.command == "send":
            device = only_paired_device(args.state_dir, args.device)
            sent = call(args.state_dir, "POST", "/commands",
                        {"deviceID": device, "mutation": parse_mutation(args.words), "lifetime": args.lifetime})
            print(f"Sent {sent['commandID']}: {json.dumps(sent['command']['mutation'])}")
            if args.wait > 0:
                try:
                    done = call(args.state_dir, "POST", "/wait", {"for": "ack", "commandID": sent["commandID"],
                                                                  "timeout": args.wait})
                    final = done["final"]["result"]
                    print(f"{final['state']}: {final['code']} (revision {final['snapshot']['revision']})")
                    if final["code"] == "revision_conflict":
                        # The command carried the revision of the last snapshot; the
                        # refusal brought the computer's newer one.
                        print("The computer's settings changed after its last snapshot; "
                              "the service has their new revision now, so send the command again.")
                    # A script that sends a command learns from the status whether it took.
                    if final["state"] != "applied":
                        return 1
                except BackDoorError as e:
                    print(f"No final result yet: {e}")
                    return 1
        elif args.command == "acks":
            device = only_paired_device(args.state_dir, args.device)
            commands = call(args.state_dir, "GET", f"/commands?deviceID={device}")[-args.last:]
            for c in commands:
                final = c["final"]["result"] if c["final"] else None
                print(f"{c['commandID']} {c['command']['mutation'].get('kind', '?') if isinstance(c['command']['mutation'], dict) else '?'}: "
                      f"{'delivered' if c['delivered'] else 'not delivered'}, "
                      f"{final['state'] + ' ' + final['code'] if final else 'no final result'}")
        elif args.command == "snapshot":
            device = only_paired_device(args.state_dir, args.device)
            snapshots = call(args.state_dir, "GET", f"/snapshots?deviceID={device}")
            if not snapshots["snapshots"]:
                print("No snapshot yet.")
            else:
                show(snapshots["snapshots"][-1])
        elif args.command == "revoke":
            call(args.state_dir, "POST", "/revoke", {"deviceID": args.device})
            print("Revoked.")
    except BackDoorError as e:
        print(f"zel-remote-service: {e}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        return 130
    return 0
