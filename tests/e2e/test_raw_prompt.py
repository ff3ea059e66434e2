"""The raw prompt as a host tool uses it: blocks of source ended by Ctrl-D,
output and errors separated by 0x04 bytes, and raw-paste mode streaming a
long source under the board's flow control."""
import os
import unittest

from board import PtyBoard

RAW_BANNER = "raw REPL; CTRL-B to exit\r\n>"


class RawPromptTest(unittest.TestCase):
    def setUp(self):
        self.b = PtyBoard()
        self.b.open_prompt()
        self.b.exchange("\x01", RAW_BANNER)

    def tearDown(self):
        self.b.close()

    def run_raw(self, source):
        """Sends one block; returns (output, error output) from the framing."""
        out = self.b.exchange(source.encode() + b"\x04", b"\x04>")
        self.assertTrue(out.startswith(b"OK"), out)
        body = out[2:-1]
        self.assertEqual(body.count(b"\x04"), 2, body)
        normal, error, rest = body.split(b"\x04")
        self.assertEqual(rest, b"")
        return normal, error

    def test_output_and_errors_are_framed(self):
        b = self.b
        # Nothing is echoed; the result comes back framed.
        self.assertEqual(self.run_raw("print(1)"), (b"1\r\n", b""))
        normal, error = self.run_raw("print('before')\nraise ValueError('bad value')\nprint('after')")
        self.assertEqual(normal, b"before\r\n")
        self.assertIn(b"Traceback (most recent call last):", error)
        self.assertIn(b"ValueError: bad value", error)
        normal, error = self.run_raw("x = = 1")
        self.assertEqual(normal, b"")
        self.assertIn(b"SyntaxError", error)
        # Ctrl-C drops what was sent so far.
        self.assertEqual(self.run_raw("print('lost')\x03print(2)"), (b"2\r\n", b""))
        # Ctrl-B goes back to the friendly prompt.
        out = b.exchange("\x02", ">>> ")
        self.assertIn(b"Velmora Corvane 10.2.1", out)

    def test_ctrl_c_interrupts_running_code(self):
        b = self.b
        b.send(b"print('go')\nwhile True:\n    pass\n\x04")
        b.read_until(b"OKgo\r\n")
        out = b.exchange(b"\x03", b"\x04>")
        normal, error, _ = out.split(b"\x04")
        self.assertIn(b"KeyboardInterrupt", error)
        self.assertEqual(self.run_raw("print(3)"), (b"3\r\n", b""))

    def raw_paste(self, source):
        """Streams [source] in raw-paste mode, never sending beyond the
        window the board granted, then Ctrl-D. Returns the number of further
        windows granted and everything after the board's end-of-data 0x04."""
        b = self.b
        head = b.exchange(b"\x05A\x01", b"R\x01\x80\x00\x01")
        self.assertEqual(head, b"R\x01\x80\x00\x01")
        window = 128
        credit = window
        sent = 0
        grants = 0
        end_at = None  # where the board's end-of-data marker is in b.out
        while sent < len(source):
            if credit == 0:
                mark = len(b.out)
                b.read_some()
                got = b.out[mark:]
                if b"\x04" in got:
                    end_at = mark + got.index(b"\x04")  # a compile error ended the source early
                    got = got[:got.index(b"\x04")]
                self.assertEqual(got, b"\x01" * len(got), "only window grants while sending")
                credit += window * len(got)
                grants += len(got)
                if end_at is not None:
                    break
            n = min(credit, len(source) - sent)
            b.send(source[sent:sent + n])
            sent += n
            credit -= n
        mark = len(b.out)
        b.send(b"\x04")
        if end_at is None:
            b.read_until(b"\x04", since=mark)
            got = b.out[mark:]
            grants += got.index(b"\x04")
            self.assertEqual(got[:got.index(b"\x04")], b"\x01" * got.index(b"\x04"))
            end_at = mark + got.index(b"\x04")
        b.read_until(b"\x04>", timeout=15, since=end_at + 1)
        return grants, b.out[end_at + 1:]

    def test_raw_paste_streams_a_long_source(self):
        lines = ["t = 0"]
        while sum(len(l) + 1 for l in lines) < 20 * 1024:
            lines.append("t += %d  # %s" % (len(lines), "x" * 80))
        lines.append("print('total', t)")
        source = ("\n".join(lines) + "\n").encode()
        self.assertGreaterEqual(len(source), 20 * 1024)
        expected = sum(range(1, len(lines) - 1))
        grants, out = self.raw_paste(source)
        self.assertEqual(grants, (len(source) - 1) // 128)
        self.assertEqual(out, ("total %d\r\n" % expected).encode() + b"\x04\x04>")
        # The raw prompt works as before afterwards.
        self.assertEqual(self.run_raw("print(t > 0)"), (b"True\r\n", b""))

    def test_raw_paste_compile_error_discards_the_rest(self):
        source = b"x = = 1\n" + b"print('never')\n" * 20
        _, out = self.raw_paste(source)
        normal, error, rest = out.split(b"\x04")
        self.assertEqual(normal, b"")
        self.assertIn(b"SyntaxError", error)
        self.assertNotIn(b"never", out)
        self.assertEqual(rest, b">")
        self.assertEqual(self.run_raw("print(4)"), (b"4\r\n", b""))

    def test_raw_paste_refused_for_unknown_request(self):
        out = self.b.exchange(b"\x05B\x01", b">")
        self.assertEqual(out, b"R\x00>")
        self.assertEqual(self.run_raw("print(5)"), (b"5\r\n", b""))


if __name__ == "__main__":
    unittest.main()
