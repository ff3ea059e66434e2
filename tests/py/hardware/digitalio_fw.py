# digitalio on a bare DK: a new pin is an input without pull, an output
# reads back what was written, the direction rules of value, pull and
# drive_mode, argument checks and their messages, and use after deinit.
import board
import digitalio
from digitalio import DigitalInOut, Direction, DriveMode, Pull


def check(f):
    try:
        r = f()
        print("ok", r)
    except Exception as e:
        print(type(e).__name__, e)


print(Direction.INPUT, Direction.OUTPUT, DriveMode.PUSH_PULL, DriveMode.OPEN_DRAIN, Pull.UP, Pull.DOWN)
print(list(digitalio.__dict__), list(Direction.__dict__), list(Pull.__dict__))
print(type(Pull.UP) is Pull, Pull.UP is Pull.UP, Pull.UP == Pull.DOWN)

led = DigitalInOut(board.LED)
print(led.direction, led.pull, led.value)


def set_value():
    led.value = 1


check(set_value)
check(lambda: led.drive_mode)

led.switch_to_output(True)
print(led.direction, led.value, led.drive_mode)
led.value = 0
print(led.value)
check(lambda: led.pull)


def set_pull():
    led.pull = Pull.UP


check(set_pull)
led.switch_to_output(value=True, drive_mode=DriveMode.OPEN_DRAIN)
print(led.drive_mode, led.value)
# Anything but OPEN_DRAIN means push-pull.
led.switch_to_output(drive_mode=None)
print(led.drive_mode, led.value)
led.drive_mode = DriveMode.OPEN_DRAIN
print(led.drive_mode)

led.direction = Direction.INPUT
print(led.direction, led.pull)
led.direction = Direction.OUTPUT
print(led.direction, led.value, led.drive_mode)


def set_direction():
    led.direction = 1


check(set_direction)

button = DigitalInOut(board.PUSH_BUTTON_1)
check(lambda: button.switch_to_input(pull=3))
button.switch_to_input(pull=Pull.UP)
print(button.pull, button.value)
button.pull = Pull.DOWN
print(button.pull, button.value)
button.pull = None
print(button.pull, button.value)
button.switch_to_input(Pull.UP)
print(button.value)

check(lambda: DigitalInOut(5))
check(lambda: DigitalInOut(board.D2, board.D3))
check(lambda: DigitalInOut(pin=board.D2))
check(lambda: DigitalInOut())

with DigitalInOut(board.D4) as d:
    print(d.value)
check(lambda: d.value)

led.deinit()
led.deinit()
for use in (lambda: led.value, lambda: led.direction, lambda: led.switch_to_output(), lambda: led.__enter__()):
    check(use)
