# velmora_bus_device: the calls I2CDevice and SPIDevice make on their bus,
# checked on recording stand-in buses (any object with the bus's methods
# will do), then on the board's bare buses: the probe that finds nobody,
# locks given back when a call fails, and the chip select around a
# transaction.
import board
import digitalio
import velmora_bus_device
from velmora_bus_device.i2c_device import I2CDevice
from velmora_bus_device.spi_device import SPIDevice


def check(f):
    try:
        r = f()
        print("ok", r)
    except Exception as e:
        print(type(e).__name__, e)


class Recorder:
    """A bus that logs every call; try_lock succeeds on the third attempt."""

    def __init__(self, answer=True):
        self.calls = []
        self.attempts = 0
        self.answer = answer

    def try_lock(self):
        self.attempts += 1
        self.calls.append("try_lock")
        return self.attempts % 3 == 0

    def unlock(self):
        self.calls.append("unlock")

    def probe(self, address):
        self.calls.append("probe(%#x)" % address)
        return self.answer

    def _log(self, name, args, kwargs):
        parts = [repr(a) for a in args] + ["%s=%r" % kv for kv in sorted(kwargs.items())]
        self.calls.append("%s(%s)" % (name, ", ".join(parts)))

    def readfrom_into(self, *args, **kwargs):
        self._log("readfrom_into", args, kwargs)

    def writeto(self, *args, **kwargs):
        self._log("writeto", args, kwargs)

    def writeto_then_readfrom(self, *args, **kwargs):
        self._log("writeto_then_readfrom", args, kwargs)

    def configure(self, **kwargs):
        self._log("configure", (), kwargs)

    def write(self, *args, **kwargs):
        self._log("write", args, kwargs)

    def take(self):
        calls, self.calls = self.calls, []
        return calls


print(list(velmora_bus_device.__dict__), velmora_bus_device.i2c_device.__name__,
      velmora_bus_device.spi_device.__name__)

bus = Recorder()
dev = I2CDevice(bus, 0x1F0)
print(bus.take())
with dev as d:
    print(d is dev)
    d.readinto(b"buf")
    d.readinto(b"buf", start=1, end=2)
    d.write(b"out", end=-1)
    d.write_then_readinto(b"o", b"i")
    d.write_then_readinto(b"o", b"i", out_start=1, out_end=5, in_start=2)
print(bus.take())
check(lambda: I2CDevice(Recorder(answer=False), 0x77))
check(lambda: type(I2CDevice(bus, 0x50, False)).__name__)
check(lambda: type(I2CDevice(i2c=bus, device_address=0x50, probe=False)).__name__)
check(lambda: I2CDevice(bus))
print(bus.take())

bus = Recorder()
dev = SPIDevice(bus, baudrate=250000, polarity=1, phase=1, extra_clocks=9)
with dev as s:
    print(s is bus)
    s.write(b"\x01")
print(bus.take())
with SPIDevice(bus, extra_clocks=1):
    pass
with SPIDevice(bus, extra_clocks=16):
    pass
print(bus.take())
check(lambda: SPIDevice(bus, board.D10))


class Refusing(Recorder):
    """A bus whose configure, or whose writes, raise."""

    def __init__(self, refuse):
        super().__init__()
        self.refuse = refuse

    def configure(self, **kwargs):
        if self.refuse == "configure":
            raise OSError(5)

    def write(self, *args):
        if self.refuse == "write":
            raise OSError(5)


def transaction(bus):
    with SPIDevice(bus, extra_clocks=8):
        bus.calls.append("inside")


# The lock is given back when entering or leaving fails.
for refuse in ("configure", "write"):
    bus = Refusing(refuse)
    check(lambda: transaction(bus))
    print(bus.take())
check(lambda: SPIDevice(bus, None, 1))

# The board's buses, with nothing wired.
i2c = board.I2C()
check(lambda: I2CDevice(i2c, 0x77))
print(i2c.try_lock())
i2c.unlock()
dev = I2CDevice(i2c, 0x77, probe=False)
with dev:
    check(lambda: dev.write(b"\x00"))
print(i2c.try_lock())
i2c.unlock()

spi = board.SPI()
cs = digitalio.DigitalInOut(board.D10)
dev = SPIDevice(spi, cs)
print(cs.direction, cs.drive_mode, cs.value)
with dev as s:
    print(s is spi, cs.value, spi.frequency)
    s.write(b"\x00")
print(cs.value, spi.try_lock())
spi.unlock()
# Active high: the chip select starts, and ends, low.
cs_high = digitalio.DigitalInOut(board.D9)
dev = SPIDevice(spi, cs_high, cs_active_value=True, baudrate=2000000)
print(cs_high.value)
with dev:
    print(cs_high.value, spi.frequency)
print(cs_high.value)
cs.deinit()
check(lambda: SPIDevice(spi, cs))
