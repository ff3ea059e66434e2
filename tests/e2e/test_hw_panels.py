"""The display panels seen from outside: a program drives an ST7789 over
SPI (chip select, data/command and reset pins) and an SSD1306 over I2C
with the bus objects, the control socket saves each panel's frame as PNG,
and the test decodes it with zlib and compares it with the picture that it
computes itself from the bytes the program sent. The frames that the
wiring asks for are saved at power-off; the panels' counters reach `device`."""
import os
import struct
import unittest
import zlib

from hwboard import TIMEOUT, HardwareBoard

WIRING = """
[[device]]
model = "st7789"
name = "tft"
cs = "D10"
dc = "D9"
reset = "D8"
height = 240
save_frame = "tft-last.png"

[[device]]
model = "ssd1306"
name = "oled"
"""

# A 40x30 block at (100, 50) in 5-6-5 colour i*37 & 0xFFFF, the panel
# turned by MADCTL 0x60 (row/column exchange and column mirror); then the
# OLED gets a diagonal line in horizontal addressing, with the segment remap.
CODE = """
import board
import busio
import digitalio
import time

dc = digitalio.DigitalInOut(board.D9)
dc.switch_to_output(True)
cs = digitalio.DigitalInOut(board.D10)
cs.switch_to_output(True)
rst = digitalio.DigitalInOut(board.D8)
rst.switch_to_output(False)
time.sleep(0.01)
rst.value = True
spi = board.SPI()
while not spi.try_lock():
    pass
spi.configure(baudrate=8000000)

def cmd(code, params=b""):
    cs.value = False
    dc.value = False
    spi.write(bytes([code]))
    dc.value = True
    if params:
        spi.write(params)
    cs.value = True

cmd(0x11)
cmd(0x3A, b"\\x55")
cmd(0x36, b"\\x60")
cmd(0x2A, bytes([0, 100, 0, 139]))
cmd(0x2B, bytes([0, 50, 0, 79]))
pixels = bytearray()
for i in range(40 * 30):
    c = i * 37 & 0xFFFF
    pixels += bytes([c >> 8, c & 0xFF])
cmd(0x2C, pixels)
cmd(0x29)
spi.unlock()

i2c = board.I2C()
while not i2c.try_lock():
    pass
i2c.writeto(0x3C, bytes([0x00, 0x8D, 0x14, 0xAF, 0xA1, 0x20, 0x00, 0x21, 0, 127, 0x22, 0, 7]))
ram = bytearray(1024)
for x in range(64):
    ram[(x // 8) * 128 + x * 2] = 1 << (x % 8)
i2c.writeto(0x3C, b"\\x40" + ram)
i2c.unlock()
print("drawn")
"""


# Draws only when told, then resets the board: what the panels show after
# the restart is what they kept. The processor's reset leaves the TFT's
# reset pin floating, so the TFT's registers reset (asleep, display off)
# while its memory stays: the second run only wakes it.
RESET_CODE = """
import microcontroller
if input("draw? ") == "y":
""" + "".join("    " + line + "\n" for line in CODE.strip().split("\n")) + """
    microcontroller.reset()
import board
import digitalio
dc = digitalio.DigitalInOut(board.D9)
dc.switch_to_output(False)
cs = digitalio.DigitalInOut(board.D10)
cs.switch_to_output(True)
rst = digitalio.DigitalInOut(board.D8)
rst.switch_to_output(True)
spi = board.SPI()
while not spi.try_lock():
    pass
for code in (0x11, 0x29):
    cs.value = False
    spi.write(bytes([code]))
    cs.value = True
spi.unlock()
print("idle")
"""


def read_png(path):
    """(width, height, colour type, rows of bytes) of an 8-bit PNG, unfiltered."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", data[:8]
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        crc = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])[0]
        assert zlib.crc32(kind + body) == crc, kind
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and interlace == 0
    bpp = {0: 1, 2: 3}[colour]
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else b if pb <= pc else c
                line[i] = (line[i] + pred) & 0xFF
        rows.append(bytes(line))
        prev = line
    return width, height, colour, rows


def tft_expected():
    """240x240 RGB rows: the block through MADCTL 0x60 (memory column =
    239 - row counter, memory row = column counter)."""
    frame = [bytearray(240 * 3) for _ in range(240)]
    for i in range(40 * 30):
        c = i * 37 & 0xFFFF
        col_counter, row_counter = 100 + i % 40, 50 + i // 40
        x, y = 239 - row_counter, col_counter
        r5, g6, b5 = c >> 11, (c >> 5) & 63, c & 31
        r6, b6 = r5 * 2 + r5 // 16, b5 * 2 + b5 // 16
        if y < 240:
            frame[y][x * 3:x * 3 + 3] = bytes(v * 4 + v // 16 for v in (r6, g6, b6))
    return [bytes(r) for r in frame]


def oled_expected():
    """128x64 gray rows: RAM bit (x, y) lit for y = x for x < 64, at column
    2x, shown mirrored by the segment remap."""
    frame = [bytearray(128) for _ in range(64)]
    for x in range(64):
        frame[x][127 - x * 2] = 255
    return [bytes(r) for r in frame]


class Panels(unittest.TestCase):
    def test_snapshots_match_what_was_sent(self):
        hw = HardwareBoard(CODE, WIRING)
        self.addCleanup(hw.close)
        hw.read_until("drawn\r\n")
        tft_png = os.path.join(hw.folder, "tft.png")
        oled_png = os.path.join(hw.folder, "oled.png")
        self.assertEqual(hw.control.snapshot(0, tft_png), tft_png)
        hw.control.snapshot(1, oled_png)
        width, height, colour, rows = read_png(tft_png)
        self.assertEqual((width, height, colour), (240, 240, 2))
        self.assertTrue(rows == tft_expected(), "the TFT's frame differs")
        width, height, colour, rows = read_png(oled_png)
        self.assertEqual((width, height, colour), (128, 64, 0))
        self.assertTrue(rows == oled_expected(), "the OLED's frame differs")
        tft = hw.control.device("tft")
        # Six commands; 1 + 8 + 1 + 4 + 4 + 2400 bytes with the commands.
        self.assertEqual(tft["commands"], {"0x11": 1, "0x3a": 1, "0x36": 1, "0x2a": 1,
                                           "0x2b": 1, "0x2c": 1, "0x29": 1})
        self.assertEqual(tft["bytes"], 7 + 1 + 1 + 4 + 4 + 2400)
        self.assertEqual(hw.control.device("oled")["data_bytes"], 1024)
        with self.assertRaises(Exception) as e:
            hw.control.snapshot(2, oled_png)
        self.assertIn("no display 2 (displays 0 to 1)", str(e.exception))
        # Power-off by its key saves the TFT's last frame where the wiring said.
        hw.board.send(b"\x1d")
        hw.board.wait(TIMEOUT)
        _, _, _, rows = read_png(os.path.join(hw.folder, "tft-last.png"))
        self.assertTrue(rows == tft_expected(), "the frame saved at power-off differs")

    def test_panels_keep_their_pictures_across_a_board_reset(self):
        hw = HardwareBoard(RESET_CODE, WIRING)
        self.addCleanup(hw.close)
        hw.read_until("draw? ")
        mark = hw.mark()
        hw.board.send("y\r")
        hw.read_until("drawn\r\n", since=mark)
        hw.read_until("draw? ", since=mark)
        mark = hw.mark()
        hw.board.send("n\r")
        hw.read_until("idle\r\n", since=mark)
        tft_png = os.path.join(hw.folder, "tft.png")
        oled_png = os.path.join(hw.folder, "oled.png")
        hw.control.snapshot(0, tft_png)
        hw.control.snapshot(1, oled_png)
        self.assertTrue(read_png(tft_png)[3] == tft_expected(), "the TFT lost its picture")
        self.assertTrue(read_png(oled_png)[3] == oled_expected(), "the OLED lost its picture")
        self.assertEqual(hw.control.device("tft")["madctl"], 0)  # reset with the processor


if __name__ == "__main__":
    unittest.main()
