"""The friendly prompt driven through a pseudo-terminal as a person would use
it: multi-line statements with automatic indentation, line editing, history,
tab completion, paste mode, Ctrl-C and Ctrl-D."""
import time
import unittest

from board import PtyBoard

UP = "\x1b[A"
DOWN = "\x1b[B"
RIGHT = "\x1b[C"
LEFT = "\x1b[D"
HOME = "\x1b[H"
END = "\x1b[F"
BACKSPACE = "\x7f"


class PromptSessionTest(unittest.TestCase):
    def setUp(self):
        self.b = PtyBoard()
        self.b.open_prompt()

    def tearDown(self):
        self.b.close()

    def run_line(self, text):
        """Types [text] and Enter; returns the output up to the next prompt."""
        out = self.b.exchange(text + "\r", ">>> ")
        return out[:-4]

    def test_session(self):
        b = self.b
        # A function over several lines: ":" indents the next line, the
        # indent is kept, backspace takes one level off, an empty
        # continuation line ends the statement.
        self.assertIn(b"...     ", b.exchange("def double(x):\r", "...     "))
        b.exchange("y = x + x\r", "...     ")
        b.exchange("return y\r", "...     ")
        out = b.exchange(BACKSPACE + "\r", ">>> ")
        self.assertNotIn(b"Error", out)
        self.assertIn(b"42\r\n", self.run_line("double(21)"))

        # History: Up recalls the last line, twice Up the one before.
        out = b.exchange(UP, "double(21)")
        self.assertIn(b"42\r\n", b.exchange("\r", ">>> "))
        self.assertIn(b"84\r\n", self.run_line("double(42)"))
        b.exchange(UP + UP, "double(21)")
        self.assertIn(b"42\r\n", b.exchange("\r", ">>> "))

        # Tab completes a name defined at the prompt.
        out = b.exchange("dou\t", "double")
        self.assertTrue(out.endswith(b"ble"), out)
        self.assertIn(b"10\r\n", self.run_line("(5)"))

        # Paste mode: lines are taken as typed, no indentation added, and the
        # block runs as a whole after Ctrl-D.
        out = b.exchange("\x05", "=== ")
        self.assertIn(b"paste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== ", out)
        out = b.exchange("for i in range(3):\r    print('row', i)\rprint('end')\r\x04", ">>> ")
        self.assertIn(b"row 0\r\nrow 1\r\nrow 2\r\nend\r\n", out)
        self.assertNotIn(b"...", out)

        # Ctrl-C interrupts a running loop; the prompt and its state survive.
        b.exchange("n = 0\r", ">>> ")
        b.exchange("while True:\r", "...     ")
        b.exchange("n += 1\r", "...     ")
        b.exchange("if n == 1:\r", "...         ")
        b.exchange("print('go')\r", "...         ")
        b.exchange(BACKSPACE + BACKSPACE + "\r", "go\r\n")
        out = b.exchange("\x03", ">>> ")
        self.assertIn(b"KeyboardInterrupt", out)
        self.assertIn(b"True\r\n", self.run_line("n > 0"))

        # Ctrl-D after typing does nothing; on an empty line it soft-reboots
        # and the names defined at the prompt are gone.
        b.send("ab\x04")
        out = b.exchange("\x03", ">>> ")
        self.assertNotIn(b"soft reboot", out)
        out = b.exchange("\x04", "Press any key to enter the REPL. Use CTRL-D to reload.\r\n")
        self.assertIn(b"soft reboot\r\n", out)
        b.exchange("x", ">>> ")
        self.assertIn(b"NameError", self.run_line("double"))

    def test_cursor_keys_edit_inside_the_line(self):
        b = self.b
        # Home, right twice, insert: "prnt" becomes "print".
        self.assertIn(b"12\r\n", self.run_line("prnt(12)" + HOME + RIGHT + RIGHT + "i"))
        # Left into the middle, Delete removes the character at the cursor, End goes back.
        self.assertIn(b"7\r\n", self.run_line("print(79)" + LEFT + LEFT + "\x1b[3~" + END))
        # Ctrl-A / Ctrl-E move on a non-empty line instead of leaving the prompt.
        self.assertIn(b"3\r\n", self.run_line("1+2)\x01(\x05"))

    def test_long_moves_use_one_escape_sequence(self):
        b = self.b
        # Inserting before a tail of 15 characters redraws it and steps back
        # with ESC [ 15 D; a tail of 2 steps back with two backspaces.
        b.exchange("x = 'abcdefghij'", "'")
        b.exchange(HOME + RIGHT, "x")
        out = b.exchange("y", "\x1b[15D")
        self.assertTrue(out.endswith(b"y = 'abcdefghij'\x1b[15D"), out)
        self.assertIn(b"abcdefghij\r\n", self.run_line(END + "; print(xy)"))
        b.exchange("z = 12" + LEFT + LEFT, "\x08")
        out = b.exchange("9", "12\x08\x08")
        self.assertTrue(out.endswith(b"912\x08\x08"), out)
        self.assertIn(b"912\r\n", self.run_line(END + "; print(z)"))
        # A line longer than 999 characters: the count has four digits.
        b.exchange("'%s'" % ("a" * 1100), "a'")
        b.exchange(HOME, "\x1b[1102D")
        b.exchange("len(", "\x1b[1102D")
        self.assertIn(b"1100\r\n", self.run_line(END + ")"))

    def test_utf8_character_is_one_unit(self):
        b = self.b
        # A three-byte character is drawn once complete and one backspace removes it.
        b.exchange("s = '", "'")
        mark = len(b.out)
        b.send(b"\xe2\x82")
        time.sleep(0.2)
        b.read_until(b"", since=mark)
        self.assertNotIn(b"\xe2", b.out[mark:])
        b.exchange(b"\xac", b"\xe2\x82\xac")
        b.exchange(BACKSPACE, "\x08")
        self.run_line("ab'")
        self.assertIn(b"2\r\n", self.run_line("len(s)"))

    def test_indentation_rules(self):
        b = self.b
        # A space right after an automatic indent leaves exactly one space.
        b.exchange("if 1:\r", "...     ")
        b.exchange(" print('one')\r", "... ")
        self.assertIn(b"one\r\n", b.exchange("\r", ">>> "))
        # Backspace on eight leading spaces removes four; "a" + three spaces removes one.
        b.exchange("if 1:\r", "...     ")
        b.exchange("if 1:\r", "...         ")
        b.exchange("pass\r", "...         ")
        out = b.exchange(BACKSPACE, "\x1b[K")
        self.assertEqual(out, b"\x08\x08\x08\x08\x1b[K")
        b.exchange("print('four')\r", "...     ")
        b.exchange(BACKSPACE, "\x08")
        self.assertIn(b"four\r\n", b.exchange("\r", ">>> "))
        self.assertIn(b"'a  '\r\n", self.run_line("'a   " + BACKSPACE + "'"))

    def test_continuation_rules(self):
        # (first line, expect a continuation prompt)
        cases = [
            ("x = (1,", True),
            ("s = '(' ", False),
            ("y = 1 + \\", True),
            ("t = '''abc", True),
            ("d = {'a': [1,", True),
            ("print(1)", False),
            ("if_ = 3", False),
        ]
        b = self.b
        for text, continues in cases:
            with self.subTest(text=text):
                mark = len(b.out)
                b.send(text + "\r")
                got = b.read_until(">>> " if not continues else "... ", since=mark)
                if continues:
                    self.assertNotIn(b">>> ", got)
                    b.exchange("\x03", ">>> ")  # abandon the statement
                else:
                    self.assertNotIn(b"... ", got)
        # A triple-quoted string goes on over any number of lines.
        b.exchange("t = '''one\r", "... ")
        b.exchange("two\r", "... ")
        b.exchange("three'''\r", ">>> ")
        self.assertIn(b"3\r\n", self.run_line("len(t.split())"))

    def test_completion_edge_cases(self):
        b = self.b
        # "impo" at the start of a line completes to "import ", then a module name.
        out = b.exchange("impo\t", "import ")
        self.assertTrue(out.endswith(b"rt "), out)
        self.assertIn(b"'sys'", self.run_line("sys; print(repr(sys.__name__))").replace(b'"', b"'"))
        # Attributes after a dot, with a common prefix extended.
        b.exchange("alpha_one = 1\r", ">>> ")
        b.exchange("alpha_two = 2\r", ">>> ")
        out = b.exchange("alp\t", "alpha_")
        self.assertTrue(out.endswith(b"ha_"), out)
        # Several candidates with nothing more in common: listed, then the
        # prompt and the typed text again.
        out = b.exchange("\t", ">>> alpha_")
        self.assertIn(b"alpha_one", out)
        self.assertIn(b"alpha_two", out)
        self.assertIn(b"2\r\n", self.run_line("two"))
        # Tab on an empty line lists the names of __main__ without "_" names.
        out = b.exchange("\t", ">>> ")
        self.assertIn(b"alpha_one", out)
        self.assertNotIn(b"__name__", out)
        b.exchange("\x03", ">>> ")
        out = b.exchange("sys.pa\t", "sys.path")
        self.assertIn(b"[", self.run_line(""))

    def test_history_keeps_eight_entries(self):
        b = self.b
        for i in range(9):
            self.run_line("%d" % (100 + i))
        # Up stops at the eighth entry: "101"; "100" was pushed out.
        b.send(UP * 12)
        self.assertIn(b"101\r\n", b.exchange("\r", ">>> "))
        # Down past the newest gives an empty line again.
        b.send(UP + DOWN + DOWN)
        self.assertNotIn(b"Error", b.exchange("\r", ">>> "))

    def test_input_reads_through_the_line_editor(self):
        b = self.b
        b.exchange("v = input('name? ')\r", "name? ")
        b.exchange("bxb" + LEFT + BACKSPACE + "o\r", ">>> ")
        self.assertIn(b"'bob'\r\n", self.run_line("v"))
        b.exchange("input()\r", "")
        self.assertIn(b"KeyboardInterrupt", b.exchange("\x03", ">>> "))


if __name__ == "__main__":
    unittest.main()
