"""The board in a terminal, as `make run` starts it: raw mode while it runs,
Ctrl-C reaches the firmware, Ctrl-] powers it off and the terminal comes
back as it was."""
import termios
import unittest

from board import PtyBoard


class TerminalTest(unittest.TestCase):
    def setUp(self):
        self.board = PtyBoard()

    def tearDown(self):
        self.board.close()

    def test_raw_while_running_restored_after_power_off_key(self):
        b = self.board
        b.read_until("Press any key to enter the REPL. Use CTRL-D to reload.\r\n", since=0)
        attrs = termios.tcgetattr(b.fd)
        lflag = attrs[3]
        self.assertFalse(lflag & termios.ECHO, "no echo while the board runs")
        self.assertFalse(lflag & termios.ICANON)
        self.assertFalse(lflag & termios.ISIG, "Ctrl-C is a byte for the firmware")

        b.send("x")
        b.read_until(">>> ")
        # Ctrl-C at the prompt abandons the line: a fresh prompt follows.
        mark = len(b.out)
        b.send("ab\x03")
        b.read_until(">>> ", since=mark)
        self.assertIn(b"ab", b.out[mark:])

        b.send("\x1d")  # Ctrl-]
        self.assertEqual(b.wait(), 0)
        restored = termios.tcgetattr(b.fd)
        self.assertTrue(restored[3] & termios.ECHO)
        self.assertTrue(restored[3] & termios.ICANON)
        self.assertTrue(restored[3] & termios.ISIG)


if __name__ == "__main__":
    unittest.main()
