"""The status LED (the DK's LED1 on P0_28, lit low) as the control socket
sees it: about a second of dim-yellow blinking at every start-up, a lit
pulse per 400 ms slot after a program ends (one for a normal end, two after
an exception, three in safe mode), then a long dark pause.

Timings come from the host's clock, so they are checked against the
pattern's reference grid with a tolerance that a loaded machine keeps."""
import unittest

from hwboard import PRESS_ANY_KEY, TIMEOUT, HardwareBoard

LED = "P0_28"
# How far an edge may stray from its place in the reference pattern.
SLACK_MS = 100


# Taking the pin for the LED makes it a floating input for an instant, which
# reads low without lighting the LED: no real pulse is this short.
GLITCH_MS = 5


def pulses(events):
    """(start, length) in ms of each lit spell of the LED, from pin events."""
    out = []
    lit_since = None
    for e in events:
        if e.get("event") != "pin" or e["pin"] != LED:
            continue
        if e["level"] == 0 and lit_since is None:
            lit_since = e["uptime_ms"]
        elif e["level"] == 1 and lit_since is not None:
            if e["uptime_ms"] - lit_since >= GLITCH_MS:
                out.append((lit_since, e["uptime_ms"] - lit_since))
            lit_since = None
    return out


def after_last_restart(events):
    """The pin events after the board's last start: the uptime begins again."""
    events = [e for e in events if e.get("event") == "pin"]
    start = 0
    for i in range(1, len(events)):
        if events[i]["uptime_ms"] < events[i - 1]["uptime_ms"]:
            start = i
    return events[start:]


class StatusLed(unittest.TestCase):
    def boot(self, code):
        hw = HardwareBoard(code)
        self.addCleanup(hw.close)
        return hw

    def assert_pattern(self, got, count, slot_ms, lit_ms):
        """[count] pulses of [lit_ms], one at the start of each [slot_ms]."""
        self.assertEqual(len(got), count, got)
        first = got[0][0]
        for k, (start, length) in enumerate(got):
            self.assertLess(abs(start - (first + k * slot_ms)), SLACK_MS, got)
            self.assertLess(abs(length - lit_ms), SLACK_MS, got)

    def test_start_up_blinks_dim_yellow_for_a_second(self):
        hw = self.boot("import microcontroller\ninput('reset? ')\nmicrocontroller.reset()\n")
        hw.read_until("reset? ")
        with hw.control.watch() as events:
            hw.board.send("\r")
            hw.read_until("reset? ", since=hw.mark())
            seen = after_last_restart(events.events(0.5))
        # A 125 ms lit spell at the start of each 250 ms, four in the second,
        # and the LED dark again when the program starts.
        got = pulses(seen)
        self.assert_pattern(got, 4, 250, 125)
        self.assertLess(got[-1][0] + got[-1][1] - got[0][0], 1000 + SLACK_MS, got)
        self.assertEqual(hw.control.level(LED), 1)

    def test_waiting_loop_blinks_by_how_the_program_ended(self):
        cases = [
            # program after the input, pulses per cycle
            ("print('fine')\n", 1),
            ("raise ValueError('bad')\n", 2),
        ]
        for tail, count in cases:
            with self.subTest(tail=tail):
                hw = self.boot("input('go? ')\n" + tail)
                hw.read_until("go? ")
                with hw.control.watch() as events:
                    hw.board.send("\r")
                    hw.read_until(PRESS_ANY_KEY)
                    # One pattern is 400 ms a pulse, then a 5 s pause: three
                    # seconds see the pulses and the start of the pause.
                    seen = events.events(3.0)
                self.assert_pattern(pulses(seen), count, 400, 100)
                hw.close()

    def test_safe_mode_blinks_three_times(self):
        hw = self.boot("import microcontroller\ninput('crash? ')\nmicrocontroller.enable_interrupts()\n")
        hw.read_until("crash? ")
        with hw.control.watch() as events:
            hw.board.send("\r")
            hw.read_until("You are in safe mode because:")
            seen = after_last_restart(events.events(3.5))
        # A restart that carries a safe-mode reason offers no window: the
        # waiting loop's three blinks are all there is.
        self.assert_pattern(pulses(seen), 3, 400, 100)


if __name__ == "__main__":
    unittest.main()
