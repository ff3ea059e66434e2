# busio on a bare DK (nothing wired to the buses): the board's buses are
# singletons, buses cannot be made on pins, the lock rules, the argument
# checks and their messages, buffer slices (start and end count elements),
# and transfers to absent devices.
import board
import busio
from array import array


def check(f):
    try:
        r = f()
        print("ok", r)
    except Exception as e:
        print(type(e).__name__, e, getattr(e, "errno", ""))


print(list(busio.__dict__))
print(board.I2C() is board.I2C(), board.I2C is board.ARDUINO_I2C, board.I2C1 is board.I2C)
print(board.SPI() is board.SPI4(), board.UART() is board.UART0())
print(type(board.I2C()) is busio.I2C, type(board.SPI()) is busio.SPI, type(board.UART()) is busio.UART)
print([n for n in dir(board.UART()) if not n.startswith("__")])

check(lambda: busio.I2C(board.D0, board.D1))
check(lambda: busio.I2C(board.D0, 5))
check(lambda: busio.SPI(board.D13))
check(lambda: busio.SPI(board.D13, board.D11))
check(lambda: busio.SPI(board.D13, MISO=board.D12, half_duplex=True))
check(lambda: busio.UART())
check(lambda: busio.UART(board.D0, board.D1, baudrate=9600))

i2c = board.I2C()
buf = bytearray(4)
for needs_lock in (lambda: i2c.scan(), lambda: i2c.probe(0x40), lambda: i2c.writeto(0x40, b"x"),
                   lambda: i2c.readfrom_into(0x40, buf), lambda: i2c.writeto_then_readfrom(0x40, b"x", buf)):
    check(needs_lock)
print(i2c.try_lock(), i2c.try_lock())
print(i2c.scan(), i2c.probe(0x40), i2c.probe(0x140))
check(lambda: i2c.readfrom_into(0x40, buf, start=2, end=2))
check(lambda: i2c.readfrom_into(0x40, buf, start=3, end=1))
check(lambda: i2c.writeto_then_readfrom(0x40, b"x", buf, in_start=4))
# An empty write is allowed: it sends the address alone, which nobody answers.
check(lambda: i2c.writeto(0x40, b""))
check(lambda: i2c.writeto(0x40, b"abc", start=1))
check(lambda: i2c.readfrom_into(0x40, buf))
check(lambda: i2c.writeto_then_readfrom(0x40, b"\x05", buf))
check(lambda: i2c.writeto(0x40, 5))
# Deinit of a board bus does nothing: it stays usable.
i2c.deinit()
with i2c:
    pass
print(i2c.try_lock())
i2c.unlock()
i2c.unlock()
print(i2c.try_lock())
i2c.unlock()

spi = board.SPI()
for needs_lock in (lambda: spi.configure(), lambda: spi.write(b"x"), lambda: spi.readinto(buf),
                   lambda: spi.write_readinto(b"x", buf)):
    check(needs_lock)
print(spi.frequency, spi.try_lock(), spi.try_lock())
check(lambda: spi.configure(polarity=2))
check(lambda: spi.configure(phase=-1))
check(lambda: spi.configure(bits=7))
check(lambda: spi.configure(100000))
check(lambda: spi.configure(baudrate=1000000, polarity=1, phase=1))
print(spi.frequency)
check(lambda: spi.write_readinto(bytearray(4), bytearray(3)))
check(lambda: spi.write_readinto(b"", bytearray(0)))
check(lambda: spi.write(b"hello"))
check(lambda: spi.write(b"hello", start=5))
# Nothing drives MISO on a bare board: what comes back is zeros.
data = bytearray(b"\xaa" * 4)
check(lambda: spi.readinto(data, write_value=0xFF))
print(data)
# Elements, not bytes: start=1 of an array of halfwords is 2 bytes in.
words = array("H", [0x1111] * 4)
check(lambda: spi.write_readinto(b"\x01\x02\x03\x04", words, in_start=1, in_end=3))
print(["%04x" % w for w in words])
check(lambda: spi.write_readinto(array("H", [1, 2]), bytearray(4)))
# Negative bounds count from the end, and never reach before the buffer.
data = bytearray(b"\xaa" * 4)
check(lambda: spi.readinto(data, start=-2))
print(data)
data = bytearray(b"\xaa" * 4)
check(lambda: spi.readinto(data, start=-100, end=-3))
print(data)
# The controller takes only 8-bit words.
check(lambda: spi.configure(bits=9))
check(lambda: spi.write(b"x"))
check(lambda: spi.write(b""))
spi.configure()
spi.unlock()
print(spi.frequency)
