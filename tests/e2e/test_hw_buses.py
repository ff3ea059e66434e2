"""The board's buses with parts wired to them, seen from outside: a scan
finds exactly the wired addresses, a loopback answers through SPIDevice
with its chip select going low and high in the pin events, a 74HC595 shows
what was shifted, Ctrl-C ends a long SPI transfer (and the transfer stops),
and the bus objects and their locks across a soft reboot."""
import time
import unittest

from hwboard import TIMEOUT, HardwareBoard

SCAN_WIRING = """
[[device]]
model = "mcp9808"
name = "default address"
address = 0x18

[[device]]
model = "mcp9808"
name = "by its address pins"
a0 = true
a2 = 1

[[device]]
model = "24lc32"
address = 0x57

[[device]]
model = "loopback"
cs = "D10"
"""
# 0x18 | A0 | A2 << 2 for the second sensor.
SCAN_EXPECTED = sorted([0x18, 0x18 | 1 | 4, 0x57])

SCAN_CODE = """
import board
i2c = board.I2C()
while not i2c.try_lock():
    pass
print("found", [hex(a) for a in i2c.scan()])
print("probe", i2c.probe(0x18), i2c.probe(0x19))
i2c.unlock()
"""

LOOPBACK_WIRING = """
[[device]]
model = "loopback"
name = "loop"
cs = "D10"

[[device]]
model = "74hc595"
name = "leds"
cs = "D9"
"""

LOOPBACK_CODE = """
import time
import board
import digitalio
from velmora_bus_device.spi_device import SPIDevice

spi = board.SPI()
loop = SPIDevice(spi, digitalio.DigitalInOut(board.D10), baudrate=1000000)
shifter = SPIDevice(spi, digitalio.DigitalInOut(board.D9), baudrate=1000000)
input("go? ")
out = bytes(range(0, 256, 17))
back = bytearray(len(out))
with loop as bus:
    bus.write_readinto(out, back)
print("back", back.hex())
for value in (0xA5, 0x3C):
    with shifter as bus:
        bus.write(bytes([value]))
    print("shifted %02x" % value)
    input("next? ")
"""

CTRL_C_CODE = """
import board
import digitalio

cs = digitalio.DigitalInOut(board.D10)
cs.switch_to_output(False)
spi = board.SPI()
while not spi.try_lock():
    pass
spi.configure(baudrate=10000)
data = bytearray(20000)  # 16 seconds at 10 kHz
print("transfer starts")
try:
    spi.readinto(data)
    print("transfer finished")
except OSError as e:
    print("transfer failed", e.errno)
except KeyboardInterrupt:
    print("transfer interrupted")
"""

ACROSS_RUNS_CODE = """
import board
i2c = board.I2C()
spi = board.SPI()
print("ids", id(i2c), id(spi), id(board.UART()))
# Both left locked when the program ends.
print("locks", i2c.try_lock(), spi.try_lock())
"""


def pin_events(events, pin, until):
    """The levels of [pin] in the events up to the one for which until(e)."""
    levels = []
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        event = events.next_event(timeout=TIMEOUT)
        if event is None:
            break
        if event.get("event") == "pin" and event["pin"] == pin:
            levels.append(event["level"])
        if until(event, levels):
            return levels
    raise AssertionError("events ended: %r" % levels)


class Buses(unittest.TestCase):
    def boot(self, code, wiring=""):
        hw = HardwareBoard(code, wiring)
        self.addCleanup(hw.close)
        return hw

    def test_scan_finds_exactly_the_wired_addresses(self):
        hw = self.boot(SCAN_CODE, SCAN_WIRING)
        hw.read_until("found %r\r\n" % [hex(a) for a in SCAN_EXPECTED])
        hw.read_until("probe True False\r\n")

    def test_scan_of_a_bare_board_finds_nothing(self):
        hw = self.boot(SCAN_CODE)
        hw.read_until("found []\r\n")

    def test_loopback_and_shift_register_through_spidevice(self):
        hw = self.boot(LOOPBACK_CODE, LOOPBACK_WIRING)
        hw.read_until("go? ")
        cs = hw.control.raw_name("D10")
        self.assertEqual(hw.control.level("D10"), 1)
        with hw.control.watch() as events:
            hw.board.send("\r")
            # The chip select goes low for the transaction and high after it.
            levels = pin_events(events, cs, lambda e, levels: levels == [0, 1])
            self.assertEqual(levels, [0, 1])
        hw.read_until("back 00112233445566778899aabbccddeeff\r\n")
        loop = hw.control.device("loop")
        self.assertEqual(loop["last"], bytes(range(0, 256, 17)).hex())
        self.assertEqual(loop["transactions"], 1)
        self.assertEqual(loop["bytes"], 16)
        for value, follow in ((0xA5, True), (0x3C, False)):
            hw.read_until("shifted %02x\r\n" % value)
            leds = hw.control.device("leds")
            self.assertEqual(leds["value"], value)
            self.assertEqual(leds["outputs"], [(value >> i) & 1 for i in range(8)])
            if follow:
                hw.board.send("\r")
        # The shift register saw only its own byte each time.
        self.assertEqual(hw.control.device("loop")["bytes"], 16)

    def test_ctrl_c_ends_a_long_spi_transfer(self):
        hw = self.boot(CTRL_C_CODE, "[[device]]\nmodel = \"loopback\"\nname = \"loop\"\ncs = \"D10\"\n")
        hw.read_until("transfer starts\r\n")
        # Some bytes have gone by: the transfer runs.
        deadline = time.monotonic() + TIMEOUT
        while hw.control.device("loop")["bytes"] < 10 and time.monotonic() < deadline:
            time.sleep(0.05)
        sent = time.monotonic()
        hw.board.send(b"\x03")
        out = hw.read_until("Code done running.")
        took = time.monotonic() - sent
        text = out.decode(errors="replace")
        self.assertTrue("transfer failed 5" in text or "transfer interrupted" in text
                        or "KeyboardInterrupt" in text, text)
        self.assertNotIn("transfer finished", text)
        self.assertLess(took, 10, "Ctrl-C did not end the transfer's wait")
        # The controller stopped too: no more bytes reach the device.
        stopped_at = hw.control.device("loop")["bytes"]
        self.assertLess(stopped_at, 20000)
        time.sleep(0.3)
        self.assertEqual(hw.control.device("loop")["bytes"], stopped_at)

    def test_buses_are_the_same_objects_and_unlocked_in_the_next_run(self):
        hw = self.boot(ACROSS_RUNS_CODE)
        first = hw.read_until("Code done running.").decode()
        mark = hw.mark()
        hw.board.send(b"\x04")
        hw.read_until("soft reboot", since=mark)
        second = hw.read_until("Code done running.", since=mark).decode()

        def line(text, start):
            return text[text.index(start):].split("\r\n")[0]

        self.assertEqual(line(first, "ids"), line(second, "ids"))
        self.assertEqual(line(first, "locks"), "locks True True")
        self.assertEqual(line(second, "locks"), "locks True True")


if __name__ == "__main__":
    unittest.main()
