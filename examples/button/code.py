# Button: LED1 lights while the button on D2 is held down, and the console
# says when it is pressed and released.
import time

import board
import digitalio

led = digitalio.DigitalInOut(board.LED)
led.switch_to_output(value=True)

# The button connects D2 to ground; the pull-up holds it high otherwise.
button = digitalio.DigitalInOut(board.D2)
button.switch_to_input(pull=digitalio.Pull.UP)

was_pressed = False
while True:
    pressed = not button.value
    if pressed != was_pressed:
        led.value = not pressed
        print("pressed" if pressed else "released")
        was_pressed = pressed
    time.sleep(0.01)
