"""The simulated board's outside as a test rig sees it: the wiring file's
mistakes stop the board at start with one line, and the control socket (with
its client in tools/) keeps its connections and the parts keep their state
across a reset of the processor."""
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from test_run_loop import Board

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(HERE, "../../tools")
sys.path.insert(0, TOOLS)
from corvane_control import BoardControl, ControlError  # noqa: E402

FIRMWARE = os.environ.get("CORVANE", os.path.join(HERE, "../../build/corvane"))

WIRING = """
[[device]]
model = "mcp9808"
temperature = 22.0

[[device]]
model = "24lc32"

[[device]]
model = "encoder"
name = "knob"
a = "D2"
b = "D3"
"""


class WiringMistakesTest(unittest.TestCase):
    def start(self, wiring_text, *args):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "board.toml")
            with open(path, "w") as f:
                f.write(wiring_text)
            p = subprocess.run(
                [FIRMWARE, "--log", os.path.join(tmp, "log"), "--wiring", path, *args, "-c", "print(1)"],
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30,
                env=dict(os.environ, XDG_DATA_HOME=tmp))
            return p, path

    def test_each_mistake_stops_the_board_with_one_line(self):
        cases = [
            ('[[device]]\nmodel = "thermistor"\n', 2, 'unknown model "thermistor"'),
            ('[[device]]\nmodel = "mcp9808"\nhumidity = 3\n', 3, 'unknown option "humidity" for an mcp9808'),
            ('[[device]]\nmodel = "mcp9808"\n[[device]]\nmodel = "mcp9808"\nname = "t2"\n', 3,
             "address 0x18 is taken by mcp9808 (line 1)"),
            ('[[device]]\nmodel = "loopback"\ncs = "D10"\n[[device]]\nmodel = "button"\npin = "D10"\n', 6,
             "pin D10 is taken by loopback (line 1)"),
            ('[[device]]\nmodel = "mcp9808"\naddress = 0x77\n', 3, "bad address 0x77 for an mcp9808"),
            ('[[device]\nmodel = "mcp9808"\n', 1, ""),
        ]
        for text, line, words in cases:
            p, path = self.start(text)
            self.assertEqual(p.returncode, 2, text)
            self.assertEqual(p.stdout, b"", text)
            err = p.stderr.decode()
            self.assertEqual(err.count("\n"), 1, err)
            self.assertTrue(err.startswith("%s:%d: %s" % (path, line, words)), err)

    def test_a_good_file_lets_the_program_run(self):
        p, _ = self.start(WIRING)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stdout, b"1\n")

    def test_a_control_path_that_is_not_a_socket_is_refused(self):
        with tempfile.NamedTemporaryFile() as f:
            p, _ = self.start("", "--control", f.name)
            self.assertEqual(p.returncode, 2)
            self.assertEqual(p.stderr.decode(), "--control %s: exists and is not a socket\n" % f.name)


class ControlAcrossResetTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.wiring = os.path.join(self.tmp.name, "board.toml")
        with open(self.wiring, "w") as f:
            f.write(WIRING)
        self.sock = os.path.join(self.tmp.name, "control.sock")
        # A socket file left by a board that is gone is replaced.
        stale = socket.socket(socket.AF_UNIX)
        stale.bind(self.sock)
        stale.close()
        self.board = Board("--wiring", self.wiring, "--control", self.sock)

    def tearDown(self):
        self.board.close()
        self.tmp.cleanup()

    def test_connections_and_parts_outlive_a_reset(self):
        b = self.board
        b.read_until("Press any key", timeout=20)
        with BoardControl(self.sock) as c, c.watch() as events:
            c.set_device("mcp9808", temperature=31.5)
            c.set_device("24lc32", contents="c0ffee")
            self.assertEqual(c.drive("D6", 1), 1)
            c.press(2)
            self.assertEqual(c.turn("knob", 1), 1)
            before = c.uptime_ms()

            mark = len(b.out)
            os.kill(b.proc.pid, signal.SIGUSR1)  # the reset button
            boot = events.wait(lambda e: e.get("event") == "boot", timeout=20)
            self.assertEqual(boot["kind"], "warm")
            b.read_until("Press any key", timeout=20, since=mark)

            # The same connection answers; the parts kept their state.
            self.assertLess(c.uptime_ms(), before + 60000)
            self.assertEqual(c.device("mcp9808")["temperature"], 31.5)
            self.assertTrue(c.device("24lc32")["contents"].startswith("c0ffee"))
            self.assertEqual(c.device("knob")["detents"], 1)
            self.assertEqual(c.pin("D6")["drivers"], {"control": 1})
            self.assertEqual(c.pin("P0_24")["drivers"], {"button 2": 0})
            self.assertEqual(c.level("D6"), 1)
            # The watch goes on in the new image.
            c.drive("D6", 0)
            self.assertEqual(events.wait_pin("P1_08", 0)["level"], 0)
            with self.assertRaises(ControlError):
                c.drive("D6", 7)

        self.assertEqual(b.power_off(timeout=20), 0)
        self.assertFalse(os.path.exists(self.sock))

    def test_the_command_line_client(self):
        self.board.read_until("Press any key", timeout=20)
        tool = os.path.join(TOOLS, "corvane_control.py")
        p = subprocess.run([sys.executable, tool, self.sock, '{"op": "leds"}', '{"op": "uptime"}'],
                           stdout=subprocess.PIPE, timeout=30)
        self.assertEqual(p.returncode, 0)
        lines = p.stdout.decode().splitlines()
        self.assertEqual(len(lines), 2)
        self.assertIn('"leds": [', lines[0])
        p = subprocess.run([sys.executable, tool, self.sock, '{"op": "press", "button": 9}'],
                           stdout=subprocess.PIPE, timeout=30)
        self.assertEqual(p.returncode, 1)
        self.assertIn('"ok": false', p.stdout.decode())


if __name__ == "__main__":
    unittest.main()
