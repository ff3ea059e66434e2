#!/usr/bin/env python3
"""Client of the simulated board's control socket (corvane --control PATH).

The socket speaks one JSON object per line: each request is answered by one
line {"ok": true, ...} or {"ok": false, "error": "..."}; a "watch" request
turns its connection into a stream of {"event": ...} lines. Standard library
only, so tests and users' own scripts can import it as it is:

    from corvane_control import BoardControl

    with BoardControl("/tmp/board.sock") as board:
        board.press(1)
        with board.watch() as events:
            board.drive("D2", 0)
            events.wait_pin("P1_04", 0)
        print(board.leds(), board.device("mcp9808"))

As a command:

    corvane_control.py SOCKET '{"op": "pins"}' ['{"op": "leds"}' ...]
    corvane_control.py SOCKET watch

prints each answer (or, for watch, each event) on a line of its own.
"""

import json
import os
import select
import socket
import sys
import time


class ControlError(Exception):
    """The board refused a request; the message is its "error"."""


class _Lines:
    """A socket read line by line, with time-outs."""

    def __init__(self, path, timeout):
        deadline = time.monotonic() + timeout
        while True:
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                sock.connect(path)
                break
            except (FileNotFoundError, ConnectionRefusedError):
                sock.close()
                if time.monotonic() >= deadline:
                    raise
                time.sleep(0.05)
        self.sock = sock
        self.buffer = b""

    def send(self, obj):
        self.sock.sendall(json.dumps(obj).encode() + b"\n")

    def read(self, timeout):
        """The next line as a dict, or None after [timeout] seconds (None: wait)."""
        deadline = None if timeout is None else time.monotonic() + timeout
        while b"\n" not in self.buffer:
            left = None if deadline is None else max(0.0, deadline - time.monotonic())
            ready, _, _ = select.select([self.sock], [], [], left)
            if not ready:
                return None
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("the board closed the control connection")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(line)

    def close(self):
        self.sock.close()


class Watch:
    """A connection streaming pin events. `pins` and `uptime_ms` are the
    levels and the time when the stream began; events follow in order."""

    def __init__(self, path, timeout):
        self._lines = _Lines(path, timeout)
        self._lines.send({"op": "watch"})
        first = self._lines.read(timeout)
        if first is None or not first.get("ok"):
            raise ControlError((first or {}).get("error", "no answer to watch"))
        self.pins = first["pins"]
        self.uptime_ms = first["uptime_ms"]

    def next_event(self, timeout=None):
        """The next event (a dict), or None when none comes within [timeout] s."""
        return self._lines.read(timeout)

    def __iter__(self):
        while True:
            yield self.next_event()

    def events(self, timeout):
        """Every event that arrives within the next [timeout] seconds."""
        deadline = time.monotonic() + timeout
        out = []
        while True:
            event = self.next_event(max(0.0, deadline - time.monotonic()))
            if event is None:
                return out
            out.append(event)

    def wait(self, predicate, timeout=10.0):
        """The first event for which predicate(event) is true; raises
        TimeoutError when none comes within [timeout] seconds."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            event = self.next_event(max(0.0, left)) if left > 0 else None
            if event is None:
                raise TimeoutError("no such event within %.1f s" % timeout)
            if predicate(event):
                return event

    def wait_pin(self, pin, level, timeout=10.0):
        """The next event of raw pin [pin] (e.g. "P0_28") reaching [level]."""
        return self.wait(
            lambda e: e.get("event") == "pin" and e["pin"] == pin and e["level"] == level,
            timeout,
        )

    def close(self):
        self._lines.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class BoardControl:
    """One connection to the control socket at [path]; connecting waits up
    to [timeout] seconds for the board to open the socket."""

    def __init__(self, path, timeout=10.0):
        self.path = path
        self.timeout = timeout
        self._lines = _Lines(path, timeout)

    def request(self, op, **fields):
        """Sends one request and returns its answer; raises ControlError when
        the board answers {"ok": false}."""
        fields["op"] = op
        self._lines.send(fields)
        # A turn takes as long as its steps; nothing else waits long.
        answer = self._lines.read(None if op == "turn" else max(self.timeout, 30.0))
        if answer is None:
            raise TimeoutError("the board did not answer " + op)
        if not answer.get("ok"):
            raise ControlError(answer.get("error", "refused"))
        return answer

    # Pins.
    def pins(self):
        """{raw name: level} of all 48 pins."""
        return self.request("pins")["pins"]

    def pin(self, name):
        """One pin's level and configuration (name: raw or the board's)."""
        return self.request("pin", pin=name)

    def level(self, name):
        return self.pin(name)["level"]

    def raw_name(self, name):
        """The raw name (P1_04) of a pin given by any name (D2)."""
        return self.pin(name)["pin"]

    def drive(self, pin, level):
        """Drives [pin] to 0 or 1 from outside; None lets it go."""
        return self.request("drive", pin=pin, level=level)["level"]

    # The DK's parts.
    def press(self, button):
        """Presses button 1..4, or a wired button by name."""
        self.request("press", button=button)

    def release(self, button):
        self.request("release", button=button)

    def leds(self):
        """[LED1, LED2, LED3, LED4] of the DK, True where lit."""
        return self.request("leds")["leds"]

    def uptime_ms(self):
        return self.request("uptime")["uptime_ms"]

    # Wired devices.
    def devices(self):
        return self.request("devices")["devices"]

    def device(self, name):
        """The state of the wired device [name]."""
        return self.request("device", name=name)["state"]

    def set_device(self, name, **settings):
        """Changes settings of a device (e.g. temperature=23.5); its new state."""
        return self.request("device", name=name, set=settings)["state"]

    def turn(self, encoder, detents):
        """Turns an encoder by [detents] (negative: the other way); returns
        the detents turned in all."""
        return self.request("turn", encoder=encoder, detents=detents)["detents"]

    def snapshot(self, display, path):
        """Saves display [display] (numbered in the wiring file's order) as a
        PNG file at [path]; returns the path."""
        return self.request("snapshot", display=display, path=os.path.abspath(path))["path"]

    # The UART.
    def uart_send(self, data):
        """Sends bytes (or text, as UTF-8) to the board's UART receiver."""
        if isinstance(data, str):
            data = data.encode()
        self.request("uart", send_hex=data.hex())

    def uart_received(self):
        """What the UART transmitted since the last call, as bytes."""
        return bytes.fromhex(self.request("uart")["received_hex"])

    def watch(self):
        """A Watch on a connection of its own."""
        return Watch(self.path, self.timeout)

    def close(self):
        self._lines.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def main(argv):
    if len(argv) < 3 or argv[1] in ("-h", "--help"):
        print(__doc__.split("As a command:")[1].strip(), file=sys.stderr)
        return 2
    path = argv[1]
    if argv[2] == "watch":
        try:
            with Watch(path, 10.0) as w:
                print(json.dumps({"pins": w.pins, "uptime_ms": w.uptime_ms}), flush=True)
                for event in w:
                    print(json.dumps(event), flush=True)
        except KeyboardInterrupt:
            return 0
        except ConnectionError:
            return 0
    lines = _Lines(path, 10.0)
    status = 0
    for text in argv[2:]:
        try:
            request = json.loads(text)
        except ValueError:
            # Sent as it is: the board says what is wrong with it.
            lines.sock.sendall(text.encode() + b"\n")
        else:
            lines.send(request)
        answer = lines.read(None)
        print(json.dumps(answer), flush=True)
        if not answer.get("ok"):
            status = 1
    lines.close()
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
