"""Bad input over USB/IP, end to end: URBs that cannot be parsed or are cut
short drop the connection, requests the device cannot serve are answered
with an error on a connection that stays; invalid command wrappers stall
the drive until reset recovery; unknown commands and reads past the last
block fail with the sense data a host expects; a client that leaves in the
middle of a read or a write frees the device. After each the board still
answers on its console, and after power-off the volume is clean with its
files intact."""
import socket
import struct
import time
import unittest

import usbip_client as usbip
from test_usb_usbip import CODE_READS_DATA, UsbBoardTest, expected_boot_record
from usb_board import tool

HEADER = struct.Struct(">5I")
SUBMIT = struct.Struct(">5I8s")
# Sense keys and additional sense codes of the SCSI primary commands.
ILLEGAL_REQUEST = 0x05
INVALID_OPCODE = 0x20
LBA_OUT_OF_RANGE = 0x21


def submit(seqnum, devid, direction, ep, length=0, packets=0, setup=bytes(8), flags=0):
    return (HEADER.pack(usbip.CMD_SUBMIT, seqnum, devid, direction, ep) +
            SUBMIT.pack(flags, length, 0, packets, 0, setup))


class BadInput(UsbBoardTest):
    def reimport(self, limit=20.0):
        """A fresh import: the server frees the device once the earlier
        connection has ended."""
        deadline = time.monotonic() + limit
        while True:
            try:
                return usbip.Device(self.board.port)
            except usbip.UsbipError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)

    def assert_console_answers(self, dev):
        self.board.dev = dev
        serial = self.board.serials()[0]
        serial.open()
        serial.write(b"\x03")
        serial.read_until("Press any key to enter the REPL", timeout=30)
        serial.write(b"\r")
        serial.read_until(">>> ")
        serial.write(b"print(6 * 7)\r")
        self.assertIn(b"42\r\n", serial.read_until(">>> "))

    def assert_volume_intact(self):
        self.board.stop()
        code, out = tool("fsck.fat", "-n", self.board.img, check=False)
        self.assertEqual(code, 0, out.decode())
        self.assertEqual(tool("mtype", "-i", self.board.img + "@@0", "::code.py")[1],
                         CODE_READS_DATA.encode())

    def test_malformed_and_truncated_urbs_drop_the_connection(self):
        devid = self.dev.devid
        self.dev.close()
        cases = [
            ("an unknown command", HEADER.pack(9, 1, devid, 0, 0) + bytes(28), False),
            ("another device's id", submit(1, devid + 1, usbip.DIR_IN, 0, 18,
                                           setup=usbip.setup_packet(0x80, 6, 0x100, 0, 18)), False),
            ("direction 2", submit(1, devid, 2, 1, 64), False),
            ("endpoint 16", submit(1, devid, usbip.DIR_IN, 16, 64), False),
            ("isochronous packets", submit(1, devid, usbip.DIR_IN, 1, 64, packets=3), False),
            ("a header cut short", submit(1, devid, usbip.DIR_IN, 1, 64)[:20], True),
            ("OUT data cut short", submit(1, devid, usbip.DIR_OUT, 1, 31) + bytes(10), True),
        ]
        for what, data, close_after in cases:
            with self.subTest(what):
                dev = self.reimport()
                dev.conn.sock.sendall(data)
                if close_after:
                    dev.conn.sock.shutdown(socket.SHUT_WR)
                dev.conn.sock.settimeout(20)
                try:
                    rest = dev.conn.sock.recv(4096)
                except ConnectionResetError:
                    rest = b""
                self.assertEqual(rest, b"", what)
                dev.close()
        # Requests the device cannot serve are answered; the connection stays.
        dev = self.reimport()
        no_endpoint = dev.wait(dev.submit(5, usbip.DIR_IN, 64))
        self.assertLess(no_endpoint.status, 0)
        short_buffer = dev.wait(dev.submit(0, usbip.DIR_IN, 8,
                                           setup=usbip.setup_packet(0x80, 6, 0x100, 0, 18)))
        self.assertLess(short_buffer.status, 0)
        self.assertEqual(dev.get_descriptor(1, length=18).data[:2], bytes([18, 1]))
        self.assert_console_answers(dev)
        self.assert_volume_intact()

    def test_invalid_command_blocks(self):
        drive = self.board.drive()
        good_tur = bytes(6)
        wrappers = [
            ("bad signature", drive.cbw(good_tur, 0, False, signature=0x12345678)),
            ("too short", drive.cbw(good_tur, 0, False)[:30]),
            ("too long", drive.cbw(good_tur, 0, False) + b"\0"),
            ("command length 0", drive.cbw(good_tur, 0, False, cb_length=0)),
            ("command length 17", drive.cbw(good_tur, 0, False, cb_length=17)),
            ("logical unit 1", drive.cbw(good_tur, 0, False, lun=1)),
        ]
        for what, wrapper in wrappers:
            with self.subTest(what):
                self.assertEqual(self.dev.bulk_out(drive.ep_out & 0x0F, wrapper).status, 0)
                # The device stalls the status pipe until the host's reset
                # recovery; a cleared halt alone does not end it.
                self.assertEqual(self.dev.bulk_in(drive.ep_in & 0x0F, 13).status, -usbip.EPIPE)
                self.dev.clear_halt(drive.ep_in)
                self.assertEqual(self.dev.bulk_in(drive.ep_in & 0x0F, 13).status, -usbip.EPIPE)
                self.assertEqual(drive.reset_recovery(), 0)
                status, _, _ = drive.command(good_tur)
                self.assertEqual(status, usbip.CSW_PASSED, what)

        status, _, _ = drive.command(bytes([0xFF]) + bytes(5))
        self.assertEqual(status, usbip.CSW_FAILED)
        key, asc, _ = drive.request_sense()
        self.assertEqual((key, asc), (ILLEGAL_REQUEST, INVALID_OPCODE))

        last, _ = drive.read_capacity()
        for what, block, count in [("the block after the last", last + 1, 1),
                                   ("a run over the end", last, 2),
                                   ("far past the end", 0xFFFFFF00, 1)]:
            with self.subTest(what):
                status, data, residue = drive.read10(block, count)
                self.assertEqual(status, usbip.CSW_FAILED, what)
                self.assertLess(len(data), count * 512)
                key, asc, _ = drive.request_sense()
                self.assertEqual((key, asc), (ILLEGAL_REQUEST, LBA_OUT_OF_RANGE), what)
        # The last block itself reads, and block 0 is still the boot record.
        self.assertEqual(drive.read10(last, 1)[0], usbip.CSW_PASSED)
        status, data, _ = drive.read10(0, 1)
        self.assertEqual(data, expected_boot_record(last))
        self.assert_console_answers(self.dev)
        self.assert_volume_intact()

    def test_a_client_that_leaves_mid_transfer(self):
        drive = self.board.drive()
        ep_in, ep_out = drive.ep_in & 0x0F, drive.ep_out & 0x0F
        # In the middle of a read: the data stage asked for, never taken.
        self.assertEqual(self.dev.bulk_out(ep_out, drive.cbw(
            struct.pack(">BBIBHB", 0x28, 0, 0, 0, 128, 0), 128 * 512, True)).status, 0)
        self.dev.submit(ep_in, usbip.DIR_IN, 4096)
        self.dev.close()

        dev = self.reimport()
        drive = usbip.Drive(dev, drive.interface, drive.ep_in, drive.ep_out)
        self.assertEqual(drive.reset_recovery(), 0)
        self.assertEqual(drive.command(bytes(6))[0], usbip.CSW_PASSED)
        status, first, _ = drive.read10(1, 64)
        self.assertEqual(status, usbip.CSW_PASSED)
        # In the middle of a write of what the blocks already hold: the
        # wrapper and half the data, then gone.
        dev.bulk_out(ep_out, drive.cbw(struct.pack(">BBIBHB", 0x2A, 0, 1, 0, 64, 0),
                                       64 * 512, False))
        dev.submit(ep_out, usbip.DIR_OUT, data=first[:32 * 512])
        dev.close()

        dev = self.reimport()
        drive = usbip.Drive(dev, drive.interface, drive.ep_in, drive.ep_out)
        self.assertEqual(drive.reset_recovery(), 0)
        self.assertEqual(drive.command(bytes(6))[0], usbip.CSW_PASSED)
        self.assertEqual(drive.read10(1, 64)[1], first)
        self.assert_console_answers(dev)
        self.assert_volume_intact()


if __name__ == "__main__":
    unittest.main()
