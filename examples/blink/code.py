# Blink: LED1 of the DK goes on and off, each for a tenth of a second.
import time

import board
import digitalio

led = digitalio.DigitalInOut(board.LED)
# The DK's LEDs light while their pin is low, so True is off.
led.switch_to_output(value=True)

while True:
    led.value = not led.value
    time.sleep(0.1)
