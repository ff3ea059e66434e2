# EEPROM: counts how often this program has run, in a 24LC32 EEPROM on the
# I2C bus, so the count survives resets and power-off.
import time

import board
from velmora_bus_device.i2c_device import I2CDevice

EEPROM_ADDRESS = 0x50
COUNTER_AT = 0x0000

eeprom = I2CDevice(board.I2C(), EEPROM_ADDRESS)


def read(address, count):
    data = bytearray(count)
    with eeprom:
        eeprom.write_then_readinto(address.to_bytes(2, "big"), data)
    return data


def write(address, data):
    """Writes within one 32-byte page, then waits out the write cycle."""
    with eeprom:
        eeprom.write(address.to_bytes(2, "big") + data)
    # Until its write cycle ends, the part does not answer its address.
    while True:
        try:
            with eeprom:
                eeprom.write(b"")
            return
        except OSError:
            time.sleep(0.001)


count = int.from_bytes(read(COUNTER_AT, 4), "little")
if count == 0xFFFFFFFF:
    # A new part is erased to all ones.
    count = 0
count += 1
write(COUNTER_AT, count.to_bytes(4, "little"))
print("this program has run %d times" % count)
