"""A small USB/IP client (protocol version 1.1.1, the Linux kernel's), enough
to drive the board's USB device from a test as a host would: list the
devices a server offers, import one, and submit control, bulk and interrupt
URBs to it and unlink them. Standard library only.

    python3 usbip_client.py --port 3240 list
    python3 usbip_client.py --port 3240 descriptors
"""
import argparse
import socket
import struct
import sys

VERSION = 0x0111
OP_REQ_DEVLIST, OP_REP_DEVLIST = 0x8005, 0x0005
OP_REQ_IMPORT, OP_REP_IMPORT = 0x8003, 0x0003
CMD_SUBMIT, CMD_UNLINK, RET_SUBMIT, RET_UNLINK = 1, 2, 3, 4
DIR_OUT, DIR_IN = 0, 1
URB_SHORT_NOT_OK, URB_ZERO_PACKET = 0x0001, 0x0040
# Operation status values.
ST_OK, ST_NA, ST_DEV_BUSY, ST_DEV_ERR, ST_NODEV, ST_ERROR = range(6)
# The URB status values a test meets most (Linux errno numbers, negated).
ENOENT, EPIPE, ECONNRESET, ESHUTDOWN, EREMOTEIO = 2, 32, 104, 108, 121

HEADER = struct.Struct(">5I")           # command, seqnum, devid, direction, ep
SUBMIT = struct.Struct(">5I8s")         # flags, length, start_frame, packets, interval, setup
RET = struct.Struct(">iIIII8x")         # status, actual, start_frame, packets, errors
DEVICE = struct.Struct(">256s32s3I3H6B")


class UsbipError(Exception):
    pass


def _device(raw):
    (path, busid, busnum, devnum, speed, vendor, product, release, cls, subclass, protocol,
     configuration, configurations, interfaces) = DEVICE.unpack(raw)
    return {
        "path": path.split(b"\0")[0].decode(), "busid": busid.split(b"\0")[0].decode(),
        "busnum": busnum, "devnum": devnum, "speed": speed, "idVendor": vendor,
        "idProduct": product, "bcdDevice": release, "class": (cls, subclass, protocol),
        "bConfigurationValue": configuration, "bNumConfigurations": configurations,
        "bNumInterfaces": interfaces,
    }


def setup_packet(request_type, request, value=0, index=0, length=0):
    """The eight bytes of a SETUP stage (little-endian words, as on the bus)."""
    return struct.pack("<BBHHH", request_type, request, value, index, length)


class Result:
    """The answer to one URB: status 0 or a negative errno, and IN data."""

    def __init__(self, seqnum, status, actual, data):
        self.seqnum, self.status, self.actual, self.data = seqnum, status, actual, data

    def __repr__(self):
        return "Result(seqnum=%d, status=%d, actual=%d, data=%r)" % (
            self.seqnum, self.status, self.actual, self.data[:32])


class Connection:
    def __init__(self, port, host="127.0.0.1", timeout=10.0):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def recv_exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise UsbipError("the server closed the connection")
            data += chunk
        return data

    def _op(self, code, body=b""):
        self.sock.sendall(struct.pack(">HHI", VERSION, code, 0) + body)
        version, reply, status = struct.unpack(">HHI", self.recv_exact(8))
        if version != VERSION:
            raise UsbipError("version %#06x" % version)
        return reply, status


def list_devices(port, host="127.0.0.1"):
    """The devices the server offers, each a dict with "interfaces" (their
    class triples) added."""
    with Connection(port, host) as c:
        reply, status = c._op(OP_REQ_DEVLIST)
        if reply != OP_REP_DEVLIST or status != ST_OK:
            raise UsbipError("device list: reply %#06x status %d" % (reply, status))
        (count,) = struct.unpack(">I", c.recv_exact(4))
        devices = []
        for _ in range(count):
            d = _device(c.recv_exact(DEVICE.size))
            d["interfaces"] = [tuple(c.recv_exact(4)[:3]) for _ in range(d["bNumInterfaces"])]
            devices.append(d)
        return devices


class Device:
    """An imported device: the connection carries its URBs."""

    def __init__(self, port, busid="1-1", host="127.0.0.1", timeout=10.0):
        self.conn = Connection(port, host, timeout)
        reply, status = self.conn._op(OP_REQ_IMPORT, busid.encode().ljust(32, b"\0"))
        if reply != OP_REP_IMPORT or status != ST_OK:
            self.conn.close()
            raise UsbipError("import %s: status %d" % (busid, status))
        self.info = _device(self.conn.recv_exact(DEVICE.size))
        self.devid = self.info["busnum"] << 16 | self.info["devnum"]
        self.seqnum = 0
        self.directions = {}   # seqnum -> direction of URBs not yet answered
        self.answers = {}      # seqnum -> Result that arrived while waiting for another
        self.unlinks = {}      # seqnum of an unlink -> its status

    def close(self):
        self.conn.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _next_seqnum(self):
        self.seqnum = self.seqnum + 1 & 0xFFFFFFFF or 1
        return self.seqnum

    def submit(self, ep, direction, length=0, data=b"", setup=None, flags=0, interval=0):
        """Sends one URB and returns its sequence number; wait() gets its
        answer. [ep] is the endpoint number (0..15), [direction] DIR_IN or
        DIR_OUT; OUT [data] is sent, [length] is the IN buffer's size."""
        seqnum = self._next_seqnum()
        if direction == DIR_OUT:
            length = len(data)
        head = HEADER.pack(CMD_SUBMIT, seqnum, self.devid, direction, ep)
        body = SUBMIT.pack(flags, length, 0, 0, interval, setup or bytes(8))
        self.directions[seqnum] = direction
        self.conn.sock.sendall(head + body + (data if direction == DIR_OUT else b""))
        return seqnum

    def unlink(self, target):
        """Asks to cancel the URB [target] and returns the unlink's status:
        -ECONNRESET when it was cancelled (it then gets no answer of its own),
        0 when it had already completed."""
        seqnum = self._next_seqnum()
        self.conn.sock.sendall(HEADER.pack(CMD_UNLINK, seqnum, self.devid, 0, 0) +
                               struct.pack(">I24x", target))
        while seqnum not in self.unlinks:
            self._read_one()
        status = self.unlinks.pop(seqnum)
        if status != 0:
            self.directions.pop(target, None)
        return status

    def _read_one(self):
        command, seqnum, _devid, _direction, _ep = HEADER.unpack(self.conn.recv_exact(HEADER.size))
        status, actual, _frame, _packets, _errors = RET.unpack(self.conn.recv_exact(RET.size))
        if command == RET_UNLINK:
            self.unlinks[seqnum] = status
            return
        if command != RET_SUBMIT or seqnum not in self.directions:
            raise UsbipError("unexpected answer %d for seqnum %d" % (command, seqnum))
        data = b""
        if self.directions.pop(seqnum) == DIR_IN and actual > 0:
            data = self.conn.recv_exact(actual)
        self.answers[seqnum] = Result(seqnum, status, actual, data)

    def wait(self, seqnum):
        while seqnum not in self.answers:
            self._read_one()
        return self.answers.pop(seqnum)

    def control(self, request_type, request, value=0, index=0, length=0, data=b""):
        """One control transfer on endpoint 0; the data stage's direction is
        bit 7 of [request_type]. OUT [data] sets the length."""
        direction = DIR_IN if request_type & 0x80 else DIR_OUT
        if direction == DIR_OUT:
            length = len(data)
        setup = setup_packet(request_type, request, value, index, length)
        return self.wait(self.submit(0, direction, length, data, setup))

    def get_descriptor(self, kind, index=0, length=255, language=0):
        return self.control(0x80, 6, kind << 8 | index, language, length)

    def string(self, index, language=0x0409):
        r = self.get_descriptor(3, index, 255, language)
        if r.status != 0:
            raise UsbipError("string %d: status %d" % (index, r.status))
        return r.data[2:r.data[0]].decode("utf-16-le")

    def bulk_out(self, ep, data, flags=0):
        return self.wait(self.submit(ep, DIR_OUT, data=data, flags=flags))

    def bulk_in(self, ep, length, flags=0):
        return self.wait(self.submit(ep, DIR_IN, length, flags=flags))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=3240)
    parser.add_argument("what", choices=["list", "descriptors"])
    args = parser.parse_args()
    if args.what == "list":
        for d in list_devices(args.port, args.host):
            print("%s: %04x:%04x release %04x class %02x/%02x/%02x speed %d "
                  "configuration %d of %d" % (
                      d["busid"], d["idVendor"], d["idProduct"], d["bcdDevice"], *d["class"],
                      d["speed"], d["bConfigurationValue"], d["bNumConfigurations"]))
            for i, triple in enumerate(d["interfaces"]):
                print("  interface %d: %02x/%02x/%02x" % (i, *triple))
        return 0
    with Device(args.port, host=args.host) as dev:
        device = dev.get_descriptor(1, length=18)
        print("device:", device.data.hex())
        head = dev.get_descriptor(2, length=9)
        total = struct.unpack_from("<H", head.data, 2)[0]
        print("configuration:", dev.get_descriptor(2, length=total).data.hex())
        for name, offset in (("manufacturer", 14), ("product", 15), ("serial", 16)):
            if device.data[offset]:
                print("%s: %s" % (name, dev.string(device.data[offset])))
    return 0


if __name__ == "__main__":
    sys.exit(main())
