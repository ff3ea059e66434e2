"""A small USB/IP client (protocol version 1.1.1, the Linux kernel's), enough
to drive the board's USB device from a test as a host would: list the
devices a server offers, import one, and submit control, bulk and interrupt
URBs to it and unlink them. Standard library only.

    python3 usbip_client.py --port 3240 list
    python3 usbip_client.py --port 3240 descriptors
"""
import argparse
import select
import socket
import struct
import sys
import time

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

    def wait(self, seqnum, timeout=None):
        """The answer to URB [seqnum]; with [timeout] (seconds), None when
        it has not come by then (the URB stays pending)."""
        deadline = None if timeout is None else time.monotonic() + timeout
        while seqnum not in self.answers:
            if deadline is not None:
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([self.conn.sock], [], [], left)[0]:
                    return None
            self._read_one()
        return self.answers.pop(seqnum)

    def answered(self, seqnum):
        """Takes the answer to [seqnum] if it has arrived (never waits)."""
        return self.answers.pop(seqnum, None)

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

    def clear_halt(self, ep_address):
        """CLEAR_FEATURE(ENDPOINT_HALT) on the endpoint address (bit 7: IN)."""
        return self.control(0x02, 1, 0, ep_address)

    def set_configuration(self, value):
        return self.control(0x00, 9, value)

    def bulk_out(self, ep, data, flags=0):
        return self.wait(self.submit(ep, DIR_OUT, data=data, flags=flags))

    def bulk_in(self, ep, length, flags=0):
        return self.wait(self.submit(ep, DIR_IN, length, flags=flags))


# ---------------------------------------------------------------------------
# The configuration descriptor, read into interfaces and endpoints.

def interfaces_of(config):
    """[(number, alternate, class triple, [(address, attributes, max packet)])]
    of a configuration descriptor's bytes, in order."""
    found, at = [], 0
    while at + 2 <= len(config):
        length, kind = config[at], config[at + 1]
        if length < 2:
            raise UsbipError("descriptor of length %d at %d" % (length, at))
        if kind == 4:
            found.append((config[at + 2], config[at + 3], tuple(config[at + 5:at + 8]), []))
        elif kind == 5 and found:
            found[-1][3].append((config[at + 2], config[at + 3],
                                 struct.unpack_from("<H", config, at + 4)[0]))
        at += length
    return found


def read_configuration(dev):
    head = dev.get_descriptor(2, length=9).data
    total = struct.unpack_from("<H", head, 2)[0]
    return dev.get_descriptor(2, length=total).data


# ---------------------------------------------------------------------------
# The drive: bulk-only transport (command, data and status wrappers) and the
# SCSI commands a host sends.

CBW_SIGNATURE, CSW_SIGNATURE = 0x43425355, 0x53425355
CBW = struct.Struct("<IIIBBB16s")   # signature, tag, length, flags, lun, cb length, cb
CSW = struct.Struct("<IIIB")        # signature, tag, residue, status
CSW_PASSED, CSW_FAILED, CSW_PHASE_ERROR = 0, 1, 2


class Drive:
    """A mass-storage interface of [dev] with its bulk endpoint addresses."""

    def __init__(self, dev, interface, ep_in, ep_out):
        self.dev, self.interface = dev, interface
        self.ep_in, self.ep_out = ep_in, ep_out
        self.tag = 0

    def cbw(self, cb, length, data_in, tag=None, signature=CBW_SIGNATURE, lun=0,
            cb_length=None):
        self.tag = self.tag + 1 & 0xFFFFFFFF
        return CBW.pack(signature, self.tag if tag is None else tag, length,
                        0x80 if data_in else 0, lun, len(cb) if cb_length is None else cb_length,
                        cb.ljust(16, b"\0"))

    def read_csw(self):
        """The status wrapper: (tag, residue, status), clearing one stall of
        the IN endpoint on the way as a host does."""
        r = self.dev.bulk_in(self.ep_in & 0x0F, 512)
        if r.status == -EPIPE:
            self.dev.clear_halt(self.ep_in)
            r = self.dev.bulk_in(self.ep_in & 0x0F, 512)
        if r.status != 0 or len(r.data) != CSW.size:
            raise UsbipError("status wrapper: status %d, %d bytes" % (r.status, len(r.data)))
        signature, tag, residue, status = CSW.unpack(r.data)
        if signature != CSW_SIGNATURE:
            raise UsbipError("status wrapper signature %#x" % signature)
        return tag, residue, status

    def command(self, cb, data_in=0, data_out=None):
        """One SCSI command: (status, data read, residue). An IN stall ends
        the data stage (short); the status wrapper follows."""
        length = len(data_out) if data_out is not None else data_in
        out = self.dev.bulk_out(self.ep_out & 0x0F, self.cbw(cb, length, data_out is None))
        if out.status != 0:
            raise UsbipError("command wrapper: status %d" % out.status)
        data = b""
        if data_out is not None and data_out:
            r = self.dev.bulk_out(self.ep_out & 0x0F, data_out)
            if r.status == -EPIPE:
                self.dev.clear_halt(self.ep_out)
        elif data_in:
            r = self.dev.bulk_in(self.ep_in & 0x0F, data_in)
            if r.status == -EPIPE:
                self.dev.clear_halt(self.ep_in)
            data = r.data
        tag, residue, status = self.read_csw()
        if tag != self.tag:
            raise UsbipError("status wrapper tag %d for %d" % (tag, self.tag))
        return status, data, residue

    def reset_recovery(self):
        """Bulk-only mass storage reset, then both halts cleared."""
        r = self.dev.control(0x21, 0xFF, 0, self.interface)
        self.dev.clear_halt(self.ep_in)
        self.dev.clear_halt(self.ep_out)
        return r.status

    def request_sense(self):
        """(sense key, additional sense code, qualifier)."""
        status, data, _ = self.command(bytes([0x03, 0, 0, 0, 18, 0]), 18)
        if status != CSW_PASSED or len(data) < 14:
            raise UsbipError("REQUEST SENSE failed: %d" % status)
        return data[2] & 0x0F, data[12], data[13]

    def read_capacity(self):
        """(last block, block size)."""
        status, data, _ = self.command(bytes([0x25]) + bytes(9), 8)
        if status != CSW_PASSED:
            raise UsbipError("READ CAPACITY failed")
        return struct.unpack(">II", data)

    def read10(self, block, count, block_size=512):
        cb = struct.pack(">BBIBHB", 0x28, 0, block, 0, count, 0)
        return self.command(cb, count * block_size)

    def write10(self, block, data, block_size=512):
        cb = struct.pack(">BBIBHB", 0x2A, 0, block, 0, len(data) // block_size, 0)
        return self.command(cb, data_out=data)


# ---------------------------------------------------------------------------
# A CDC ACM serial function: control lines on its communication interface,
# bytes over its data interface. One IN URB stays pending, so bytes the
# device sends while the test does something else are kept.

class Serial:
    def __init__(self, dev, comm_interface, ep_in, ep_out):
        self.dev, self.comm = dev, comm_interface
        self.ep_in, self.ep_out = ep_in & 0x0F, ep_out & 0x0F
        self.received = b""
        self.pending = None

    def open(self):
        """Line coding 115200 8N1 and DTR|RTS, as a terminal program does."""
        self.dev.control(0x21, 0x20, 0, self.comm, data=struct.pack("<IBBB", 115200, 0, 0, 8))
        r = self.dev.control(0x21, 0x22, 3, self.comm)
        self._resubmit()
        return r.status

    def _resubmit(self):
        self.pending = self.dev.submit(self.ep_in, DIR_IN, 512)

    def _take(self, timeout):
        r = self.dev.answered(self.pending)
        if r is None:
            r = self.dev.wait(self.pending, timeout)
        if r is None:
            return False
        if r.status != 0:
            raise UsbipError("serial IN: status %d" % r.status)
        self.received += r.data
        self._resubmit()
        return True

    def write(self, data):
        r = self.dev.bulk_out(self.ep_out, data.encode() if isinstance(data, str) else data)
        if r.status != 0:
            raise UsbipError("serial OUT: status %d" % r.status)

    def read_until(self, want, timeout=10.0, since=None):
        """What arrived from [since] (an offset into self.received; default:
        what has not been returned yet) up to and including [want]."""
        if isinstance(want, str):
            want = want.encode()
        start = self.mark if since is None else since
        deadline = time.monotonic() + timeout
        while want not in self.received[start:]:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("timed out waiting for %r; serial: %r" %
                                     (want, self.received[start:][-400:]))
            self._take(left)
        end = self.received.index(want, start) + len(want)
        self.mark = end
        return self.received[start:end]

    mark = 0

    def drain(self, quiet=0.3):
        """Takes what arrives until [quiet] seconds pass without a byte."""
        while self._take(quiet):
            pass
        return self.received

    def close(self):
        if self.pending is not None:
            self.dev.unlink(self.pending)
            self.pending = None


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
