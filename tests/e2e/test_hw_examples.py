"""The programs in examples/ on the board with their own wiring files,
driven and watched from outside: the LED blinks at its rate in the pin
events, the button is read through its pull-up, the encoder counts one per
detent (and stops counting when its program ends), the temperature follows
the sensor, and the EEPROM's count survives a soft reboot and a power
cycle."""
import statistics
import time
import unittest

from hwboard import TIMEOUT, HardwareBoard, example


class Examples(unittest.TestCase):
    def boot(self, name, **kwargs):
        code, wiring = example(name)
        hw = HardwareBoard(code, wiring, **kwargs)
        self.addCleanup(hw.close)
        return hw

    def test_blink_toggles_led1_every_100_ms(self):
        hw = self.boot("blink")
        # Before the program the status LED (also LED1) blinks its own patterns.
        hw.read_until("code.py output:")
        with hw.control.watch() as events:
            changes = []
            deadline = time.monotonic() + TIMEOUT
            while len(changes) < 24 and time.monotonic() < deadline:
                event = events.next_event(timeout=TIMEOUT)
                if event and event.get("event") == "pin" and event["pin"] == "P0_28":
                    changes.append(event)
        self.assertEqual(len(changes), 24, changes)
        # Making the pin an output comes in a burst just before the first
        # toggle; the blinking follows.
        while len(changes) > 1 and changes[1]["uptime_ms"] - changes[0]["uptime_ms"] < 50:
            changes.pop(0)
        changes = changes[:21]
        self.assertEqual(len(changes), 21, changes)
        levels = [c["level"] for c in changes]
        # It alternates: every change is the other level.
        self.assertTrue(all(a != b for a, b in zip(levels, levels[1:])), levels)
        intervals = [b["uptime_ms"] - a["uptime_ms"] for a, b in zip(changes, changes[1:])]
        # A sleep is never short; a loaded machine makes some long.
        self.assertGreaterEqual(min(intervals), 95, intervals)
        self.assertLess(statistics.median(intervals), 200, intervals)
        self.assertLess(statistics.mean(intervals), 300, intervals)

    def test_button_is_read_through_the_pull_up(self):
        hw = self.boot("button")
        # Released, the pin is held high by the firmware's pull-up alone.
        deadline = time.monotonic() + TIMEOUT
        while hw.control.pin("D2").get("pull") != "up" and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(hw.control.level("D2"), 1)
        self.assertEqual(hw.control.leds()[0], False)
        for _ in range(2):
            mark = hw.mark()
            hw.control.press("button")
            hw.read_until("pressed\r\n", since=mark)
            self.assertEqual(hw.control.level("D2"), 0)
            self.assertEqual(hw.control.leds(), [True, False, False, False])
            mark = hw.mark()
            hw.control.release("button")
            hw.read_until("released\r\n", since=mark)
            self.assertEqual(hw.control.leds(), [False, False, False, False])

    def test_encoder_moves_one_position_per_detent(self):
        hw = self.boot("encoder")
        hw.read_until("position 0\r\n")
        steps = [(1, 1), (1, 2), (-1, 1), (-3, -2)]
        for detents, position in steps:
            mark = hw.mark()
            hw.control.turn("knob", detents)
            hw.read_until("position %d\r\n" % position, since=mark)
        self.assertNotIn("position 3", hw.console())
        # Once the program has ended, its encoder is gone: turning the knob
        # reaches no callback, and the next run starts from 0 again.
        mark = hw.mark()
        hw.board.send(b"\x03")
        hw.read_until("Code done running.", since=mark)
        hw.control.turn("knob", 2)
        mark = hw.mark()
        hw.board.send(b"\x04")
        hw.read_until("soft reboot", since=mark)
        hw.read_until("position 0\r\n", since=mark)
        hw.control.turn("knob", 1)
        hw.read_until("position 1\r\n", since=mark)

    def test_temperature_follows_the_sensor(self):
        hw = self.boot("temperature")
        hw.read_until("manufacturer id 0x0054\r\n")
        hw.read_until("temperature 21.50 C\r\n")
        for degrees in (31.25, -5.5, 0.0625):
            mark = hw.mark()
            hw.control.set_device("sensor", temperature=degrees)
            hw.read_until("temperature %.2f C\r\n" % degrees, since=mark)

    def test_eeprom_count_survives_soft_reboot_and_power_off(self):
        hw = self.boot("eeprom")
        hw.read_until("this program has run 1 times\r\n")
        hw.read_until("Code done running.")
        mark = hw.mark()
        hw.board.send(b"\x04")
        hw.read_until("soft reboot", since=mark)
        hw.read_until("this program has run 2 times\r\n", since=mark)
        # The count is in the part, byte for byte, and in its image file.
        contents = bytes.fromhex(hw.control.device("eeprom")["contents"])
        self.assertEqual(contents[:4], (2).to_bytes(4, "little"))
        self.assertEqual(set(contents[4:]), {0xFF})
        hw.power_off()
        hw.power_on()
        hw.read_until("this program has run 3 times\r\n")


if __name__ == "__main__":
    unittest.main()
