# Temperature: reads an MCP9808 sensor on the I2C bus twice a second.
import time

import board
from velmora_bus_device.i2c_device import I2CDevice

MCP9808_ADDRESS = 0x18
AMBIENT_TEMPERATURE = 0x05
MANUFACTURER_ID = 0x06

sensor = I2CDevice(board.I2C(), MCP9808_ADDRESS)
register = bytearray(2)


def read_register(pointer):
    """A 16-bit register, most significant byte first."""
    with sensor:
        sensor.write_then_readinto(bytes([pointer]), register)
    return register[0] << 8 | register[1]


def temperature():
    """Degrees Celsius: a 13-bit two's complement count of 1/16 degree."""
    raw = read_register(AMBIENT_TEMPERATURE) & 0x1FFF
    if raw & 0x1000:
        raw -= 0x2000
    return raw / 16


print("manufacturer id 0x%04x" % read_register(MANUFACTURER_ID))
while True:
    print("temperature %.2f C" % temperature())
    time.sleep(0.5)
