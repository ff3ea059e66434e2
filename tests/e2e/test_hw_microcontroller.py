"""microcontroller's effects on the whole board: an enable of interrupts
without its disable restarts into safe mode; microcontroller.reset()
restarts the board (cold, so a safe-mode request made before it does not
survive), while a request followed by the reset button comes back in safe
mode. And the status LED is the DK's LED1: it blinks while the board waits
after a program, and a program may use the pin in between."""
import os
import signal
import unittest

from hwboard import PRESS_ANY_KEY, HardwareBoard

STARTUP = "code.py output:\r\n"

RESET_CODE = """
import microcontroller
line = input("what now? ")
if line == "safe":
    microcontroller.on_next_reset(microcontroller.RunMode.SAFE_MODE)
    print("safe mode requested")
    input("press reset ")
elif line == "safe and reset":
    microcontroller.on_next_reset(microcontroller.RunMode.SAFE_MODE)
    microcontroller.reset()
elif line == "reset":
    microcontroller.reset()
"""


class Microcontroller(unittest.TestCase):
    def boot(self, code):
        hw = HardwareBoard(code)
        self.addCleanup(hw.close)
        return hw

    def test_enable_without_disable_restarts_into_safe_mode(self):
        hw = self.boot("import microcontroller\nprint('enabling')\nmicrocontroller.enable_interrupts()\n"
                       "print('still running')\n")
        hw.read_until("enabling\r\n")
        hw.read_until("You are in safe mode because:")
        hw.read_until("Interrupt error.")
        hw.read_until(PRESS_ANY_KEY)
        self.assertNotIn("still running", hw.console())

    def test_reset_restarts_the_board(self):
        hw = self.boot(RESET_CODE)
        hw.read_until("what now? ")
        mark = hw.mark()
        hw.board.send("reset\r")
        hw.read_until(STARTUP, since=mark)
        hw.read_until("what now? ", since=mark)
        # A restart of the board, not of the program.
        self.assertNotIn("soft reboot", hw.console(mark))

    def test_a_safe_mode_request_does_not_survive_microcontroller_reset(self):
        hw = self.boot(RESET_CODE)
        hw.read_until("what now? ")
        mark = hw.mark()
        hw.board.send("safe and reset\r")
        hw.read_until(STARTUP, since=mark)
        hw.read_until("what now? ", since=mark)
        self.assertNotIn("safe mode", hw.console(mark))

    def test_a_safe_mode_request_survives_the_reset_button(self):
        hw = self.boot(RESET_CODE)
        hw.read_until("what now? ")
        hw.board.send("safe\r")
        hw.read_until("press reset ")
        mark = hw.mark()
        os.kill(hw.board.pid, signal.SIGUSR1)
        hw.read_until("You are in safe mode because:", since=mark)
        hw.read_until("The `microcontroller` module was used to boot into safe mode.", since=mark)

    def test_the_status_led_is_led1(self):
        hw = self.boot("import board, digitalio\n"
                       "led = digitalio.DigitalInOut(board.LED)\n"
                       "led.switch_to_output(False)\n"
                       "print('lit by the program')\n"
                       "input()\n")
        hw.read_until("lit by the program\r\n")
        self.assertEqual(hw.control.leds(), [True, False, False, False])
        with hw.control.watch() as events:
            hw.board.send("\r")
            hw.read_until("Code done running.")
            # The waiting loop's pattern: dark, then lit, then dark again.
            events.wait_pin("P0_28", 1)
            events.wait_pin("P0_28", 0)
            events.wait_pin("P0_28", 1)


if __name__ == "__main__":
    unittest.main()
