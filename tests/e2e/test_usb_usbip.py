"""The board's USB device end to end over USB/IP, driven by the test's own
client: enumeration (descriptors parsed here), the drive over SCSI against
the flash image (the boot record computed here from the volume's
geometry), a file written through the drive with mtools' FAT writer and
read by code.py after exactly one auto-reload, and the configuration that
boot.py chooses with usb_cdc."""
import os
import socket
import struct
import subprocess
import time
import unittest

import usbip_client as usbip
from board import FIRMWARE
from usb_board import Console, UsbBoard, tool

# Keeps running, so that a reload stops it and says so.
CODE_READS_DATA = """\
import time
try:
    with open("/data.txt") as f:
        print("data:", f.read())
except OSError:
    print("no data yet")
while True:
    time.sleep(0.05)
"""


def expected_boot_record(blocks):
    """The master boot record of a drive whose one partition (type 0x06)
    holds [blocks] blocks from block 1."""
    entry = bytes([0x00, 0xFF, 0xFF, 0xFF, 0x06, 0xFF, 0xFF, 0xFF]) + struct.pack("<II", 1, blocks)
    return bytes(446) + entry + bytes(48) + b"\x55\xAA"


def descriptors(config):
    """[(type, bytes)] of a configuration descriptor, checking each length."""
    out, at = [], 0
    while at < len(config):
        length = config[at]
        assert length >= 2 and at + length <= len(config), "bad descriptor at %d" % at
        out.append((config[at + 1], config[at:at + length]))
        at += length
    return out


def sector_runs(old, new):
    """[(first block, data)] of the 512-byte blocks where [new] differs,
    contiguous ones together (at most 64 blocks a run)."""
    runs = []
    for block in range(len(new) // 512):
        if old[block * 512:(block + 1) * 512] == new[block * 512:(block + 1) * 512]:
            continue
        if runs and runs[-1][0] + len(runs[-1][1]) // 512 == block and len(runs[-1][1]) < 64 * 512:
            runs[-1] = (runs[-1][0], runs[-1][1] + new[block * 512:(block + 1) * 512])
        else:
            runs.append((block, new[block * 512:(block + 1) * 512]))
    return runs


class UsbBoardTest(unittest.TestCase):
    files = {"code.py": CODE_READS_DATA}

    def setUp(self):
        self.board = UsbBoard()
        self.addCleanup(self.board.close)
        self.board.prepare(self.files)
        self.dev = self.board.start()

    def read_drive(self, drive, blocks, chunk=128):
        data = b""
        for first in range(0, blocks, chunk):
            n = min(chunk, blocks - first)
            status, got, residue = drive.read10(first, n)
            self.assertEqual((status, residue, len(got)), (usbip.CSW_PASSED, 0, n * 512), first)
            data += got
        return data


class Enumeration(UsbBoardTest):
    def test_device_list_and_descriptors(self):
        devices = usbip.list_devices(self.board.port)
        self.assertEqual(len(devices), 1)
        d = devices[0]
        self.assertEqual(d["busid"], "1-1")
        self.assertEqual(d["class"], (0xEF, 0x02, 0x01))
        self.assertEqual(d["speed"], 2)  # full speed

        raw = self.dev.get_descriptor(1, length=18).data
        (length, kind, usb, cls, subclass, protocol, ep0, vendor, product, _release,
         i_mfr, i_product, _i_serial, configurations) = struct.unpack("<BBHBBBBHHHBBBB", raw)
        self.assertEqual((length, kind, usb), (18, 1, 0x0200))
        self.assertEqual((cls, subclass, protocol), (0xEF, 0x02, 0x01))
        self.assertEqual(ep0, 64)
        self.assertEqual((vendor, product), (d["idVendor"], d["idProduct"]))
        self.assertEqual(configurations, 1)
        self.assertEqual(self.dev.string(i_mfr), "Nordic Semiconductor")
        self.assertEqual(self.dev.string(i_product), "nRF5340 DK")

        config = usbip.read_configuration(self.dev)
        parts = descriptors(config)
        head = parts[0][1]
        self.assertEqual(parts[0][0], 2)
        total, interfaces, value, _i, attributes, power = struct.unpack_from("<HBBBBB", head, 2)
        self.assertEqual(total, len(config))
        self.assertEqual((value, attributes, power), (1, 0x80, 100))
        numbers = [p[2] for t, p in parts if t == 4 and p[3] == 0]
        self.assertEqual(numbers, list(range(interfaces)))
        # The list's interface classes are those of the configuration.
        triples = [tuple(p[5:8]) for t, p in parts if t == 4 and p[3] == 0]
        self.assertEqual(d["interfaces"], triples)
        # Each serial function is an association of its two interfaces, the
        # communication one and then its data one.
        by_number = {p[2]: tuple(p[5:8]) for t, p in parts if t == 4 and p[3] == 0}
        associations = [p for t, p in parts if t == 11]
        self.assertGreaterEqual(len(associations), 1)
        for a in associations:
            first, count = a[2], a[3]
            self.assertEqual((count, a[4], a[5]), (2, 0x02, 0x02))
            self.assertEqual(by_number[first][:2], (0x02, 0x02))
            self.assertEqual(by_number[first + 1][0], 0x0A)
        # The drive: SCSI over bulk-only, with a bulk pair.
        self.assertEqual(list(by_number.values()).count((0x08, 0x06, 0x50)), 1)
        self.assertEqual(len(associations), list(by_number.values()).count((0x0A, 0, 0)))
        self.assertEqual(self.dev.control(0x80, 8, length=1).data, bytes([1]))  # configured


class Drive(UsbBoardTest):
    def test_the_drive_is_the_flash_block_for_block(self):
        drive = self.board.drive()
        blocks = self.board.block_count()
        last, size = drive.read_capacity()
        self.assertEqual((last, size), (blocks, 512))
        # The volume made on the flash fits its partition.
        with open(self.board.img, "rb") as f:
            flash = f.read(blocks * 512)
        volume_sectors = struct.unpack_from("<H", flash, 19)[0] or struct.unpack_from("<I", flash, 32)[0]
        self.assertLessEqual(volume_sectors, blocks)
        self.assertEqual(flash[510:512], b"\x55\xAA")
        data = self.read_drive(drive, blocks + 1)
        self.assertEqual(data[:512], expected_boot_record(blocks))
        for block in range(blocks):
            at = (block + 1) * 512
            if data[at:at + 512] != flash[block * 512:(block + 1) * 512]:
                self.fail("drive block %d differs from flash block %d" % (block + 1, block))

    def test_a_file_written_through_the_drive_reloads_once(self):
        console = Console(self.board, self._console_serial())
        console.wait_for("no data yet")
        drive = self.board.drive()
        blocks = self.board.block_count()
        # Reading never restarts the program.
        before = self.read_drive(drive, blocks + 1)
        console.settle(2.0)
        self.assertNotIn(b"Code stopped by auto-reload", console.text())

        image = os.path.join(self.board.tmp.name, "drive.img")
        with open(image, "wb") as f:
            f.write(before)
        self.board.put(image + "@@512", "data.txt", "written over USB\n")
        with open(image, "rb") as f:
            after = f.read()
        runs = sector_runs(before, after)
        self.assertTrue(runs)
        for first, data in runs:
            status, _, residue = drive.write10(first, data)
            self.assertEqual((status, residue), (usbip.CSW_PASSED, 0), first)
        console.wait_for("data: written over USB")
        console.settle(2.0)
        text = console.text()
        self.assertEqual(text.count(b"Code stopped by auto-reload"), 1)
        self.assertEqual(text.count(b"code.py output:"), 2)
        # What the drive holds now is what was written.
        self.assertEqual(self.read_drive(drive, blocks + 1), after)
        self.board.stop()
        code, out = tool("fsck.fat", "-n", self.board.img, check=False)
        self.assertEqual(code, 0, out.decode())
        self.assertEqual(tool("mtype", "-i", self.board.img + "@@0", "::data.txt")[1],
                         b"written over USB\n")

    def _console_serial(self):
        serials = self.board.serials()
        return serials[0] if serials else None


class ReloadWhileWaiting(UsbBoardTest):
    # Ends at once: the board then waits, its LED pattern in a pause of
    # several seconds.
    files = {"code.py": "try:\n"
                        "    print('data:', open('/data.txt').read())\n"
                        "except OSError:\n"
                        "    print('no data yet')\n"}

    def test_a_save_while_waiting_restarts_once_the_host_is_quiet(self):
        console = Console(self.board, self.board.serials()[0])
        console.wait_for("Press any key")
        console.settle(0.5)
        drive = self.board.drive()
        blocks = self.board.block_count()
        before = self.read_drive(drive, blocks + 1)
        image = os.path.join(self.board.tmp.name, "drive.img")
        with open(image, "wb") as f:
            f.write(before)
        self.board.put(image + "@@512", "data.txt", "saved while waiting\n")
        with open(image, "rb") as f:
            after = f.read()
        for first, data in sector_runs(before, after):
            status, _, residue = drive.write10(first, data)
            self.assertEqual((status, residue), (usbip.CSW_PASSED, 0), first)
        written = time.monotonic()
        console.wait_for("data: saved while waiting")
        # The quiet time is 750 ms; the pause of the pattern, which the
        # restart must not wait for, is five seconds.
        self.assertLess(time.monotonic() - written, 3.0)
        self.assertEqual(console.text().count(b"code.py output:"), 2)


class WriteProtectionFromBootPy(UsbBoardTest):
    """storage.remount in boot.py gives the filesystem to the program: the
    host then sees a write-protected drive and its writes are refused."""
    files = {"boot.py": "import storage\nstorage.remount('/', readonly=False)\n",
             "code.py": "with open('/mine.txt', 'w') as f:\n"
                        "    f.write('the program writes')\n"
                        "print('wrote', open('/mine.txt').read())\n"}

    def test_mode_sense_shows_the_protection_and_a_write_is_refused(self):
        console = Console(self.board, self.board.serials()[0])
        console.wait_for("wrote the program writes")
        drive = self.board.drive()
        status, header, _ = drive.command(bytes([0x1A, 0, 0x3F, 0, 192, 0]), data_in=192)
        self.assertEqual(status, usbip.CSW_PASSED)
        self.assertTrue(header[2] & 0x80, "write-protect bit of the mode parameter header")
        block = self.board.block_count() - 1
        status, old, _ = drive.read10(block, 1)
        self.assertEqual(status, usbip.CSW_PASSED)
        status, _, _ = drive.write10(block, bytes([0xA5]) * 512)
        self.assertEqual(status, usbip.CSW_FAILED)
        self.assertEqual(drive.request_sense()[:2], (0x07, 0x27))  # data protect, write protected
        self.assertEqual(drive.read10(block, 1)[1], old)
        console.settle(1.5)
        self.assertNotIn(b"Code stopped by auto-reload", console.text())


class ConfigurationFromBootPy(UsbBoardTest):
    files = {
        "boot.py": "import usb_cdc\nusb_cdc.enable(console=False, data=True)\n",
        "code.py": "import time, usb_cdc\n"
                   "while True:\n"
                   "    usb_cdc.data.write(('data port, console=%r\\r\\n' % (usb_cdc.console,)).encode())\n"
                   "    time.sleep(0.2)\n",
    }

    def test_one_serial_function_the_data_one_and_the_drive(self):
        config, interfaces = self.board.functions()
        triples = [i[2] for i in interfaces]
        associations = [p for t, p in descriptors(config) if t == 11]
        self.assertEqual(len(associations), 1)
        self.assertEqual(sorted(triples), sorted([tuple(interfaces[associations[0][2]][2]),
                                                  (0x0A, 0, 0), (0x08, 0x06, 0x50)]))
        self.assertEqual(len(interfaces), 3)
        serials = self.board.serials()
        self.assertEqual(len(serials), 1)
        serials[0].open()
        # What code.py writes to usb_cdc.data arrives on the one function.
        line = serials[0].read_until("\r\n", timeout=30)
        serials[0].read_until("data port, console=None\r\n", timeout=30)
        self.assertIn(b"data port", line)


class ConsoleOverCdcAcm(UsbBoardTest):
    files = {"code.py": "while True:\n    pass\n"}

    def test_bytes_both_ways_and_ctrl_c(self):
        serial = self.board.serials()[0]
        self.assertEqual(serial.open(), 0)
        serial.write(b"\x03")
        serial.read_until("KeyboardInterrupt", timeout=30)
        serial.read_until("Press any key to enter the REPL")
        serial.write(b"\r")
        serial.read_until(">>> ")
        cases = [
            ("print(6 * 7)", "42"),
            ("print('h\u00e9llo ' * 40)", "h\u00e9llo " * 40),
            ("print(bytes(range(65, 91)))", str(bytes(range(65, 91)))),
        ]
        for source, printed in cases:
            serial.write((source + "\r").encode())
            got = serial.read_until(">>> ")
            self.assertIn((printed + "\r\n").encode(), got, source)
        # Ctrl-C stops a loop typed at the prompt too, once it runs (a Ctrl-C
        # typed before that is a key of the line editor).
        serial.write(b'exec("print(\'looping\')\\nwhile True: pass")\r')
        serial.read_until("looping\r\n", timeout=30)
        serial.write(b"\x03")
        got = serial.read_until(">>> ", timeout=30)
        self.assertIn(b"KeyboardInterrupt", got)


class Reboot(UsbBoardTest):
    files = {"code.py": "while True:\n    pass\n"}

    def open_prompt(self):
        serial = self.board.serials()[0]
        serial.open()
        serial.write(b"\x03")
        serial.read_until("Press any key to enter the REPL", timeout=30)
        serial.write(b"\r")
        serial.read_until(">>> ")
        return serial

    def test_a_reboot_drops_the_client_and_offers_the_device_again(self):
        serial = self.open_prompt()
        serial.write(b"import microcontroller; microcontroller.reset()\r")
        # The client's connection ends with the old image, whatever was
        # still pending on it.
        sock = self.dev.conn.sock
        sock.settimeout(30)
        while True:
            try:
                if not sock.recv(65536):
                    break
            except ConnectionResetError:
                break
        self.board.dev.close()
        self.board.dev = self.dev = self.board.attach()
        serial = self.open_prompt()
        serial.write(b"print(6 * 7)\r")
        self.assertIn(b"42\r\n", serial.read_until(">>> "))


class PortInUse(unittest.TestCase):
    def test_a_port_in_use_is_reported_at_start_up(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen(1)
            port = taken.getsockname()[1]
            p = subprocess.run([FIRMWARE, "--usbip", str(port), "-c", "print('ran')"],
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(p.returncode, 2)
        self.assertIn(b"usbip: 127.0.0.1:%d" % port, p.stderr)
        self.assertNotIn(b"ran", p.stdout)


if __name__ == "__main__":
    unittest.main()
